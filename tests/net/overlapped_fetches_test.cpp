#include "net/overlapped_fetches.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/support/test_server.h"

namespace {

using testing_support::Reply;
using testing_support::TestServer;

struct Collected : net::ReplySink {
  void take(std::string_view chunk) override { bytes.append(chunk); }
  std::string bytes;
};

// A sibling's cookies are its session's and the other way round; an object
// of another session keeps its own.
TEST(HttpRequestSibling, SharesTheCookiesOfItsSessionBothWays) {
  TestServer server;
  server.on("/login", [](const auto&) { return Reply{200, "ok", {{"Set-Cookie", "session=abc; Path=/"}}}; });
  server.on("/more", [](const auto&) { return Reply{200, "ok", {{"Set-Cookie", "more=1; Path=/"}}}; });
  server.reply("/next", Reply{200, "ok"});
  const auto at = [&server](const char16_t* path) { return server.baseUrl16() + path; };

  net::HttpRequest session;
  session.setUrl(at(u"login"));
  ASSERT_EQ(session.perform(), CURLE_OK);
  const auto sibling = session.sibling();
  sibling->setUrl(at(u"more"));
  ASSERT_EQ(sibling->perform(), CURLE_OK);
  session.setUrl(at(u"next"));
  ASSERT_EQ(session.perform(), CURLE_OK);
  net::HttpRequest stranger;
  stranger.setUrl(at(u"next"));
  ASSERT_EQ(stranger.perform(), CURLE_OK);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].cookie, "session=abc");
  EXPECT_NE(requests[2].cookie.find("session=abc"), std::string::npos);
  EXPECT_NE(requests[2].cookie.find("more=1"), std::string::npos);
  EXPECT_EQ(requests[3].cookie, "");
}

// Transfers are taken in the caller's order whatever order they end in; one
// released while it still runs stops there, and its request object serves
// the next transfer.
TEST(OverlappedFetches, TakesResultsInTheCallersOrderAndStopsAReleasedTransfer) {
  TestServer server;
  server.reply("/held", Reply::stalled("partial"));
  server.on("/echo", [](const testing_support::RecordedRequest& request) { return Reply{200, "got " + request.body}; });
  net::HttpRequest session;
  net::OverlappedFetches fetches(session, 2);

  net::HttpRequest* held = fetches.idle();
  ASSERT_NE(held, nullptr);
  Collected heldReply;
  held->setUrl(server.baseUrl16() + u"held");
  fetches.start(*held, heldReply);
  net::HttpRequest* echo = fetches.idle();
  ASSERT_NE(echo, nullptr);
  ASSERT_NE(echo, held);
  Collected echoReply;
  echo->addParameter(u"x=1");
  echo->setUrl(server.baseUrl16() + u"echo");
  fetches.start(*echo, echoReply);
  EXPECT_EQ(fetches.idle(), nullptr) << "two connections, both busy";

  EXPECT_EQ(fetches.wait(*echo), CURLE_OK);
  EXPECT_EQ(echoReply.bytes, "got x=1");
  EXPECT_EQ(echo->responseStatus(), 200);
  fetches.release(*echo);

  fetches.release(*held);
  const std::string heldSoFar = heldReply.bytes;
  server.releaseStalls();

  // The released object takes the next transfer; the stopped one adds
  // nothing to its old sink.
  net::HttpRequest* again = fetches.idle();
  ASSERT_NE(again, nullptr);
  Collected againReply;
  again->clearParameters();
  again->addParameter(u"y=2");
  again->setUrl(server.baseUrl16() + u"echo");
  fetches.start(*again, againReply);
  EXPECT_EQ(fetches.wait(*again), CURLE_OK);
  EXPECT_EQ(againReply.bytes, "got y=2");
  EXPECT_EQ(heldReply.bytes, heldSoFar);
}

// A request that cannot be sent ends at once with the reason, as perform()
// would give it, and costs the server nothing.
TEST(OverlappedFetches, ARefusedRequestEndsAtOnce) {
  TestServer server;
  net::HttpRequest session;
  net::OverlappedFetches fetches(session, 1);
  net::HttpRequest* request = fetches.idle();
  ASSERT_NE(request, nullptr);
  request->setUrl(server.baseUrl16() + std::u16string(net::HttpRequest::kUrlCapacity, u'x'));
  Collected reply;
  fetches.start(*request, reply);
  EXPECT_EQ(fetches.wait(*request), CURLE_URL_MALFORMAT);
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
