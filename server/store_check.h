#pragma once
// The store as --check-config sees it: opened read-only, so a check never
// creates the file, brings its schema up to date, or leaves a log or index
// file behind (one made by a check run as root would be a file the
// service's own user cannot write).

#include <filesystem>
#include <string>

namespace server {

// True when the server could open `file` at start: it is a database of a
// schema this server knows, or it is not there yet and its folder is; or,
// for a PostgreSQL URI, the database answers, read without a change.
// `description` says which; `error` what is wrong.
bool checkStore(const std::filesystem::path& file, std::string& description, std::string& error);

}  // namespace server
