// meridax-sign: signs client releases and checks their signatures, the way
// the client checks a downloaded update before it starts it.

#include <cstdio>
#include <string>
#include <string_view>

#include "meridax_version.h"
#include "tools/release_signing.h"

namespace {

constexpr const char* kUsage = R"(usage: meridax-sign keygen DIR
       meridax-sign sign --key PRIVATE.pem FILE
       meridax-sign verify --key PUBLIC.pem FILE
       meridax-sign --version

  keygen  makes an Ed25519 key pair: DIR/update-signing.pem (owner only) and
          DIR/update-signing.pub.pem; an existing key is never replaced
  sign    appends a signature trailer to FILE in place; a file signed before
          gets its old trailer replaced
  verify  exit status 0 only when FILE carries a valid signature of the key;
          otherwise says why not and exits with 1

A release: configure the build with -DMERIDAX_UPDATE_PUBLIC_KEY=PUBLIC.pem,
build it, then sign the built meridax.exe with the private key.
Exit status: 0 done, 1 failed, 2 usage error.
)";

// Returns the status rather than exiting, so main can end with it directly. Asking for help prints
// the same text to stdout and ends with 0; here it goes to stderr with 2.
int usageError() {
  std::fputs(kUsage, stderr);
  return 2;
}

int fail(const std::string& error) {
  std::fprintf(stderr, "meridax-sign: %s\n", error.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // With no argument the command is empty, matches none of the names below and ends in the usage
  // error.
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version" && argc == 2) {
    std::fputs(MERIDAX_VERSION_LINE("meridax-sign"), stdout);
    return 0;
  }
  std::string error;
  if (command == "keygen" && argc == 3) {
    if (!tools::generateKeyPair(argv[2], error)) return fail(error);
    std::printf("%s/%s\n%s/%s\n", argv[2], tools::kPrivateKeyName, argv[2], tools::kPublicKeyName);
    return 0;
  }
  // Five counts the program name: meridax-sign sign --key PRIVATE.pem FILE. A keygen or --version
  // with the wrong number of arguments also falls through to here, since their own tests include
  // argc.
  if ((command != "sign" && command != "verify") || argc != 5 || std::string_view(argv[2]) != "--key") {
    return usageError();
  }
  const char* keyFile = argv[3];
  const char* file = argv[4];

  if (command == "sign") {
    const selfupdate::ReleaseKey key = tools::loadPrivateKey(keyFile, error);
    // The loaders report failure through an empty key and put the reason in error, so this test
    // has to come before any use of the key.
    if (key.empty()) return fail(error);
    if (!tools::signReleaseFile(file, key, error)) return fail(error);
    std::printf("%s: signed by key %s\n", file, selfupdate::fingerprintHex(key.fingerprint()).c_str());
    return 0;
  }

  const selfupdate::ReleaseKey key = tools::loadPublicKey(keyFile, error);
  if (key.empty()) return fail(error);
  const selfupdate::SignatureCheck check = selfupdate::verifyReleaseFile(file, key);
  const std::string verdict = std::string(file) + ": " + selfupdate::describe(check, key);
  // The verdict is worded once for both outcomes. Only Valid reaches stdout with status 0; every
  // other status goes through fail, to stderr with status 1, so scripts can rely on the exit
  // status alone.
  if (check.status != selfupdate::SignatureStatus::Valid) return fail(verdict);
  std::printf("%s\n", verdict.c_str());
  return 0;
}
