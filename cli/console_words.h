#pragma once
// The console's own words: its prompts, the pager of the privacy policy, the
// labels of its message lines and what it reports by itself. The program's
// texts come from the string tables; these are what only the console says.
//
// Japanese when the UI language chosen at start is Japanese (the choice the
// string tables follow, strings::uiLanguage()), English otherwise.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/person.h"

namespace cli {

enum class Word {
  SerialNumberPrompt,
  PasswordPrompt,
  WiFiPasswordPrompt,
  MorePrompt,
  AcceptPrompt,
  LabelPlain,
  LabelWarning,
  LabelInformation,
  LabelError,
  LabelQuestion,
  SignatureReport,     // %s the file, %s what the check found
  NewClientWaits,      // %s the file on the card, %s the card quoted for the shell, %s the file's name
  ManualNameUnusable,  // %s the server's name
  ManualReplace,       // %s the file
  NoRegistrationDetails,
  RegistrationNeedsFile,
  StallTimeoutNeedsSeconds,  // %s the most seconds
  ConnectionsNeedsNumber,    // %s the most connections
  ManualNeedsTarget,
  CardNeedsFolder,
  UnknownOption,
  UnexpectedArgument,
  YesOrNo,
  DryRunOnlyUpdate,
  DryRunFile,   // %s the file, %s its size as the live line shows sizes
  DryRunTotal,  // %s the number of files, %s their size
  DryRunNewClient,
  DryRunRegistration,
  LiveFigures,  // %s bytes so far, %s the size, %s a second, %s the time left
  BytesOfSize,  // %s bytes so far, %s the size
  Interrupted,
  FieldTooLong,
  FillAllFieldsNamed,  // %s the table's text, %s the empty field
  CannotRead,
  FileLine,
  ExpectedNameValue,
  SecondValue,
  NotUtf8,
  SeeHelp,
  UnknownWiFiArgument,
  ModeMustBe,
  SecurityMustBe,
  UnknownWiFiSetting,
  ResetTakesNoSettings,
  IpIsClientSetting,
  SettingsCannotOpen,
  SettingsShort,
  SettingsNoCheckValue,
  SettingsCheckFails,
  WiFiListing,  // %s each setting in turn: mode, the standalone and client ssid, security and
                // password, client ip, mac
  WiFiStandalone,
  WiFiClient,
  WiFiOpen,
  WiFiDhcp,
  WiFiManualAddress,  // %s the address
  WiFiPasswordSet,
  WiFiPasswordNotSet,
  WiFiNoMac,
  WiFiUnknownValue,  // %s the number
  Usage,             // %s the default stall timeout, %s the most and %s the default connections
  Count
};

// In the language chosen at start.
const char* word(Word which);
const char* word(Word which, uint16_t language);

// The label that starts a message line. Scripts read the English labels, so
// they change only for a person who chose Japanese.
const char* messageLabel(platform::MessageKind kind);

// `pattern` with each %s replaced by the next of `args`; a %s past the last
// argument stays as it is.
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace cli
