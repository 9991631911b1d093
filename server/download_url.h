#pragma once
// The base of the two links a device follows to a download: the client
// release ("Client Update: URL") and the manual ("PDF AT: URL"). Every
// client in the field takes those replies only when the address begins
// "http://", so an https:// address there fails on every device. The release
// is protected by its signature, not by the transport; the confirmation
// mail's link keeps the public URL, which may be https.

#include <string>

namespace server {

// Why `url` (with its trailing "/") cannot be the base of the download
// links, in words for the operator; empty when it can.
std::string downloadUrlProblem(const std::string& url);

// The base of the download links: `configured` when set; else `publicBase`
// (the public URL or what stands for it) as plain http on the default port:
// "https://HOST:PORT/PATH/" gives "http://HOST/PATH/", an http:// base is
// taken as it is.
std::string downloadBase(const std::string& configured, const std::string& publicBase);

}  // namespace server
