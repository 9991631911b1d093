// The release signature: what passes, what fails and why, through the
// checking code and through the maker's meridax-sign.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "platform/ui_language.h"
#include "selfupdate/release_signature.h"
#include "tests/selfupdate/release_fixture.h"
#include "tests/support/temp_card.h"
#include "text/string_table.h"

namespace {

using namespace selfupdate_testing;
using selfupdate::SignatureStatus;
namespace fs = std::filesystem;

// One finished run of the tool. The status is its exit code, or -1 when it did not exit by itself.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// meridax-sign with `arguments`, in the working directory.
ToolRun meridaxSign(const std::string& arguments) {
  // The arguments are left unquoted so that the shell splits them into words. Standard input is
  // empty, so the tool cannot sit waiting for an answer, and the two outputs are kept apart so
  // that a test can tell which one carried the verdict.
  const std::string command = "'" MERIDAX_SIGN "' " + arguments + " >sign.out 2>sign.err </dev/null";
  const int status = std::system(command.c_str());
  // Both outputs must be read before the files are removed below.
  ToolRun run{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile("sign.out"), readFile("sign.err")};
  fs::remove("sign.out");
  fs::remove("sign.err");
  return run;
}

// Counts from the end, with 1 for the last byte; fromEnd must lie between 1 and the size. The
// string is taken by value, so the caller's release stays intact for the next case.
std::string flipByte(std::string bytes, size_t fromEnd) {
  bytes[bytes.size() - fromEnd] ^= 0x01;
  return bytes;
}

TEST(ReleaseSignature, OnlyAnIntactFileSignedByTheTrustedKeyPasses) {
  const KeyPair trusted;
  const KeyPair other;
  const std::string program = sampleProgram(5000);
  const std::string release = signedRelease(program, trusted.privateKey());
  ASSERT_EQ(release.size(), program.size() + selfupdate::kTrailerSize);
  ASSERT_EQ(release.substr(0, program.size()), program);  // the program itself is untouched

  struct Case {
    const char* what;
    std::string bytes;
    SignatureStatus expected;
  };
  // The trailer follows the 5000 program bytes, so kTrailerSize from the end is its first byte and
  // kTrailerSize + 1 is program byte 4999. The verdicts also fix an order: a changed fingerprint
  // reports another key, not changed contents, so the signer is judged before the signature. A
  // damaged signature cannot be told from a changed program, and both give ContentsChanged. A
  // trailer that is cut or followed by more bytes counts as damaged, not as missing.
  const Case cases[] = {
      {"as signed", release, SignatureStatus::Valid},
      {"signed again: one trailer, replaced", signedRelease(release, trusted.privateKey()), SignatureStatus::Valid},
      {"unsigned", program, SignatureStatus::NoSignature},
      {"empty", "", SignatureStatus::NoSignature},
      {"shorter than a trailer", "#!/bin/sh\n", SignatureStatus::NoSignature},
      {"signed by another key", signedRelease(program, other.privateKey()), SignatureStatus::OtherKey},
      {"re-signed by another key", signedRelease(release, other.privateKey()), SignatureStatus::OtherKey},
      {"one byte of the program changed", flipByte(release, 3000), SignatureStatus::ContentsChanged},
      {"the last byte of the program changed", flipByte(release, selfupdate::kTrailerSize + 1),
       SignatureStatus::ContentsChanged},
      {"magic changed", flipByte(release, selfupdate::kTrailerSize), SignatureStatus::DamagedTrailer},
      {"fingerprint changed", flipByte(release, 80), SignatureStatus::OtherKey},
      {"signature changed", flipByte(release, 10), SignatureStatus::ContentsChanged},
      {"length changed", flipByte(release, 4), SignatureStatus::DamagedTrailer},
      {"last byte cut off", release.substr(0, release.size() - 1), SignatureStatus::DamagedTrailer},
      {"trailer cut in half", release.substr(0, release.size() - selfupdate::kTrailerSize / 2),
       SignatureStatus::DamagedTrailer},
      {"bytes appended after signing", release + "tail", SignatureStatus::DamagedTrailer},
      {"the program cut short, trailer moved up", program.substr(0, 4000) + release.substr(program.size()),
       SignatureStatus::ContentsChanged},
  };

  testing_support::TempCard folder;
  // Copied next to release.exe so that the tool can be given a plain relative name.
  writeFile("trusted.pub.pem", readFile(trusted.publicFile()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile("release.exe", c.bytes);
    const selfupdate::SignatureCheck check = selfupdate::verifyReleaseFile("release.exe", trusted.publicKey());
    EXPECT_EQ(check.status, c.expected);

    // The maker's tool gives the same verdict, and says why.
    const ToolRun run = meridaxSign("verify --key trusted.pub.pem release.exe");
    // The expected text comes from the library's own result, so the tool must agree on the reason
    // as well as on pass or fail. A valid file is reported on standard output with exit code 0,
    // any other on standard error with exit code 1.
    const std::string reason = selfupdate::describe(check, trusted.publicKey());
    if (c.expected == SignatureStatus::Valid) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, "release.exe: " + reason + "\n");
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "meridax-sign: release.exe: " + reason + "\n");
    }
  }

  // A missing file is a status like the others, not an exception.
  EXPECT_EQ(selfupdate::verifyReleaseFile("no-such.exe", trusted.publicKey()).status, SignatureStatus::Unreadable);
  writeFile("release.exe", release);
  EXPECT_EQ(selfupdate::verifyReleaseFile("release.exe", selfupdate::ReleaseKey()).status, SignatureStatus::OtherKey)
      << "a build without a trusted key trusts nothing";
}

