/*
 * Runs a fixed pool of sibling request objects through one curl multi handle, on the thread of
 * whoever calls. A slot becomes busy in start(), has its result recorded by end(), and turns idle
 * again only in release(). Data moves only inside drive(), which wait() and advance() call, so a
 * caller that starts transfers and calls neither gets no progress.
 */
#include "net/overlapped_fetches.h"

#include <algorithm>
#include <utility>

namespace net {
namespace {

// How long one wait for the sockets may last before the transfers' own
// timers (the stall limit among them) are looked at again.
constexpr int kPollMilliseconds = 1000;

}  // namespace

OverlappedFetches::OverlappedFetches(const HttpRequest& session, size_t connections)
    : m_multi(curl_multi_init()), m_slots(std::max<size_t>(connections, 1)) {
  // libcurl keeps the slot's address as the handle's private pointer, so m_slots must not grow or
  // be reordered once this loop has run.
  for (Slot& slot : m_slots) {
    slot.request = session.sibling();
    // No CURLOPT_PIPEWAIT: over HTTP/1.1 it holds a transfer back until
    // another's connection is free. Connections that turn out to speak
    // HTTP/2 take the later transfers as streams all the same.
    if (CURL* handle = slot.request->m_handle) curl_easy_setopt(handle, CURLOPT_PRIVATE, &slot);
  }
  if (m_multi) {
    curl_multi_setopt(m_multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    // One connection per slot is enough even over HTTP/1.1, where every concurrent transfer needs
    // its own.
    curl_multi_setopt(m_multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(m_slots.size()));
  }
}

OverlappedFetches::~OverlappedFetches() {
  // Handles still running must leave the multi handle before it is cleaned up; release() sees to
  // that and ignores idle slots.
  for (Slot& slot : m_slots) release(*slot.request);
  if (m_multi) curl_multi_cleanup(m_multi);
}

HttpRequest* OverlappedFetches::idle() {
  const auto free = std::find_if(m_slots.begin(), m_slots.end(), [](const Slot& slot) { return !slot.busy; });
  return free == m_slots.end() ? nullptr : free->request.get();
}

const OverlappedFetches::Slot* OverlappedFetches::slotOf(const HttpRequest& request) const {
  const auto found = std::find_if(m_slots.begin(), m_slots.end(),
                                  [&request](const Slot& slot) { return slot.request.get() == &request; });
  return found == m_slots.end() ? nullptr : &*found;
}

OverlappedFetches::Slot* OverlappedFetches::slotOf(const HttpRequest& request) {
  return const_cast<Slot*>(std::as_const(*this).slotOf(request));
}

bool OverlappedFetches::ended(const HttpRequest& request) const {
  const Slot* slot = slotOf(request);
  return slot && slot->busy && !slot->running;
}

void OverlappedFetches::advance(bool wait) {
  if (std::any_of(m_slots.begin(), m_slots.end(), [](const Slot& slot) { return slot.running; })) drive(wait);
}

void OverlappedFetches::start(HttpRequest& request, ReplySink& sink) {
  Slot* slot = slotOf(request);
  if (!slot || slot->busy) return;
  // Set before anything can fail: a refused request still passes through end(), so wait() returns
  // its error and the caller releases it like any other.
  slot->busy = true;
  CURLcode result = request.beginTransfer(&sink);
  if (result == CURLE_OK && !m_multi) result = CURLE_OUT_OF_MEMORY;
  if (result == CURLE_OK) {
    const CURLMcode added = curl_multi_add_handle(m_multi, request.m_handle);
    if (added == CURLM_OK) {
      slot->running = true;
      return;
    }
    result = added == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
  }
  end(*slot, result);
}

CURLcode OverlappedFetches::wait(HttpRequest& request) {
  Slot* slot = slotOf(request);
  if (!slot || !slot->busy) return CURLE_FAILED_INIT;
  while (slot->running) drive(true);
  // The loop finishes because drive() clears `running` through end(), both for completed transfers
  // and when the multi handle fails.
  return slot->result;
}

bool OverlappedFetches::answered(const HttpRequest& request) const {
  const Slot* slot = slotOf(request);
  // An idle request, or one from outside this pool, also counts as answered, since nothing of it
  // is under way here.
  if (!slot || !slot->running) return true;
  // The status line is the first of the reply; a reused handle starts every
  // transfer at 0.
  long status = 0;
  curl_easy_getinfo(request.m_handle, CURLINFO_RESPONSE_CODE, &status);
  return status != 0;
}

void OverlappedFetches::release(HttpRequest& request) {
  Slot* slot = slotOf(request);
  if (!slot || !slot->busy) return;
  if (slot->running) {
    curl_multi_remove_handle(m_multi, request.m_handle);
    // Once removed, the handle yields no completion message, so end() has to be called here for
    // endTransfer() to run.
    end(*slot, CURLE_ABORTED_BY_CALLBACK);
  }
  slot->busy = false;
}

void OverlappedFetches::end(Slot& slot, CURLcode result) {
  slot.running = false;
  slot.result = result;
  slot.request->endTransfer(result);
}

void OverlappedFetches::drive(bool block) {
  int running = 0;
  const CURLMcode performed = curl_multi_perform(m_multi, &running);
  // Taken before the error check, so transfers that did complete keep their own result and only
  // the rest are failed below.
  const bool someEnded = takeEnded();
  if (performed != CURLM_OK) {
    // The multi handle cannot go on: every transfer in it has failed.
    for (Slot& slot : m_slots) {
      if (!slot.running) continue;
      curl_multi_remove_handle(m_multi, slot.request->m_handle);
      end(slot, CURLE_OUT_OF_MEMORY);
    }
    return;
  }
  // With no transfer running there may be no socket to wake the poll, and it could sleep out its
  // timeout for nothing.
  if (block && !someEnded && running > 0) curl_multi_poll(m_multi, nullptr, 0, kPollMilliseconds, nullptr);
}

bool OverlappedFetches::takeEnded() {
  bool someEnded = false;
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* handle = message->easy_handle;
    // Copied out first, because the message does not survive curl_multi_remove_handle().
    const CURLcode result = message->data.result;
    void* owner = nullptr;
    curl_easy_getinfo(handle, CURLINFO_PRIVATE, &owner);
    curl_multi_remove_handle(m_multi, handle);
    if (owner) end(*static_cast<Slot*>(owner), result);
    someEnded = true;
  }
  return someEnded;
}

}  // namespace net
