#pragma once
// The program's own words, beyond the string table's texts: what only the
// console says, what both front ends say about the card, and the verdict on
// a release signature. One row a word, English and Japanese side by side,
// the rows in the order of Word, checked as the program is built.
//
// Japanese when the UI language chosen at start is Japanese (the choice the
// string table follows, strings::uiLanguage()), English otherwise.

#include <cstdint>

namespace strings {

enum class Word {
  // The console's.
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
  StallTimeoutNeedsSeconds,   // %s the most seconds
  ConnectionsNeedsNumber,     // %s the most connections
  KeepCutDownloadsNeedsDays,  // %s the most days
  ManualNeedsTarget,
  CardNeedsFolder,
  UnknownOption,
  UnexpectedArgument,
  YesOrNo,
  DryRunOnlyUpdate,
  DryRunFile,          // %s the file, %s its size as the live line shows sizes
  DryRunFileByBlocks,  // %s the file, %s its size, %s what the blocks its old copy lacks come to
  DryRunTotal,         // %s the number of files, %s what they would fetch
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
  Usage,             // %s the default stall timeout, %s the most and %s the default connections, %s the days a cut
                     // download is kept by default
  // The card's, in both front ends.
  CardLine,    // %s the folder
  NotAFolder,  // %s the folder
  NotACard,    // %s the folder
  ChooseCard,
  NewerProgram,  // %s the new client on the card
  // A run's status, in both front ends.
  FetchedOfFile,  // %s the bytes a file took over the network, when the card held the rest
  // A release signature's verdict; each %s takes a fingerprint.
  SignatureValid,  // %s the signer
  SignatureUnreadable,
  SignatureTooLarge,
  SignatureMissing,
  SignatureDamagedTrailer,
  SignatureOtherKey,      // %s the signer, %s the trusted key
  SignatureNoTrustedKey,  // stands for the trusted key when there is none
  SignatureContentsChanged,
  Count
};

struct WordRow {
  Word id;
  const char* english;  // UTF-8, as is the Japanese
  const char* japanese;
};

// In the language chosen at start.
const char* word(Word which);
const char* word(Word which, uint16_t language);

}  // namespace strings
