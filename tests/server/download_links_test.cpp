// The two links a device follows to a download, the client release and the
// manual: devices take them only from replies that begin exactly
// "Client Update: http://" and "PDF AT: http://", whatever the public URL.

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "server/client_scripts.h"
#include "server/download_url.h"
#include "server/manual_script.h"
#include "server/server_options.h"
#include "server/update_server.h"
#include "server_test_files.h"

namespace server {
namespace {

using server_test::ScratchDir;

// A started server with the catalog of `scratch`, offering `release` and
// `manual`; `publicUrl` and `downloadUrl` as ServerSettings take them.
std::unique_ptr<UpdateServer> serverOffering(const ScratchDir& scratch, const std::filesystem::path& release,
                                             const std::filesystem::path& manual, const std::string& publicUrl = {},
                                             const std::string& downloadUrl = {}) {
  std::vector<std::string> problems;
  ServerSettings settings;
  settings.catalog = scratch.root() / "catalog";
  // One account, serial 1001 with password pw, which the logins below use. What the parser finds
  // wrong goes to `problems`, which this helper does not look at.
  settings.accounts = Accounts::parse("1001:pw\n", problems);
  settings.publicUrl = publicUrl;
  settings.downloadUrl = downloadUrl;
  settings.warn = settings.requestLog = [](const std::string&) {};
  auto server = std::make_unique<UpdateServer>(std::move(settings));
  // Both scripts are added before start(), so they are there for the first request. Version 309 is
  // one above the 308 that the device below reports, which is what makes the release worth
  // offering.
  addClientScripts(*server, ClientRelease{release, 309});
  addManualScript(*server, manual);
  // Port 0 lets the system choose a free port, so tests can run side by side; port() and url()
  // tell which one it was. A null result means the server did not start, and callers check for it
  // first.
  if (!server->start("127.0.0.1", 0)) return nullptr;
  return server;
}

TEST(DownloadLinks, RepliesBeginAsDevicesExpectForEveryPublicUrl) {
  ScratchDir scratch;
  scratch.write("catalog/readme.txt", "read me");
  const auto release = scratch.write("meridax.exe", "a new client");
  const auto manual = scratch.write("guide.pdf", "%PDF");

  struct Case {
    std::string publicUrl;
    std::string downloadUrl;  // empty: made from the public URL
    std::string base;         // of both links; empty: the address listened on
  };
  const Case cases[] = {
      {"", "", ""},
      {"http://update.example.com:8080/m/", "", "http://update.example.com:8080/m/"},
      {"https://update.example.com/", "", "http://update.example.com/"},
      {"https://update.example.com:8443/m/", "", "http://update.example.com/m/"},
      {"https://[2001:db8::1]:8443/", "", "http://[2001:db8::1]/"},
      {"http://update.example.com/", "http://files.example.net/meridax/", "http://files.example.net/meridax/"},
      {"https://update.example.com/", "http://files.example.net:81/", "http://files.example.net:81/"},
  };
  // The addresses are settings handed over when the server is made, so each case needs a server of
  // its own.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.publicUrl + " " + c.downloadUrl);
    const auto server = serverOffering(scratch, release, manual, c.publicUrl, c.downloadUrl);
    ASSERT_TRUE(server);

    // The device connects to the address listened on, whatever public URL the case claims; only
    // the text of the replies depends on that URL.
    httplib::Client device("127.0.0.1", server->port());
    const auto check =
        device.Post("/script/update.php", "serial=1001&pwd=pw&clientversion=308", "application/x-www-form-urlencoded");
    const auto pdf = device.Post("/script/manual.php", "serial=1001&pwd=pw", "application/x-www-form-urlencoded");
    ASSERT_TRUE(check && pdf);
    // The base has to end in a slash, because "client/" and "manual/" are joined straight onto it.
    const std::string base = c.base.empty() ? server->url() : c.base;
    EXPECT_EQ(check->body, "Client Update: " + base + "client/meridax.exe");
    EXPECT_EQ(pdf->body, "PDF AT: " + base + "manual/guide.pdf");
  }
}

TEST(DownloadLinks, ADownloadOfOneRangeGetsThoseBytesOfTheFile) {
  ScratchDir scratch;
  scratch.write("catalog/readme.txt", "read me");
  // These are 20 bytes and the manual below has 19, the totals that appear after the slash in
  // Content-Range.
  const std::string releaseBytes = "a new client, signed";
  const auto release = scratch.write("meridax.exe", releaseBytes);
  const auto server = serverOffering(scratch, release, scratch.write("guide.pdf", "%PDF-1.4 the manual"));
  ASSERT_TRUE(server);

  struct Case {
    const char* path;
    const char* range;
    int status;
    std::string body;
    const char* contentRange;
  };
  // Both ends of a range are included, so 2-5 is four bytes and 0-0 is one. An open end runs to
  // the last byte: 6- of 20 bytes is 6-19. The range 5-2 runs backwards, so it is ignored and the
  // whole file comes with status 200.
  const Case cases[] = {
      {"/client/meridax.exe", "bytes=6-", 206, releaseBytes.substr(6), "bytes 6-19/20"},
      {"/manual/guide.pdf", "bytes=9-", 206, "the manual", "bytes 9-18/19"},
      {"/client/meridax.exe", "bytes=2-5", 206, releaseBytes.substr(2, 4), "bytes 2-5/20"},
      {"/manual/guide.pdf", "bytes=0-0", 206, "%", "bytes 0-0/19"},
      {"/client/meridax.exe", "bytes=5-2", 200, releaseBytes, ""},
  };
  httplib::Client device("127.0.0.1", server->port());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.range);
    const auto reply = device.Get(c.path, {{"Range", c.range}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    // An absent header reads as an empty text, so the last case also checks that a whole file is
    // sent without Content-Range.
    EXPECT_EQ(reply->get_header_value("Content-Range"), c.contentRange);
  }
}

TEST(DownloadLinks, AnAddressDevicesCannotTakeIsRefusedInPlainWords) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: taken
  };
  const std::string refusal =
      " cannot be handed out: devices take a client release only from a reply beginning \"Client Update: "
      "http://\" and a manual only from one beginning \"PDF AT: http://\"; give an http:// address";
  const Case cases[] = {
      {{"--download-url", "https://x/"}, "download-url https://x/" + refusal},
      {{"--download-url", "https://files.example.net"}, "download-url https://files.example.net/" + refusal},
      {{"--download-url", "ftp://x/"},
       "--download-url needs an http:// or https:// address without blanks, query or fragment"},
      {{"--download-url", "http://x/?a"},
       "--download-url needs an http:// or https:// address without blanks, query or fragment"},
      {{"--download-url", "http://files.example.net"}, ""},
  };
  for (const Case& c : cases) {
    // The required options are present in every case, so only the address can be at fault.
    std::vector<std::string> args{"--catalog", "c", "--accounts", "a"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ServerOptions options;
    std::string error;
    EXPECT_EQ(parseOptions(args, options, error), c.error.empty() ? ParseResult::Run : ParseResult::Error) << c.args[1];
    // For the address that is taken, this also checks that nothing was written to `error`.
    EXPECT_EQ(error, c.error);
    if (c.error.empty()) {
      // The one taken case has no slash at its end, so adding one here gives what the parser
      // stores. A case that already ends in a slash would need another expectation.
      EXPECT_EQ(options.settings.downloadUrl, c.args[1] + "/");
    }
  }
}

}  // namespace
}  // namespace server
