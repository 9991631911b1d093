#pragma once
// Replies that deliver a file from disk.

#include <httplib.h>

#include <filesystem>
#include <string_view>

namespace server {

// Streams `prefix` and then the file as the reply body, with its length
// announced, so a large file never sits whole in the server's memory. A
// request for the rest of the file from a byte on (one `Range: bytes=START-`
// with 0 < START < the file's size) or for one closed span (`bytes=FIRST-LAST`,
// FIRST <= LAST, FIRST within the file, LAST past its end taken as its end)
// gets 206: `prefix`, then those bytes of the file, with a Content-Range in
// the file's own figures; a request with any other Range gets the whole
// reply, 200, which a client takes from the start. False, with the response
// untouched, when the file cannot be opened.
bool replyWithFile(httplib::Response& response, const std::filesystem::path& file, const httplib::Request& request,
                   std::string_view prefix = {});

// An empty reply that has nginx send what its internal location `uri`
// names (X-Accel-Redirect): the bytes never pass through the server.
void replyFromNginx(httplib::Response& response, const std::string& uri);

}  // namespace server
