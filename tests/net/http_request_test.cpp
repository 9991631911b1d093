/*
 * Drives net::HttpRequest against a local test server and compares what the server recorded with
 * what the object reports. A test sets an address, adds parameters or form fields, calls perform()
 * and then reads the reply, the status or the cause of the transfer. The same object is often
 * performed again, because parameters and cookies outlive a transfer while the reply, the form and
 * the status belong to one. perform() speaks for the transfer alone: an HTTP error status still
 * gives CURLE_OK. Failures are provoked with a closed port, oversized input, and replies that are
 * cut or stalled.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "net/http_request.h"
#include "platform/utf.h"
#include "tests/support/test_server.h"

namespace {

using testing_support::Reply;
using testing_support::TestServer;

class HttpRequestTest : public ::testing::Test {
 protected:
  // The base address ends in a slash, so paths are given here without one, while the server's own
  // reply() takes them with it.
  std::u16string url(const char16_t* path) { return server.baseUrl16() + path; }
  TestServer server;
};

TEST_F(HttpRequestTest, ParametersAreJoinedUnescapedAndKeptAfterPerform) {
  server.reply("/echo", Reply{200, "ok"});
  net::HttpRequest request;
  request.addParameter(u"a=1");
  request.addParameter(u"b=x y&c");
  request.setUrl(url(u"echo"));
  ASSERT_EQ(request.perform(), CURLE_OK);
  // Sending does not use up the parameters: the second body is the first with "&d=4" joined on. A
  // caller that wants a fresh body on the same object has to clear them.
  request.addParameter(u"d=4");
  ASSERT_EQ(request.perform(), CURLE_OK);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  // The space and the "&" inside a value go out as they are, so the receiver reads "c" as a
  // parameter of its own. Callers have to escape beforehand where that matters.
  EXPECT_EQ(requests[0].body, "a=1&b=x y&c");
  EXPECT_EQ(requests[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].header("User-Agent"), "kvl-updater/1.0");
  EXPECT_EQ(requests[1].body, "a=1&b=x y&c&d=4");
}

TEST_F(HttpRequestTest, HexParametersUseTwoUpperCaseDigitsPerByte) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t count;
    std::u16string expected;
  };
  // The count decides, not the size of the buffer: two bytes with a count of 0 give no digits. A
  // negative count is treated like 0, and the name and "=" are written in either case.
  const Case cases[] = {
      {{0x31, 0x00}, 2, u"zip=3100"},
      {{0x31, 0x00}, 0, u"zip="},
      {{0x31}, -5, u"zip="},
      {{0xE9, 0x0A, 0xFF}, 3, u"zip=E90AFF"},
  };
  for (const Case& c : cases) {
    net::HttpRequest request;
    request.addHexParameter(c.bytes.data(), c.count, u"zip");
    EXPECT_EQ(request.parameters(), c.expected);
  }
  net::HttpRequest request;
  request.addParameter(u"lang=en");
  // A zero byte is data like the others: with a count of 4 the text ends in "00".
  const uint8_t abc[] = {'a', 'b', 'c', 0};
  request.addHexParameter(abc, 4, u"name");
  EXPECT_EQ(request.parameters(), u"lang=en&name=61626300");
}

TEST_F(HttpRequestTest, NoBodyMeansGetAndStatusIsNeverExamined) {
  server.reply("/missing", Reply{404, "Not here"});
  net::HttpRequest request;
  request.setUrl(url(u"missing"));
  // The 404 is not a failure here, and its page becomes the reply, so a caller that cares has to
  // look at the status itself.
  ASSERT_EQ(request.perform(), CURLE_OK);
  EXPECT_EQ(server.requests().at(0).method, "GET");
  EXPECT_EQ(request.reply(), "Not here");
  EXPECT_EQ(request.replyLength(), 8u);
}

TEST_F(HttpRequestTest, ReplyIsCountedAndZeroTerminated) {
  // The length is passed explicitly, since a string built from the bare literal would end at the
  // zero byte after "ab".
  server.reply("/five", Reply{200, std::string("ab\0de", 5)});
  server.reply("/empty", Reply{200, ""});
  net::HttpRequest request;
  request.setUrl(url(u"five"));
  ASSERT_EQ(request.perform(), CURLE_OK);
  ASSERT_EQ(request.replyLength(), 5u);
  ASSERT_NE(request.replyData(), nullptr);
  // Index 5 is one past the counted bytes. The terminator is there for use as a C string and is
  // not part of replyLength().
  EXPECT_EQ(request.replyData()[5], 0);
  EXPECT_EQ(std::memcmp(request.replyData(), "ab\0de", 5), 0);

  // The same object again: an empty reply must replace the five bytes from before. The pointer is
  // then null, so the data may not be read without checking for that.
  request.setUrl(url(u"empty"));
  ASSERT_EQ(request.perform(), CURLE_OK);
  EXPECT_EQ(request.replyData(), nullptr);
  EXPECT_EQ(request.replyLength(), 0u);
}

TEST_F(HttpRequestTest, CookiesStayWithTheirObject) {
  server.on("/login", [](const auto&) { return Reply{200, "ok", {{"Set-Cookie", "session=abc; Path=/"}}}; });
  server.reply("/next", Reply{200, "ok"});
  net::HttpRequest first;
  first.setUrl(url(u"login"));
  ASSERT_EQ(first.perform(), CURLE_OK);
  first.setUrl(url(u"next"));
  ASSERT_EQ(first.perform(), CURLE_OK);
  // A new object starts without cookies, although the first one has a session with the same
  // server.
  net::HttpRequest second;
  second.setUrl(url(u"next"));
  ASSERT_EQ(second.perform(), CURLE_OK);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].cookie, "session=abc");
  EXPECT_EQ(requests[2].cookie, "");
}

TEST_F(HttpRequestTest, FormIsSentAsMultipartAndFreedEvenWhenTheTransferFails) {
  server.reply("/upload", Reply{200, "ok"});
  net::HttpRequest request;
  // addFormField() is static and adds to whichever request is current, so this has to come before
  // the first field.
  net::HttpRequest::setCurrent(&request);
  // Nothing listens on port 1: the transfer fails.
  request.setUrlFromBytes("http://127.0.0.1:1/upload");
  EXPECT_EQ(net::HttpRequest::addFormField("name", CURLFORM_COPYCONTENTS, "lost.txt"), CURL_FORMADD_OK);
  // The failed transfer must drop its form. Otherwise the next one would carry "lost.txt" as well
  // and the server would see two parts, not one.
  EXPECT_NE(request.perform(), CURLE_OK);

  request.setUrl(url(u"upload"));
  EXPECT_EQ(net::HttpRequest::addFormField("name", CURLFORM_COPYCONTENTS, "a.txt"), CURL_FORMADD_OK);
  ASSERT_EQ(request.perform(), CURLE_OK);
  // The form is gone after a success too, so this body is an ordinary parameter list again.
  request.addParameter(u"after=1");
  ASSERT_EQ(request.perform(), CURLE_OK);
  // Done while `request` still lives, so the shared pointer does not outlast the object.
  net::HttpRequest::setCurrent(nullptr);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].contentType.starts_with("multipart/form-data"));
  ASSERT_EQ(requests[0].parts.size(), 1u);
  EXPECT_EQ(requests[0].parts[0].name, "name");
  EXPECT_EQ(requests[0].parts[0].content, "a.txt");
  EXPECT_EQ(requests[1].contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[1].body, "after=1");
}

TEST_F(HttpRequestTest, OversizedUrlOrBodyFailsInsteadOfBeingCut) {
  server.reply("/x", Reply{200, "ok"});
  net::HttpRequest request;
  const std::string base = server.baseUrl() + "x?";
  // The padding is counted from the length of the base, which varies with the port, so the address
  // has exactly 499 bytes here and 500 below.
  request.setUrlFromBytes((base + std::string(499 - base.size(), 'a')).c_str());  // 499 bytes + NUL fit
  EXPECT_EQ(request.perform(), CURLE_OK);
  request.setUrlFromBytes((base + std::string(500 - base.size(), 'a')).c_str());
  EXPECT_NE(request.perform(), CURLE_OK);

  net::HttpRequest body;
  body.setUrl(url(u"x"));
  body.addParameter(std::u16string(8191, u'b'));
  EXPECT_EQ(body.perform(), CURLE_OK);
  body.addParameter(u"c");  // now 8193 bytes with the "&"
  EXPECT_NE(body.perform(), CURLE_OK);
  // The two that fit are the only ones that arrived; an oversized request is refused before it is
  // sent.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(HttpRequestTest, CutConnectionFailsAndKeepsWhatArrived) {
  server.reply("/cut", Reply::cut("partial"));
  net::HttpRequest request;
  request.setUrl(url(u"cut"));
  EXPECT_NE(request.perform(), CURLE_OK);
  // The bytes stay readable after a failure, so only the result of perform() tells a partial reply
  // from a full one.
  EXPECT_EQ(request.reply(), "partial");
}

TEST_F(HttpRequestTest, StallLimitEndsATransferThatMovesNothing) {
  server.reply("/stall", Reply::stalled("partial"));
  net::HttpRequest request;
  request.setStallTimeout(std::chrono::seconds(1));
  request.setUrl(url(u"stall"));
  EXPECT_EQ(request.perform(), CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(request.reply(), "partial");

  // Without the limit the transfer waits until the server lets go (and then
  // drops the connection).
  net::HttpRequest patient;
  // Zero turns the limit off; it does not mean an immediate timeout.
  patient.setStallTimeout(std::chrono::seconds(0));
  patient.setUrl(url(u"stall"));
  // perform() blocks this thread, so another one has to release the server. The 2.5 seconds are
  // longer than the limit of one second above, so a limit still in force would end the transfer
  // first with a timeout.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    server.releaseStalls();
  });
  EXPECT_EQ(patient.perform(), CURLE_PARTIAL_FILE);
  release.join();
}

TEST_F(HttpRequestTest, ProgressHookReportsWholeKibibytesOfTheAnnouncedSize) {
  // 10752 bytes are 10.5 KiB, and both figures are rounded down to 10. The start values of -1 show
  // that the hook was called at all.
  server.reply("/big", Reply{200, std::string(10 * 1024 + 512, 'x')});
  net::HttpRequest request;
  int32_t lastTotal = -1;
  int32_t lastCurrent = -1;
  request.enableProgressHook([&](int32_t totalKib, int32_t currentKib) {
    lastTotal = totalKib;
    lastCurrent = currentKib;
  });
  request.setUrl(url(u"big"));
  ASSERT_EQ(request.perform(), CURLE_OK);
  EXPECT_EQ(lastTotal, 10);
  EXPECT_EQ(lastCurrent, 10);
}

TEST_F(HttpRequestTest, ByteProgressHookReportsExactBytesUntilTurnedOff) {
  const std::string body(10 * 1024 + 512, 'x');
  server.reply("/big", Reply{200, body});
  net::HttpRequest request;
  uint64_t lastTotal = 0;
  uint64_t lastCurrent = 0;
  int calls = 0;
  request.setByteProgressHook([&](uint64_t totalBytes, uint64_t currentBytes) {
    lastTotal = totalBytes;
    lastCurrent = currentBytes;
    ++calls;
  });
  request.setUrl(url(u"big"));
  ASSERT_EQ(request.perform(), CURLE_OK);
  EXPECT_EQ(lastTotal, body.size());
  EXPECT_EQ(lastCurrent, body.size());

  request.setByteProgressHook(nullptr);
  // The count is taken after the hook is removed, so a single further call during the second
  // transfer would show.
  const int before = calls;
  ASSERT_EQ(request.perform(), CURLE_OK);
  EXPECT_EQ(calls, before);
}

}  // namespace

namespace {

std::string causeOf(const net::HttpRequest& request) { return platform::utf16ToUtf8(request.transferCause().text()); }

TEST_F(HttpRequestTest, TheCauseOfATransferNamesTheAddressAndTheReason) {
  server.reply("/gone", Reply{404, "no"});
  server.reply("/ok", Reply{200, "yes"});
  net::HttpRequest request;
  EXPECT_TRUE(request.transferCause().empty());  // nothing performed yet

  // The query and the fragment are sent or used as usual but left out of the cause, which may be
  // shown or logged.
  request.setUrl(url(u"gone?sid=42#top"));
  ASSERT_EQ(request.perform(), CURLE_OK);
  EXPECT_EQ(causeOf(request), server.baseUrl() + "gone: HTTP status 404");
  EXPECT_EQ(request.responseStatus(), 404);

  request.setUrl(url(u"ok"));
  ASSERT_EQ(request.perform(), CURLE_OK);
  EXPECT_EQ(causeOf(request), server.baseUrl() + "ok: HTTP status 200");

  // An address the request cannot hold fails before anything is sent; the
  // cause says so, not what the address before it did.
  const std::string tooLong = server.baseUrl() + std::string(net::HttpRequest::kUrlCapacity, 'x');
  request.setUrlFromBytes(tooLong.c_str());
  ASSERT_EQ(request.perform(), CURLE_URL_MALFORMAT);
  const std::string cause = causeOf(request);
  // rfind() with position 0 can match only at the start, so this asks whether the cause begins
  // with the address.
  EXPECT_EQ(cause.rfind(server.baseUrl() + "xxx", 0), 0u) << cause;
  EXPECT_NE(cause.find(std::string("...: ") + curl_easy_strerror(CURLE_URL_MALFORMAT)), std::string::npos) << cause;
  // Without a response there is no status: it goes back to 0 and does not keep the 200 of the
  // transfer before.
  EXPECT_EQ(request.responseStatus(), 0);
}

TEST_F(HttpRequestTest, AnAddressFromTheServerCannotDriveTheTerminal) {
  // As a self-update notice could hand it out: a terminal title sequence,
  // a password and a session in the query.
  const std::string hostile = "http://u:pw@127.0.0.1:1/new\x1b]0;owned\x07.exe?sid=abc";
  net::HttpRequest request;
  request.setUrlFromBytes(hostile.c_str());
  EXPECT_NE(request.perform(), CURLE_OK);
  const std::string cause = causeOf(request);
  // The user name stays and the password goes, the query is dropped, and each control byte is
  // spelled out as text, so 0x1B becomes the four characters \x1B.
  EXPECT_EQ(cause.rfind("http://u@127.0.0.1:1/new\\x1B]0;owned\\x07.exe: ", 0), 0u) << cause;
  for (const char* secret : {"pw", "sid", "abc", "\x1b", "\x07"})
    EXPECT_EQ(cause.find(secret), std::string::npos) << secret;
}

}  // namespace
