#include "account/change_user_info.h"

#include "net/proxy_discovery.h"
#include "net/server_url.h"
#include "net/update_protocol.h"
#include "text/string_table.h"
#include "text/tell.h"
#include "update/registration_step.h"

namespace account {
namespace {

using platform::MessageKind;

// The verdict of the login, before the form: true when the form is to open.
// `cause` is the login's, for a reply that makes no sense.
bool mayRegister(std::string_view reply, const platform::Cause& cause, platform::Person& person) {
  switch (reply[0]) {
    case 'C':
      // Only a real notice of a newer client; the download belongs to Start
      // update.
      if (net::isClientUpdateReply(reply)) {
        strings::tell(person, MessageKind::Plain, strings::kClientUpdateFirst);
      } else {
        strings::tell(person, MessageKind::Plain, strings::kInvalidResponse, cause);
      }
      return false;
    case 'I':
      strings::tell(person, MessageKind::Plain, strings::kIncorrectCredentials);
      return false;
    case 'P':
      return strings::tell(person, MessageKind::Question, strings::kConfirmationPending) == platform::IDYES;
    case 'L':
    case 'U':
      return true;
    default:
      strings::tell(person, MessageKind::Warning, strings::kInvalidResponse, cause);
      return false;
  }
}

}  // namespace

ChangeUserInfoServices defaultChangeUserInfoServices(platform::Person& person,
                                                     std::function<void(const std::u16string&)> showStatus) {
  return ChangeUserInfoServices{person, net::serverBaseUrl(), &net::discoverProxy, std::move(showStatus)};
}

bool runChangeUserInfo(const ChangeUserInfoInput& input, ChangeUserInfoServices& services) {
  platform::Person& person = services.person;
  net::HttpRequest request;
  request.setStallTimeout(services.stallTimeout);

  if (input.serialNumber.empty() || input.password.empty()) {
    strings::tell(person, MessageKind::Plain, strings::kNeedCredentials);
    return false;
  }
  if (person.runAgreementDialog() != platform::IDOK) {
    strings::tell(person, MessageKind::Warning, strings::kRegistrationIncomplete);
    return false;
  }
  if (services.showStatus) services.showStatus(strings::lookup(strings::kConnecting));

  std::u16string proxy;
  if (services.discoverProxy && services.discoverProxy(proxy)) request.setProxy(proxy);

  request.addParameter(net::updateCheckBody(input.serialNumber, input.password, input.notify, false));
  request.setUrl(services.baseUrl + std::u16string(net::kUpdateScript));
  if (services.runTransfer(request) != CURLE_OK) {
    strings::tell(person, MessageKind::Plain, strings::kCannotConnect, request.transferCause());
    return false;
  }
  const std::string_view reply = request.reply();
  if (reply.size() < 2) {
    strings::tell(person, MessageKind::Plain, strings::kInvalidResponse, request.transferCause());
    return false;
  }
  if (!mayRegister(reply, request.transferCause(), person)) return false;
  // The owner of a device registered already ('L') only changes details:
  // Cancel changed nothing, and the server mails a confirmation only to a
  // new address, so "check your email" would send them looking for a mail
  // that may never come.
  const bool registered = reply[0] == 'L';
  const update::RegistrationEnding ending{strings::kUserInfoUnchanged, MessageKind::Information,
                                          registered ? strings::kUserInfoSent : strings::kCheckConfirmationEmail};
  return update::runRegistrationForm(person, request, ending) == strings::kNoText;
}

}  // namespace account
