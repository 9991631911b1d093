/*
 * Decides whether a release file ends in a trailer signed by one given Ed25519 key, and puts the
 * outcome into words. The file is read whole into memory, so the trailer lookup and the signature
 * check work on the same bytes. The checks run in a fixed order: readable, trailer in place,
 * signer's fingerprint equal to the trusted one, signature correct; the first that fails sets the
 * status. The encoding functions build the same trailer layout for signing, so they and the reader
 * must change together. Wording comes last and plays no part in the verdict.
 */
#include "selfupdate/release_signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/hex.h"
#include "platform/unique_fd.h"

#include "platform/ui_language.h"
#include "text/string_table.h"
#include "text/words.h"

namespace selfupdate {
namespace {

constexpr size_t kEd25519KeySize = 32;

// These deleters let unique_ptr free the OpenSSL objects on every return path.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct VerifyContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Put together byte by byte, so neither the host's byte order nor alignment matters: 74 00 00 00
// gives 0x74, which is 116.
uint32_t readLittleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Hashes the raw 32 key bytes rather than a PEM or DER encoding, so a private key and its public
// half get the same fingerprint.
bool fingerprintOf(EVP_PKEY* key, Fingerprint& out) {
  uint8_t raw[kEd25519KeySize];
  size_t length = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != sizeof raw) return false;
  unsigned int digestLength = 0;
  return EVP_Digest(raw, length, out.data(), &digestLength, EVP_sha256(), nullptr) == 1 && digestLength == out.size();
}

bool startsWithMagic(const uint8_t* p) { return std::memcmp(p, kTrailerMagic.data(), kTrailerMagic.size()) == 0; }

// The whole file behind `fd`, read from its start. An empty optional when it
// cannot be read; `tooLarge` when it cannot be held in memory.
std::optional<std::unique_ptr<uint8_t[]>> readWholeFile(int fd, size_t& size, bool& tooLarge) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  size = static_cast<size_t>(info.st_size);
  // The nothrow form turns a failed allocation into TooLarge instead of an exception. An empty
  // file still gets a buffer, and is later reported as having no trailer.
  std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
  if (!bytes) {
    tooLarge = true;
    return std::nullopt;
  }
  size_t filled = 0;
  while (filled < size) {
    // pread takes explicit offsets, so the descriptor's own position is neither used nor moved. A
    // result of 0 here means the file shrank after it was measured, which counts as unreadable.
    const ssize_t got = ::pread(fd, bytes.get() + filled, size - filled, static_cast<off_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    filled += static_cast<size_t>(got);
  }
  // A file that grew while it was read is not the file that was measured.
  uint8_t extra = 0;
  if (::pread(fd, &extra, 1, static_cast<off_t>(size)) != 0) return std::nullopt;
  return bytes;
}

}  // namespace

ReleaseKey::ReleaseKey(EVP_PKEY* key) {
  // Ownership is taken before the tests, so a key that is turned down is freed on return. m_key is
  // set last: empty() stays true unless the fingerprint was computed too.
  std::shared_ptr<EVP_PKEY> owned(key, EVP_PKEY_free);
  if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_ED25519) return;
  if (!fingerprintOf(key, m_fingerprint)) return;
  m_key = std::move(owned);
}

ReleaseKey ReleaseKey::fromPublicPem(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return {};
  // Text that does not parse gives a null key, which the constructor turns into an empty
  // ReleaseKey.
  return ReleaseKey(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

TrailerState readTrailer(std::span<const uint8_t> file, SignatureTrailer& trailer) {
  const size_t n = file.size();
  // The size tests come first, so that the unsigned subtractions cannot wrap on a file shorter
  // than the field being read.
  const bool length =
      n >= kTrailerLengthSize && readLittleEndian32(file.data() + n - kTrailerLengthSize) == kTrailerSize;
  const bool magic = n >= kTrailerSize && startsWithMagic(file.data() + n - kTrailerSize);
  if (magic && length) {
    const uint8_t* p = file.data() + n - kTrailerSize + kTrailerMagic.size();
    std::copy_n(p, kFingerprintSize, trailer.signer.begin());
    std::copy_n(p + kFingerprintSize, kSignatureSize, trailer.signature.begin());
    return TrailerState::Found;
  }
  // One mark without the other is damage. An unsigned file whose last four bytes happen to read as
  // 116 lands here as well.
  if (magic || length) return TrailerState::Damaged;
  // A trailer cut short leaves its magic closer to the end than it belongs,
  // bytes appended after it further away.
  const auto tail = file.last(std::min(n, 2 * kTrailerSize));
  // The last 232 bytes are searched. With 10 bytes appended the magic starts 126 from the end and
  // is found; with more than 116 appended it lies outside the range and the result is Missing, as
  // it is when the cut left less than the whole magic.
  const auto found = std::search(tail.begin(), tail.end(), kTrailerMagic.begin(), kTrailerMagic.end());
  return found != tail.end() ? TrailerState::Damaged : TrailerState::Missing;
}

std::string signedTrailerHead(const Fingerprint& signer) {
  std::string head(kTrailerMagic);
  head.append(reinterpret_cast<const char*>(signer.data()), signer.size());
  return head;
}

// The length goes out lowest byte first, matching readLittleEndian32(): 116 becomes 74 00 00 00.
std::string encodeTrailer(const Fingerprint& signer, const Signature& signature) {
  std::string trailer = signedTrailerHead(signer);
  trailer.append(reinterpret_cast<const char*>(signature.data()), signature.size());
  for (int i = 0; i < 4; ++i) trailer += static_cast<char>((kTrailerSize >> (8 * i)) & 0xFF);
  return trailer;
}

SignatureCheck verifyReleaseFile(const std::filesystem::path& path, const ReleaseKey& trusted) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; readWholeFile()
  // then refuses whatever is not a regular file.
  const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!file) return {};
  return verifyReleaseDescriptor(file.get(), trusted);
}

