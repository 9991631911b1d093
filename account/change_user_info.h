#pragma once
// Change user info: the owner accepts the policy, logs in with the device's
// serial number and password, and sends the registration details again (or
// for the first time). It ends with one message, or with none when the owner
// declines to register again.

#include <chrono>
#include <functional>
#include <string>

#include "account/registration.h"
#include "platform/person.h"

namespace account {

struct ChangeUserInfoInput {
  std::u16string serialNumber;
  std::u16string password;
  bool notify = true;
};

struct ChangeUserInfoServices {
  platform::Person& person;
  std::u16string baseUrl;
  std::function<bool(std::u16string&)> discoverProxy;
  // Replaces the status box's whole text.
  std::function<void(const std::u16string&)> showStatus;
  RunTransfer runTransfer = performInPlace;
  std::chrono::seconds stallTimeout = net::HttpRequest::kDefaultStallTimeout;
};

// The real server URL setting and system proxy.
ChangeUserInfoServices defaultChangeUserInfoServices(platform::Person& person,
                                                     std::function<void(const std::u16string&)> showStatus);

// True when the server accepted the registration.
bool runChangeUserInfo(const ChangeUserInfoInput& input, ChangeUserInfoServices& services);

}  // namespace account