TEST(ReleaseSignature, OtherKeyIsNamedByItsFingerprint) {
  const KeyPair trusted;
  const KeyPair other;
  EXPECT_NE(trusted.publicKey().fingerprint(), other.publicKey().fingerprint());
  // Both halves give the same fingerprint, so a signer holding the private key and a checker
  // holding the public one can name the same key.
  EXPECT_EQ(trusted.privateKey().fingerprint(), trusted.publicKey().fingerprint());

  // Built by hand, since the description needs just the status and the signer, not a file.
  selfupdate::SignatureCheck check{SignatureStatus::OtherKey, other.publicKey().fingerprint()};
  EXPECT_EQ(selfupdate::describe(check, trusted.publicKey()),
            "signed by another key: " + selfupdate::fingerprintHex(other.publicKey().fingerprint()) + ", expected " +
                selfupdate::fingerprintHex(trusted.publicKey().fingerprint()));
}

size_t placeholders(std::string_view text) {
  size_t count = 0;
  // Each search resumes two characters on, past the "%s" just found: in "a %s b %s" the hits are
  // at 2 and 7, which makes 2.
  for (size_t at = text.find("%s"); at != std::string_view::npos; at = text.find("%s", at + 2)) ++count;
  return count;
}

TEST(ReleaseSignature, TheVerdictFollowsTheChosenLanguage) {
  // An empty key, to bring out the words used when no key is trusted.
  const selfupdate::ReleaseKey none;
  selfupdate::SignatureCheck otherKey{.status = selfupdate::SignatureStatus::OtherKey};
  otherKey.signer.fill(0xab);
  const std::string signer = selfupdate::fingerprintHex(otherKey.signer);

  EXPECT_EQ(selfupdate::describe(otherKey, none, selfupdate::signatureWords()),
            "signed by another key: " + signer + ", expected none (no trusted key)");
  // signatureWords() is called again after this line because its result depends on the language
  // chosen at the time of the call.
  strings::selectLanguage(platform::kLangJapanese);
  EXPECT_EQ(selfupdate::describe(otherKey, none, selfupdate::signatureWords()),
            "別の鍵による署名です: " + signer + " (信頼する鍵は なし (信頼する鍵がありません))");
  // Each status has its own words in each language.
  const selfupdate::SignatureWords& japanese = selfupdate::signatureWords();
  const selfupdate::SignatureWords& english = selfupdate::kEnglishSignatureWords;
  // Pointers to members let one loop hold the same field of both languages side by side. A field
  // added to SignatureWords has to be added here too, or it goes unchecked.
  for (auto member : {&selfupdate::SignatureWords::valid, &selfupdate::SignatureWords::unreadable,
                      &selfupdate::SignatureWords::tooLarge, &selfupdate::SignatureWords::noSignature,
                      &selfupdate::SignatureWords::damagedTrailer, &selfupdate::SignatureWords::otherKey,
                      &selfupdate::SignatureWords::noTrustedKey, &selfupdate::SignatureWords::contentsChanged}) {
    SCOPED_TRACE(english.*member);
    // The std::string makes this compare the text; two bare character pointers would be compared
    // by address.
    EXPECT_NE(std::string(japanese.*member), english.*member);
    // The same values are filled into either language, so a translation must keep the number of
    // places for them.
    EXPECT_EQ(placeholders(japanese.*member), placeholders(english.*member));
  }
  // The choice would outlast this test and change the words later tests see. The checks above are
  // EXPECTs, which carry on after a failure, so this line is still reached.
  strings::selectLanguage(platform::kLangEnglishUS);
}

