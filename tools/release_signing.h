#pragma once
// The maker's side of a release signature: key pairs, and signing a built
// client (the layout is in selfupdate/release_signature.h).

#include <filesystem>
#include <string>

#include "selfupdate/release_signature.h"

namespace tools {

inline constexpr const char* kPrivateKeyName = "update-signing.pem";
inline constexpr const char* kPublicKeyName = "update-signing.pub.pem";

// Makes a new Ed25519 key pair in `directory`: the private key readable by
// its owner only, the public key beside it. An existing key is never
// replaced. False with `error` set when anything fails.
bool generateKeyPair(const std::filesystem::path& directory, std::string& error);

// Empty keys, with `error` set, when the file is no Ed25519 key of its kind.
selfupdate::ReleaseKey loadPrivateKey(const std::filesystem::path& file, std::string& error);
selfupdate::ReleaseKey loadPublicKey(const std::filesystem::path& file, std::string& error);

// Appends a signature trailer to `file` in place, replacing the one it ends
// in; the file keeps its permissions. False with `error` set when it fails.
bool signReleaseFile(const std::filesystem::path& file, const selfupdate::ReleaseKey& privateKey, std::string& error);

}  // namespace tools
