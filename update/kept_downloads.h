#pragma once
// What runs cut short fetched and did not put in place: downloads bound to
// an entry of the list (temporary_names.h), found by the leftover walk and
// taken up by this run's fetches, so that no byte a cut run moved is
// fetched twice. A download is kept only while the list still offers its
// folder an entry of the same MD5 and size, its name agrees with its file
// and it is younger than the age a person allows; the walk removes the
// rest. What this run does not take up stays for the next one.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "net/update_protocol.h"
#include "platform/card_directory.h"
#include "update/temporary_names.h"

namespace update {

// How long a download cut short is kept for a run to take up.
inline constexpr std::chrono::hours kDefaultKeptDownloadAge{24 * 14};

struct KeptDownload {
  std::string name;  // in its folder
  DownloadBinding binding;
  uint64_t length = 0;  // of the file when the walk found it
  // The bytes a fetch may start from: the kept bytes of a download that
  // stopped short, or the whole of one whose rename a cut prevented.
  uint64_t usable() const { return binding.kept.value_or(binding.size); }
};

class KeptDownloads {
 public:
  // `entries` is the list this run got; `maxAge` how old a kept download
  // may be.
  KeptDownloads(const std::vector<net::FileEntry>& entries, std::chrono::seconds maxAge);

  // For the leftover walk, at a download of an earlier run named `name` in
  // `folder` (its path below the card root, components separated by '/'):
  // true when it is kept; the walk removes it otherwise.
  bool keep(const platform::CardDirectory& folder, std::string_view path, std::string_view name,
            const DownloadBinding& binding, std::string_view stamp);

  // The kept download of `folder` (as above) bound to `digest` and `size`,
  // the one that holds most: from now on the caller's to take up or
  // remove. Any other kept for the same goes from the card now.
  std::optional<KeptDownload> take(const platform::CardDirectory& folder, std::string_view path,
                                   const net::Digest& digest, uint64_t size);

  // A whole download this run made itself in `path`, to be taken up like
  // one a cut run left (its MD5 checked from the card before it goes in
  // place).
  void offerWhole(std::string_view path, std::string name, const net::Digest& digest, uint64_t size);

  // For an entry found current: its kept downloads go from the card.
  void drop(const platform::CardDirectory& root, std::string_view cardName, const net::Digest& digest, uint64_t size);

  // The stamps of the kept downloads no one took up: the record must keep
  // naming them, or the next run would not take them for ours.
  std::vector<std::string> stampsInUse() const;

  // This run stopped a download short and kept it under its own stamp.
  void leftOneBehind() { m_leftBehind = true; }
  bool leftAnyBehind() const { return m_leftBehind; }

 private:
  struct Found {
    KeptDownload download;
    std::string stamp;
  };
  static std::string keyOf(std::string_view path, const net::Digest& digest, uint64_t size);

  const std::chrono::seconds m_maxAge;
  std::set<std::string> m_listed;             // the keys of the list's entries
  std::multimap<std::string, Found> m_found;  // by key
  bool m_leftBehind = false;
};

}  // namespace update
