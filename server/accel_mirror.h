#pragma once
// The catalog's files as nginx sends them (X-Accel-Redirect): a folder in
// which every file offered is kept once, with the fetch reply's "BF" marker
// in front, under a name made of its digest and size. The server then
// checks a fetch's login and index and answers with the mirror's URI alone;
// nginx's internal location reads the bytes and the server's worker is free
// at once. nginx would apply a request's Range to the copy, marker included,
// so a fetch that names one is sent by the server itself (update_scripts.cpp).
//
// A file is mirrored when the first login is sent a list that names it (so
// once per change of the catalog), written to a temporary beside its final
// name and renamed there, so nginx never sends a part of one; instances on
// one machine may share the folder. Copies of files the catalog no longer
// offers stay until the operator removes them.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/catalog.h"

namespace server {

class AccelMirror {
 public:
  // `uriPrefix`: the internal location of nginx's site that serves `dir`,
  // with its leading and trailing "/" ("/meridax-accel/").
  AccelMirror(std::filesystem::path dir, std::string uriPrefix, WarningSink warn);

  // Mirrors the files of `files` not mirrored yet; a snapshot already
  // mirrored costs a comparison.
  void keep(const std::shared_ptr<const CatalogSnapshot>& files);
  // The URI nginx sends `file` from, mirroring it first when needed; nothing
  // when it cannot be written or changed since it was listed.
  std::optional<std::string> uriOf(const CatalogFile& file);

 private:
  std::string nameOf(const CatalogFile& file) const;
  bool write(const CatalogFile& file, const std::filesystem::path& target);

  std::filesystem::path m_dir;
  std::string m_uriPrefix;
  WarningSink m_warn;
  // Writes one at a time, and the snapshot mirrored last.
  std::mutex m_mutex;
  std::weak_ptr<const CatalogSnapshot> m_kept;
};

}  // namespace server
