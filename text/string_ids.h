#pragma once
// Names for the ids of the string tables. The numbers are the tables' own and
// never change; a missing number has no text in either table.

#include <cstdint>

namespace strings {

enum StringId : int32_t {
  kNoText = 0,       // in no table: ends a table of control texts
  kMainCaption = 1,  // "%s software update (v%s)": product, client version
  kExit = 2,
  kStartUpdate = 3,
  kStatus = 4,
  kSerialNumber = 5,
  kPassword = 6,
  kReceiveUpdateNews = 7,
  kChangeUserInfo = 8,
  kDownloadUserManual = 9,
  kWiFiSettings = 10,
  kUserRegistration = 11,
  kOk = 12,
  kCancel = 13,
  kName = 14,
  kCompany = 15,
  kPostalCode = 16,
  kAddress = 17,
  kPhone = 18,
  kFax = 19,
  kEmail = 20,
  kDistributor = 21,
  kOperationMode = 22,
  kClientMode = 23,
  kStandaloneMode = 24,
  kSecurity = 25,
  kSecurityOpen = 26,
  kSecurityWpa = 27,
  kSecurityWpa2 = 28,
  kSsid = 29,
  kIpAddress = 30,
  kIpAutomatic = 31,
  kIpManual = 32,
  kResetToDefaults = 33,
  kShowPassword = 34,
  kMacAddress = 35,
  kSave = 36,
  kWiFiCancel = 37,
  kNeedCredentials = 39,
  kConnecting = 40,
  kCannotConnect = 41,
  kInvalidResponse = 42,
  kConfirmationPending = 43,
  kRegistrationNoConnection = 44,
  kRegistrationIncomplete = 45,
  kCheckConfirmationEmail = 46,
  kRegistrationRequired = 47,
  kIncorrectCredentials = 49,
  kUpToDate = 50,
  kDownloadingClient = 52,
  kDownloadError = 53,
  kMemoryError = 54,
  kDownloadIncomplete1 = 55,
  kDownloadIncomplete2 = 56,
  kDownloadIncomplete3 = 57,
  kCannotCreateFile = 58,  // "Cannot create file (%d)": the entry's index + 1
  kDownloadSize = 59,      // " - %d bytes:"
  kDownloadOk = 60,
  kUpdateFailed = 61,
  kUpdateComplete = 63,
  kDownloadingFile = 64,
  kDownloadingManual = 66,
  kCannotSaveFile = 67,
  kFillAllFields = 68,
  kClientUpdateFirst = 69,
  kPrivacyPolicy = 70,
  kAccept = 71,
  kDeny = 72,
  kWpaPasswordLength = 80,
  kFieldHasControlCharacter = 81,  // "%s": the field's label
  kManualSavedAs = 82,             // "%s": the saved file
  kCauseHttpStatus = 83,           // "%d": the status
  kCauseNotWritable = 84,
  kUseFolderAsCardQuestion = 85,  // "%s": the folder
  kUseFolderAsCard = 86,
  kRunFigures = 87,  // this file's bytes and size, the run's bytes and size, the rate, the time left
  kUserInfoUnchanged = 88,
  kUserInfoSent = 89,
};

}  // namespace strings