SignatureCheck verifyReleaseDescriptor(int fd, const ReleaseKey& trusted) {
  SignatureCheck check;
  size_t size = 0;
  bool tooLarge = false;
  const auto bytes = readWholeFile(fd, size, tooLarge);
  if (!bytes) {
    check.status = tooLarge ? SignatureStatus::TooLarge : SignatureStatus::Unreadable;
    return check;
  }
  const std::span<const uint8_t> file(bytes->get(), size);

  SignatureTrailer trailer;
  switch (readTrailer(file, trailer)) {
    case TrailerState::Missing:
      check.status = SignatureStatus::NoSignature;
      return check;
    case TrailerState::Damaged:
      check.status = SignatureStatus::DamagedTrailer;
      return check;
    case TrailerState::Found:
      break;
  }
  // Set before the key comparison, so that describe() can name the signer of a release signed with
  // another key.
  check.signer = trailer.signer;
  // The empty test also keeps a null key from reaching OpenSSL below.
  if (trusted.empty() || trailer.signer != trusted.fingerprint()) {
    check.status = SignatureStatus::OtherKey;
    return check;
  }

  // Leaves out the signature and the length field, 68 bytes. A 1000-byte program makes a 1116-byte
  // file, of which the first 1048 are signed: program, magic and fingerprint. Found guarantees at
  // least 116 bytes, so this cannot wrap.
  const size_t signedLength = size - kSignatureSize - kTrailerLengthSize;
  std::unique_ptr<EVP_MD_CTX, VerifyContextFree> context(EVP_MD_CTX_new());
  // Ed25519 hashes internally, so no digest is named and the message must be passed in one call;
  // this is why the file is held in memory whole.
  const bool valid = context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, trusted.get()) == 1 &&
                     EVP_DigestVerify(context.get(), trailer.signature.data(), trailer.signature.size(), file.data(),
                                      signedLength) == 1;
  check.status = valid ? SignatureStatus::Valid : SignatureStatus::ContentsChanged;
  return check;
}

std::string fingerprintHex(const Fingerprint& fingerprint) {
  return platform::hexEncode(fingerprint.data(), fingerprint.size());
}

namespace {

SignatureWords wordsIn(uint16_t language) {
  using strings::Word;
  return {
      .valid = strings::word(Word::SignatureValid, language),
      .unreadable = strings::word(Word::SignatureUnreadable, language),
      .tooLarge = strings::word(Word::SignatureTooLarge, language),
      .noSignature = strings::word(Word::SignatureMissing, language),
      .damagedTrailer = strings::word(Word::SignatureDamagedTrailer, language),
      .otherKey = strings::word(Word::SignatureOtherKey, language),
      .noTrustedKey = strings::word(Word::SignatureNoTrustedKey, language),
      .contentsChanged = strings::word(Word::SignatureContentsChanged, language),
  };
}

}  // namespace

const SignatureWords kEnglishSignatureWords = wordsIn(platform::kLangEnglishUS);

// The Japanese set is built once, on the first call, while the language is looked up on each call.
// Any language but Japanese gets the English words.
const SignatureWords& signatureWords() {
  static const SignatureWords japanese = wordsIn(platform::kLangJapanese);
  return strings::uiLanguage() == platform::kLangJapanese ? japanese : kEnglishSignatureWords;
}

namespace {

// `pattern` with its %s markers taken by `first`, then `second`.
std::string withFingerprints(std::string pattern, const std::string& first, const std::string& second = {}) {
  // Each search starts at the front again and finds the next marker because the value just put in,
  // a hex fingerprint, contains no %s. A pattern with one marker ends the loop before the second
  // value is used.
  for (const std::string* value : {&first, &second}) {
    const size_t at = pattern.find("%s");
    if (at == std::string::npos) break;
    pattern.replace(at, 2, *value);
  }
  return pattern;
}

}  // namespace

std::string describe(const SignatureCheck& check, const ReleaseKey& trusted, const SignatureWords& words) {
  switch (check.status) {
    case SignatureStatus::Valid:
      return withFingerprints(words.valid, fingerprintHex(check.signer));
    case SignatureStatus::Unreadable:
      return words.unreadable;
    case SignatureStatus::TooLarge:
      return words.tooLarge;
    case SignatureStatus::NoSignature:
      return words.noSignature;
    case SignatureStatus::DamagedTrailer:
      return words.damagedTrailer;
    case SignatureStatus::OtherKey:
      // Without a trusted key the second marker takes a phrase instead of a fingerprint.
      return withFingerprints(words.otherKey, fingerprintHex(check.signer),
                              trusted.empty() ? words.noTrustedKey : fingerprintHex(trusted.fingerprint()));
    case SignatureStatus::ContentsChanged:
      return words.contentsChanged;
  }
  // Reached only by a value outside the enumeration. With no default case above, compilers can
  // warn when a new status is left unhandled.
  return "unknown";
}

}  // namespace selfupdate