TEST(MeridaxSign, KeygenSignVerifyRoundTripKeepsTheProgramRunnable) {
  testing_support::TempCard folder;
  const ToolRun keygen = meridaxSign("keygen keys");
  ASSERT_EQ(keygen.status, 0) << keygen.err;
  // An exact match: the private key may be read and written by its owner, with no rights for group
  // or others.
  EXPECT_EQ(fs::status("keys/update-signing.pem").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(meridaxSign("keygen keys").status, 1) << "an existing key pair is never replaced";

  // A real program, so the signed copy shows it still runs.
  fs::copy_file("/bin/true", "tool");
  const std::string unsigned_ = readFile("tool");
  // Taken before signing, to show below that the signed file keeps its permissions, the execute
  // bit among them.
  const auto mode = fs::status("tool").permissions();

  EXPECT_EQ(meridaxSign("verify --key keys/update-signing.pub.pem tool").status, 1);
  const ToolRun sign = meridaxSign("sign --key keys/update-signing.pem tool");
  ASSERT_EQ(sign.status, 0) << sign.err;
  EXPECT_EQ(meridaxSign("verify --key keys/update-signing.pub.pem tool").status, 0);
  // The system loader goes by the ELF headers, so the trailer after the program does not stop it
  // from running.
  EXPECT_EQ(std::system("./tool"), 0);
  EXPECT_EQ(fs::status("tool").permissions(), mode);

  const std::string once = readFile("tool");
  ASSERT_EQ(meridaxSign("sign --key keys/update-signing.pem tool").status, 0);
  EXPECT_EQ(readFile("tool").size(), once.size()) << "signing again replaces the trailer";
  // The original bytes are still the start of the file after two signings, so the second one
  // neither cut into the program nor signed over the first trailer.
  EXPECT_EQ(readFile("tool").substr(0, unsigned_.size()), unsigned_);

  // Keys of the wrong kind, and a command line that is not one.
  EXPECT_EQ(meridaxSign("sign --key keys/update-signing.pub.pem tool").status, 1);
  // The halves are not interchangeable: signing refuses the public file above, and verifying
  // refuses the private one.
  EXPECT_EQ(meridaxSign("verify --key keys/update-signing.pem tool").status, 1);
  // Without --key the command line itself is wrong, which gives 2; a well-formed command that
  // fails gives 1.
  EXPECT_EQ(meridaxSign("sign tool").status, 2);
}

}  // namespace
