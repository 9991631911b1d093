/*
 * Turns the words after --wifi into a request and shows, changes or resets the card's settings
 * record with it. runWiFiCommand parses all arguments before it touches the record, then takes one
 * of three paths: a reset writes a fresh record, no settings means show, and otherwise the stored
 * values go into a SettingsForm, are overlaid with the given ones and handed to saveForm. The
 * listing is printed only after a good load or save. Refused saves end in refuse and bad arguments
 * in usageError, which also choose the exit status.
 */
#include "cli/wifi_command.h"

#include <cstdint>
#include <optional>

#include "cli/console_words.h"
#include "platform/utf.h"
#include "text/tell.h"
#include "wifi/ip_address.h"
#include "wifi/settings_form.h"
#include "wifi/wifi_settings_file.h"

namespace cli {
namespace {

using wifi::WiFiSettingsRecord;

// An empty optional means the setting was not named. "ssid=" still fills ssid, with empty text, so
// any() counts it as a change.
struct Changes {
  std::optional<int32_t> mode;
  std::optional<std::u16string> ssid;
  std::optional<int32_t> security;
  std::optional<std::string> password;  // "-": read from the terminal
  std::optional<std::string> ip;        // "dhcp" or the address text
  bool any() const { return mode || ssid || security || password || ip; }
};

struct Request {
  bool reset = false;
  bool showPassword = false;
  Changes changes;
};

// The position in `names` is the value itself, so the order the caller lists them in matters:
// "wpa2" in {"open", "wpa", "wpa2"} gives 2. Text that matches none gives nothing.
std::optional<int32_t> named(std::string_view value, std::initializer_list<std::string_view> names) {
  int32_t index = 0;
  for (std::string_view name : names) {
    if (value == name) return index;
    ++index;
  }
  return std::nullopt;
}

// Fills `request`; the text of a usage error otherwise.
std::optional<std::string> parse(const std::vector<std::string_view>& arguments, Request& request) {
  // Arguments may come in any order, and a setting given twice keeps its last value.
  for (std::string_view argument : arguments) {
    if (argument == "--show-password") {
      request.showPassword = true;
      continue;
    }
    if (argument == "reset") {
      request.reset = true;
      continue;
    }
    const size_t equals = argument.find('=');
    if (equals == std::string_view::npos) return fill(word(Word::UnknownWiFiArgument), {argument});
    const std::string_view key = argument.substr(0, equals);
    const std::string_view value = argument.substr(equals + 1);
    Changes& changes = request.changes;
    if (key == "mode") {
      changes.mode = named(value, {"standalone", "client"});
      if (!changes.mode) return word(Word::ModeMustBe);
    } else if (key == "security") {
      changes.security = named(value, {"open", "wpa", "wpa2"});
      if (!changes.security) return word(Word::SecurityMustBe);
    } else if (key == "ssid") {
      changes.ssid = platform::utf8ToUtf16(value);
    } else if (key == "password") {
      changes.password = value;
    } else if (key == "ip") {
      changes.ip = value;
    } else {
      return fill(word(Word::UnknownWiFiSetting), {key});
    }
  }
  // Checked after the loop because reset may stand before or after a setting; --show-password is
  // no change and may go with it.
  if (request.reset && request.changes.any()) return word(Word::ResetTakesNoSettings);
  return std::nullopt;
}

// The selections the dialog shows for a stored value: security 3 is shown as
// WPA2, and values it does not know leave its first choice.
int32_t securitySelection(int32_t stored) {
  if (stored == wifi::kWpa || stored == wifi::kWpa2) return stored;
  return stored == 3 ? wifi::kWpa2 : wifi::kOpen;
}

// What the dialog's controls hold for the mode in force before anything is
// typed.
wifi::SettingsForm formFor(const WiFiSettingsRecord& record) {
  wifi::SettingsForm form;
  if (record.operationMode == wifi::kStandalone) {
    form.ssid = wifi::textOf(record.standaloneSsid);
    form.security = securitySelection(record.standaloneSecurity);
    form.password = wifi::textOf(record.standalonePassword);
  } else {
    form.ssid = wifi::textOf(record.clientSsid);
    form.security = securitySelection(record.clientSecurity);
    form.password = wifi::textOf(record.clientPassword);
    // With another address mode the form keeps its initial mode and address, and the stored
    // address is not carried over.
    if (record.clientIpAddressMode == wifi::kManual) {
      form.ipAddressMode = wifi::kManual;
      form.ipAddress = wifi::formatIpAddress(record.clientIpAddress);
    }
  }
  return form;
}

// A text from the card between quotes; control characters are written as
// escapes so that the card cannot drive the terminal.
std::string quoted(std::u16string_view text) {
  std::string out = "\"";
  for (char16_t c : text) {
    if (c == u'"' || c == u'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      // The longest escape, such as \x1B for ESC, takes four characters and the closing zero, so
      // eight are enough.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += platform::utf16ToUtf8(std::u16string_view(&c, 1));
    }
  }
  return out + "\"";
}

std::string valueName(int32_t value, std::initializer_list<const char*> names) {
  // The range check keeps a number read from the card from reaching past the list; such a number
  // is printed itself instead.
  if (value >= 0 && static_cast<size_t>(value) < names.size()) return names.begin()[value];
  return fill(word(Word::WiFiUnknownValue), {std::to_string(value)});
}

// Four names for the values 0 to 3: 3 reads as wpa2, in line with securitySelection, and 4 is
// reported as unknown.
std::string securityName(int32_t value) { return valueName(value, {word(Word::WiFiOpen), "wpa", "wpa2", "wpa2"}); }

std::string passwordLine(const wifi::TextField& password, bool show) {
  const std::u16string text = wifi::textOf(password);
  // An empty password is reported as not set even when `show` is true, so a bare pair of quotes is
  // not printed.
  if (text.empty()) return word(Word::WiFiPasswordNotSet);
  return show ? quoted(text) : word(Word::WiFiPasswordSet);
}

void print(std::FILE* out, const WiFiSettingsRecord& record, bool showPassword) {
  const std::string address = platform::utf16ToUtf8(wifi::formatIpAddress(record.clientIpAddress));
  // For a mode that is neither automatic nor manual, the empty name list makes valueName report
  // the number, and the address follows it.
  std::string ip = record.clientIpAddressMode == wifi::kAutomatic ? word(Word::WiFiDhcp)
                   : record.clientIpAddressMode == wifi::kManual
                       ? fill(word(Word::WiFiManualAddress), {address})
                       : valueName(record.clientIpAddressMode, {}) + " " + address;
  const std::u16string mac = wifi::readMacAddress();
  const std::string macText = mac.empty() ? word(Word::WiFiNoMac) : quoted(mac);
  std::fputs(fill(word(Word::WiFiListing),
                  {valueName(record.operationMode, {word(Word::WiFiStandalone), word(Word::WiFiClient)}),
                   quoted(wifi::textOf(record.standaloneSsid)), securityName(record.standaloneSecurity),
                   passwordLine(record.standalonePassword, showPassword), quoted(wifi::textOf(record.clientSsid)),
                   securityName(record.clientSecurity), passwordLine(record.clientPassword, showPassword), ip, macText})
                 .c_str(),
             out);
}

std::string loadFailure(wifi::LoadResult result) {
  // Without a default case, a compiler that warns about switches can point out a new LoadResult
  // that has no message here.
  switch (result) {
    case wifi::kCannotOpen:
      return fill(word(Word::SettingsCannotOpen), {wifi::kSettingsFileName});
    case wifi::kRecordShort:
      return fill(word(Word::SettingsShort), {wifi::kSettingsFileName});
    case wifi::kNoCheckValue:
      return fill(word(Word::SettingsNoCheckValue), {wifi::kSettingsFileName});
    case wifi::kCheckMismatch:
      return fill(word(Word::SettingsCheckFails), {wifi::kSettingsFileName});
    case wifi::kLoaded:
      break;
  }
  return wifi::kSettingsFileName;
}

ExitStatus refuse(const WiFiCommandIo& io, wifi::SaveOutcome outcome, const platform::Cause& cause = {}) {
  strings::say(io.person, platform::MessageKind::Plain, std::u16string(wifi::saveMessage(outcome)), cause);
  return kExitFailure;
}

ExitStatus usageError(const WiFiCommandIo& io, const std::string& text) {
  std::fprintf(io.err, "meridax-cli: %s\n", fill(word(Word::SeeHelp), {text}).c_str());
  return kExitUsage;
}

}  // namespace

ExitStatus runWiFiCommand(const std::vector<std::string_view>& arguments, std::u16string_view serialNumber,
                          const WiFiCommandIo& io) {
  Request request;
  if (const auto error = parse(arguments, request)) return usageError(io, *error);
  const std::string serial = wifi::serialForReset(serialNumber);

  WiFiSettingsRecord record;
  if (request.reset) {
    record = wifi::resetRecord(serial);
    platform::Cause cause;
    if (wifi::saveSettings(record, &cause) != wifi::kSaved) return refuse(io, wifi::SaveOutcome::WriteFailed, cause);
    print(io.out, record, request.showPassword);
    return kExitSuccess;
  }

  // A failed load ends the command only when showing: with changes given, the record as
  // loadOrReset left it becomes their base.
  const wifi::LoadResult loaded = wifi::loadOrReset(record, serial);
  const Changes& changes = request.changes;
  if (!changes.any()) {
    if (loaded != wifi::kLoaded) {
      std::fprintf(io.err, "meridax-cli: %s\n", loadFailure(loaded).c_str());
      return kExitFailure;
    }
    print(io.out, record, request.showPassword);
    return kExitSuccess;
  }

  // The mode goes in first, since the ip test and formFor both read it: "mode=client ip=dhcp"
  // passes on a standalone card, and the form starts from the client fields instead of the
  // standalone ones.
  if (changes.mode) record.operationMode = *changes.mode;
  if (changes.ip && record.operationMode == wifi::kStandalone) return usageError(io, word(Word::IpIsClientSetting));

  wifi::SettingsForm form = formFor(record);
  if (changes.ssid) form.ssid = *changes.ssid;
  if (changes.security) form.security = *changes.security;
  // A "-" is read only now, after the usage checks, so a refused command line does not ask for a
  // password first.
  if (changes.password)
    form.password = platform::utf8ToUtf16(*changes.password == "-" ? io.readPassword() : *changes.password);
  if (changes.ip) {
    // Only the exact text "dhcp" selects automatic; other text, a mistyped word too, counts as a
    // manual address and goes on to saveForm as written.
    form.ipAddressMode = *changes.ip == "dhcp" ? wifi::kAutomatic : wifi::kManual;
    form.ipAddress = platform::utf8ToUtf16(*changes.ip);
  }

  platform::Cause cause;
  const wifi::SaveOutcome outcome = wifi::saveForm(record, form, &cause);
  if (outcome != wifi::SaveOutcome::Saved) return refuse(io, outcome, cause);
  print(io.out, record, request.showPassword);
  return kExitSuccess;
}

}  // namespace cli
