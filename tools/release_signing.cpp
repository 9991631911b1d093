/*
 * Makes Ed25519 key pairs as PEM files, loads them back, and signs a file by putting a trailer at
 * its end. Files are written through a stdio stream that goes to finish, which alone decides
 * whether the bytes reached the disk. Signing works on a copy in memory first and opens the file
 * for writing only once the signature exists, then checks the result from disk. Failures come back
 * as false or an empty key, with the reason in the caller's error string.
 */
#include "tools/release_signing.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace tools {
namespace {

namespace fs = std::filesystem;

// Drops the result of fclose, which is fine for reading and for paths that have failed already. A
// stream whose writes matter goes through finish instead.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct SignContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Reads errno, so it must be called right after the failing call, before another one can change
// it.
std::string systemError(const fs::path& file) { return file.string() + ": " + std::strerror(errno); }

// Creates `file` for writing with `mode`, failing when it exists.
File createNew(const fs::path& file, mode_t mode, std::string& error) {
  // O_EXCL makes the existence test and the creation one step, so an existing key cannot be
  // overwritten even if it appears at the last moment. The mode applies from creation on, leaving
  // no time in which a private key has wider permissions.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    error = systemError(file);
    return nullptr;
  }
  File stream(::fdopen(fd, "w"));
  if (!stream) {
    // The message is built before close, which could change errno.
    error = systemError(file);
    ::close(fd);
  }
  return stream;
}

// Takes the stream over and closes it on success and failure alike. fclose stands first in the
// condition so that it runs even after a failed flush, and release keeps the deleter from closing
// a second time.
bool finish(File stream, const fs::path& file, std::string& error) {
  const bool flushed = std::fflush(stream.get()) == 0 && ::fsync(fileno(stream.get())) == 0;
  if (std::fclose(stream.release()) != 0 || !flushed) {
    error = systemError(file);
    return false;
  }
  return true;
}

bool readAll(const fs::path& file, std::string& bytes, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = systemError(file);
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) {
    error = file.string() + ": read error";
    return false;
  }
  return true;
}

}  // namespace

bool generateKeyPair(const fs::path& directory, std::string& error) {
  const fs::path privateFile = directory / kPrivateKeyName;
  const fs::path publicFile = directory / kPublicKeyName;
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) {
    error = directory.string() + ": " + ec.message();
    return false;
  }
  // Tested up front because the private key is written first: finding the public file only at its
  // own creation would leave a new private key without its partner. An existing private file is
  // caught by createNew.
  if (fs::exists(publicFile, ec)) {
    error = publicFile.string() + " exists already; a key pair is never replaced";
    return false;
  }

  const selfupdate::ReleaseKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (key.empty()) {
    error = "cannot generate an Ed25519 key";
    return false;
  }
  File privateOut = createNew(privateFile, 0600, error);
  if (!privateOut) return false;
  // No cipher or passphrase is given, so the PEM is unencrypted and the file's mode is what limits
  // who can read it.
  if (PEM_write_PrivateKey(privateOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    error = privateFile.string() + ": cannot write the key";
    return false;
  }
  if (!finish(std::move(privateOut), privateFile, error)) return false;

  File publicOut = createNew(publicFile, 0644, error);
  if (!publicOut) return false;
  if (PEM_write_PUBKEY(publicOut.get(), key.get()) != 1) {
    error = publicFile.string() + ": cannot write the key";
    return false;
  }
  return finish(std::move(publicOut), publicFile, error);
}

selfupdate::ReleaseKey loadPrivateKey(const fs::path& file, std::string& error) {
  File in(std::fopen(file.c_str(), "r"));
  if (!in) {
    error = systemError(file);
    return {};
  }
  selfupdate::ReleaseKey key(PEM_read_PrivateKey(in.get(), nullptr, nullptr, nullptr));
  if (key.empty()) error = file.string() + ": not an Ed25519 private key in PEM";
  return key;
}

selfupdate::ReleaseKey loadPublicKey(const fs::path& file, std::string& error) {
  std::string pem;
  if (!readAll(file, pem, error)) return {};
  selfupdate::ReleaseKey key = selfupdate::ReleaseKey::fromPublicPem(pem);
  if (key.empty()) error = file.string() + ": not an Ed25519 public key in PEM";
  return key;
}

bool signReleaseFile(const fs::path& file, const selfupdate::ReleaseKey& privateKey, std::string& error) {
  std::string bytes;
  if (!readAll(file, bytes, error)) return false;

  const std::span<const uint8_t> whole(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  selfupdate::SignatureTrailer old;
  // Only the copy in memory loses its old trailer here; the file itself is cut further down.
  // Signing a signed file again therefore covers the same contents, not contents plus a trailer.
  switch (selfupdate::readTrailer(whole, old)) {
    case selfupdate::TrailerState::Found:
      bytes.resize(bytes.size() - selfupdate::kTrailerSize);
      break;
    case selfupdate::TrailerState::Damaged:
      // Signing over it would keep the broken trailer inside the program.
      error = file.string() + ": ends in a damaged signature trailer; sign the unsigned build instead";
      return false;
    case selfupdate::TrailerState::Missing:
      break;
  }
  // Taken before the head is appended, since this is where the trailer will start in the file. The
  // head joins the bytes only to be covered by the signature.
  const size_t contentLength = bytes.size();
  bytes += selfupdate::signedTrailerHead(privateKey.fingerprint());

  selfupdate::Signature signature{};
  // Goes in as the room available and comes back as the length written, hence the comparison after
  // signing.
  size_t signatureLength = signature.size();
  std::unique_ptr<EVP_MD_CTX, SignContextFree> context(EVP_MD_CTX_new());
  // Ed25519 takes no separate digest, so that argument is null, and OpenSSL signs it only in one
  // call over the whole message.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, privateKey.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &signatureLength, reinterpret_cast<const uint8_t*>(bytes.data()),
                     bytes.size()) != 1 ||
      signatureLength != signature.size()) {
    error = "cannot sign with this key";
    return false;
  }

  // In place, so that the program keeps its mode and owner.
  File out(std::fopen(file.c_str(), "r+b"));
  if (!out) {
    error = systemError(file);
    return false;
  }
  const std::string trailer = selfupdate::encodeTrailer(privateKey.fingerprint(), signature);
  // Cuts off any old trailer, then moves to the new end, because an r+b stream starts at offset 0
  // and would overwrite the program's first bytes.
  if (::ftruncate(fileno(out.get()), static_cast<off_t>(contentLength)) != 0 ||
      std::fseek(out.get(), static_cast<long>(contentLength), SEEK_SET) != 0 ||
      std::fwrite(trailer.data(), 1, trailer.size(), out.get()) != trailer.size()) {
    error = systemError(file);
    return false;
  }
  // Must come before the check below, which opens the file by its path and would not see bytes
  // still in this stream's buffer.
  if (!finish(std::move(out), file, error)) return false;

  // The private key holds its public half: the file must now pass the very
  // check the client makes.
  const selfupdate::SignatureCheck check = selfupdate::verifyReleaseFile(file, privateKey);
  if (check.status != selfupdate::SignatureStatus::Valid) {
    error = file.string() + ": " + selfupdate::describe(check, privateKey);
    return false;
  }
  return true;
}

}  // namespace tools
