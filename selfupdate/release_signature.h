#pragma once
// The signature a client release carries. Linux has no code signing of
// executables, so a release brings its own, as a trailer appended to the
// program (an ELF file with bytes appended still runs):
//
//   bytes from the end  size  contents
//   116 .. 101            16  magic "MERIDAX-RELEASE\x01"
//   100 ..  69            32  SHA-256 of the signer's raw Ed25519 public key
//    68 ..   5            64  Ed25519 signature over every byte before it
//     4 ..   1             4  length of the trailer, 116, little-endian
//
// The signature covers the program, the magic and the fingerprint. The
// fingerprint only names the signer, so that a release signed with another
// key says so; the check itself trusts nothing but the key it is given.

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace selfupdate {

inline constexpr std::string_view kTrailerMagic{"MERIDAX-RELEASE\x01", 16};
inline constexpr size_t kFingerprintSize = 32;
inline constexpr size_t kSignatureSize = 64;
inline constexpr size_t kTrailerLengthSize = 4;
inline constexpr size_t kTrailerSize = kTrailerMagic.size() + kFingerprintSize + kSignatureSize + kTrailerLengthSize;

using Fingerprint = std::array<uint8_t, kFingerprintSize>;
using Signature = std::array<uint8_t, kSignatureSize>;

// An Ed25519 key (public, or private for the signing tool) with its
// fingerprint. Empty when nothing could be read: it then trusts nothing.
class ReleaseKey {
 public:
  ReleaseKey() = default;
  // Takes ownership of `key`; stays empty unless it is an Ed25519 key.
  explicit ReleaseKey(EVP_PKEY* key);

  // A PEM public key ("BEGIN PUBLIC KEY").
  static ReleaseKey fromPublicPem(std::string_view pem);

  bool empty() const { return !m_key; }
  EVP_PKEY* get() const { return m_key.get(); }
  const Fingerprint& fingerprint() const { return m_fingerprint; }

 private:
  std::shared_ptr<EVP_PKEY> m_key;
  Fingerprint m_fingerprint{};
};

struct SignatureTrailer {
  Fingerprint signer{};
  Signature signature{};
};

enum class TrailerState {
  Found,
  Missing,  // the file does not end in a trailer, nor in part of one
  Damaged   // part of a trailer is there, but not all of it in its place
};

// Looks at the end of a file's bytes. `trailer` is filled when Found.
TrailerState readTrailer(std::span<const uint8_t> file, SignatureTrailer& trailer);

// The part of the trailer the signature covers (magic, fingerprint), and the
// whole trailer.
std::string signedTrailerHead(const Fingerprint& signer);
std::string encodeTrailer(const Fingerprint& signer, const Signature& signature);

enum class SignatureStatus {
  Valid,
  Unreadable,       // the file cannot be opened or read
  TooLarge,         // no memory to hold the file for the check
  NoSignature,      // no trailer: an unsigned file, or one cut short before it
  DamagedTrailer,   // the trailer is broken or cut short
  OtherKey,         // signed, but not by the trusted key
  ContentsChanged,  // signed by the trusted key, but the bytes differ
};

struct SignatureCheck {
  SignatureStatus status = SignatureStatus::Unreadable;
  Fingerprint signer{};  // from the trailer, when it could be read
};

// Reads `file` from disk and checks that it carries a valid signature of
// `trusted`.
SignatureCheck verifyReleaseFile(const std::filesystem::path& file, const ReleaseKey& trusted);
// The same for the regular file open as `fd`, read from its first byte
// whatever its offset: the bytes checked are those of that very file.
SignatureCheck verifyReleaseDescriptor(int fd, const ReleaseKey& trusted);

// A fingerprint as people compare it: 64 lower-case hex digits.
std::string fingerprintHex(const Fingerprint& fingerprint);

// The phrases of describe(), one a status; each %s takes a fingerprint.
struct SignatureWords {
  const char* valid;  // %s the signer
  const char* unreadable;
  const char* tooLarge;
  const char* noSignature;
  const char* damagedTrailer;
  const char* otherKey;      // %s the signer, %s the trusted key
  const char* noTrustedKey;  // stands for the trusted key when there is none
  const char* contentsChanged;
};
extern const SignatureWords kEnglishSignatureWords;
// The words of the UI language chosen at start: Japanese or English.
const SignatureWords& signatureWords();

// Why a file passed or failed, for the tools and the console; in English
// unless other words are given.
std::string describe(const SignatureCheck& check, const ReleaseKey& trusted,
                     const SignatureWords& words = kEnglishSignatureWords);

}  // namespace selfupdate
