#pragma once
// Several transfers of one session in flight at once, over libcurl's multi
// interface, so that a link's round trips overlap and its bandwidth fills.
// Each transfer runs on a request object of its own that shares the
// session's cookies (HttpRequest::sibling); connections are kept and reused,
// and a server that offers HTTP/2 over TLS carries them all on one.
//
// The caller sets up a request as it would for perform(), starts it, and
// waits for the transfers in whatever order it needs their results; while it
// waits for one, the others move on. Everything runs on the caller's thread.

#include <curl/curl.h>

#include <memory>
#include <vector>

#include "net/http_request.h"

namespace net {

class OverlappedFetches {
 public:
  // At most `connections` transfers (at least one) at once.
  OverlappedFetches(const HttpRequest& session, size_t connections);
  ~OverlappedFetches();
  OverlappedFetches(const OverlappedFetches&) = delete;
  OverlappedFetches& operator=(const OverlappedFetches&) = delete;

  // A request object with no transfer, to set up for the next one; null
  // while every one is busy.
  HttpRequest* idle();
  // Starts the transfer `request` (one of this object's idle ones) was set
  // up for, its reply going to `sink`. One the request refuses ends at once.
  void start(HttpRequest& request, ReplySink& sink);
  // Runs every transfer until that of `request` has ended: its libcurl
  // result, as perform() would give it. The request's transferCause() and
  // responseStatus() tell about it until it is released.
  CURLcode wait(HttpRequest& request);
  // Whether the transfer of `request` has ended (wait() then returns at once).
  bool ended(const HttpRequest& request) const;
  // Whether the transfer of `request` has ended, or its reply has begun: the
  // server then has the whole request, and stopping the transfer cannot
  // make it arrive later.
  bool answered(const HttpRequest& request) const;
  // Moves every transfer as far as it can go: requests just started go out,
  // replies that wait are taken. With `wait`, when none of them ended, it
  // then waits (a second at most) until one of them has something more.
  void advance(bool wait);
  // Makes `request` idle again; a transfer still running is stopped, and its
  // sink gets nothing more.
  void release(HttpRequest& request);

 private:
  struct Slot {
    std::unique_ptr<HttpRequest> request;
    bool busy = false;     // started and not yet released
    bool running = false;  // in the multi handle
    CURLcode result = CURLE_OK;
  };
  Slot* slotOf(const HttpRequest& request);
  const Slot* slotOf(const HttpRequest& request) const;
  void end(Slot& slot, CURLcode result);
  // One turn of the multi handle: moves the transfers, ends those done;
  // then, when `block`, none ended and some still run, waits for their
  // sockets. A transfer that ended returns at once, so that its caller can
  // begin the next one before the others' replies come.
  void drive(bool block);
  // Whether any transfer ended.
  bool takeEnded();

  CURLM* m_multi = nullptr;
  std::vector<Slot> m_slots;
};

}  // namespace net
