#include "update/log_upload.h"

namespace update {
namespace {
bool g_uploadError = false;
}

std::u16string logFolderPath(const std::u16string&) { return u"logs"; }
void clearUploadErrorFlag() { g_uploadError = false; }
bool uploadErrorFlag() { return g_uploadError; }
void uploadLogFolder(const std::u16string&, const std::u16string&, const std::u16string&) {}

}  // namespace update
