#pragma once
// The program's one way to talk HTTP: a libcurl easy handle with its cookie
// engine on, the body under construction, and the reply of the last transfer.
//
// The handle keeps pointers into the object (reply target, body buffer), so an
// object is never copied or moved: it lives at one address from construction
// to destruction. Each object, with its siblings, is used by one thread at a
// time.

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/cause.h"

namespace net {

// Takes a reply piece by piece as it arrives, instead of the request
// object's reply buffer: a download then needs no memory of its size.
class ReplySink {
 public:
  // The reply's HTTP status, once, before its first piece.
  virtual void startReply(long status) { (void)status; }
  virtual void take(std::string_view chunk) = 0;

 protected:
  ~ReplySink() = default;
};

class HttpRequest {
 public:
  static constexpr size_t kUrlCapacity = 500;
  static constexpr size_t kBodyCapacity = 8192;
  static constexpr size_t kProxyMaxBytes = 1022;
  static constexpr long kReceiveBufferSize = 256L << 10;
  static constexpr const char* kUserAgent = "kvl-updater/1.0";
  // A server that stops sending would otherwise hold an unattended run for
  // good. Connect and total time stay unlimited: a slow line or a large file
  // is no fault, a transfer that moves nothing for this long is.
  static constexpr std::chrono::seconds kDefaultStallTimeout{120};

  HttpRequest();
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // A request object of the same session, for transfers beside this one's:
  // the cookies are one jar for both (what either is sent is the other's
  // too), and it has this one's proxy and stall limit.
  std::unique_ptr<HttpRequest> sibling() const;

  // An empty proxy, or one longer than kProxyMaxBytes in UTF-8, is not set.
  void setProxy(std::u16string_view proxy);

  // Fails a transfer (CURLE_OPERATION_TIMEDOUT) that moves less than one byte
  // a second for `limit`; 0 turns the limit off.
  void setStallTimeout(std::chrono::seconds limit);

  void clearParameters();
  // Asks for the reply from byte `offset` on ("Range: bytes=OFFSET-"); 0
  // asks for the whole again. The server may answer whole all the same.
  void setRangeFrom(uint64_t offset);
  // Asks for bytes `first` to `last` of the reply, both counted in
  // ("Range: bytes=FIRST-LAST"); setRangeFrom(0) asks for the whole again.
  void setRange(uint64_t first, uint64_t last);
  // Appends "&" (unless empty) and the text unchanged: no encoding at all.
  void addParameter(std::u16string_view text);
  // Appends name=HEX of the bytes, two upper-case digits each.
  void addHexParameter(const uint8_t* bytes, int32_t count, std::u16string_view name);
  const std::u16string& parameters() const { return m_parameters; }

  // Adds a part to the multipart form of the current request object.
  static CURLFORMcode addFormField(const char* name, CURLformoption option, const char* value);
  // A file part whose contents are read from the open file `fd` when the
  // request is performed (keep it open until then), sent as `filename`.
  static CURLFORMcode addFormFile(const char* name, int fd, const char* filename);
  static HttpRequest* current();
  static void setCurrent(HttpRequest* request);
  // `request` is the current object while this lives, and none after, on
  // every way out of the scope.
  class CurrentScope {
   public:
    explicit CurrentScope(HttpRequest& request) { setCurrent(&request); }
    ~CurrentScope() { setCurrent(nullptr); }
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;
  };

  // A URL that does not fit the 500-byte buffer makes the next perform() fail
  // instead of being cut: a truncated URL could name another resource.
  void setUrl(std::u16string_view url);
  void setUrlFromBytes(const char* url);

  // Download progress in whole KiB, total first (0 while the size is
  // unknown), called from perform() on the caller's thread. The flow decides
  // where it goes; the request object knows no window.
  using ProgressReport = std::function<void(int32_t totalKib, int32_t currentKib)>;
  void enableProgressHook(ProgressReport report);
  // The same in bytes, for a flow that shows how far one file has got; an
  // empty function turns it off again, so that the requests that follow on
  // the same object report nothing.
  using ByteProgressReport = std::function<void(uint64_t totalBytes, uint64_t currentBytes)>;
  void setByteProgressHook(ByteProgressReport report);

  // The libcurl result of the transfer, whatever the HTTP status; a caller
  // that cares asks responseStatus() after it.
  CURLcode perform();
  // The same, with the reply going to `sink`; the reply buffer stays empty.
  CURLcode perform(ReplySink& sink);

  // What became of the last perform(), for the person: the address (without
  // password or query) and libcurl's reason when the transfer failed, else
  // the HTTP status of the reply. Empty before the first perform().
  platform::Cause transferCause() const;
  // Whether the last reply carried a header of this name.
  bool replyHasHeader(const char* name) const;
  // The HTTP status of the last reply, 0 when none came (also when the last
  // transfer failed: the handle would still hold the status of the one
  // before).
  long responseStatus() const;

  // The reply bytes, followed by a zero byte not counted in the length; null
  // when no byte has arrived since the last clear.
  const uint8_t* replyData() const { return m_reply.data; }
  uint32_t replyLength() const { return m_reply.length; }
  std::string_view reply() const;
  void clearReply();

 private:
  friend class OverlappedFetches;
  using Share = std::shared_ptr<void>;  // a CURLSH, cleaned up with the last user
  explicit HttpRequest(Share share);

  // perform() in two halves, for a transfer that another driver runs: the
  // first readies the handle (the reply going to `sink`, or to the reply
  // buffer when null) and refuses what cannot be sent; the second takes the
  // result of the transfer, whoever ran it.
  CURLcode beginTransfer(ReplySink* sink);
  void endTransfer(CURLcode result);
  CURLcode performInto(ReplySink* sink);

  struct Reply {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    size_t capacity = 0;
  };
  void writeToReply();
  static size_t writeHook(char* chunk, size_t size, size_t count, void* target);
  static size_t sinkHook(char* chunk, size_t size, size_t count, void* target);
  // Where sinkHook hands the reply, and whether it told the status yet.
  ReplySink* m_sink = nullptr;
  bool m_sinkStarted = false;
  // The headers the handle sends beside its own; libcurl keeps pointing at
  // them.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> m_headers{nullptr, &curl_slist_free_all};
  static int progressHook(void* target, double totalDown, double nowDown, double, double);
  void updateProgressOption();
  // Sends `range` ("" for none) as the Range header of the next transfers.
  void setRangeHeader(const std::string& range);

  Share m_share;
  CURL* m_handle = nullptr;
  Reply m_reply;
  // Kept for sibling().
  std::string m_proxy;
  std::chrono::seconds m_stallTimeout{0};
  std::u16string m_parameters;
  std::array<char, kUrlCapacity> m_url{};
  bool m_urlValid = false;
  std::array<char, kBodyCapacity> m_body{};
  curl_httppost* m_formFirst = nullptr;
  curl_httppost* m_formLast = nullptr;
  ProgressReport m_progressReport;
  ByteProgressReport m_byteProgressReport;
  // For transferCause(): the address as the caller gave it (also one too
  // long for m_url), libcurl's own words on the failure, and the result.
  std::string m_requestedUrl;
  std::array<char, CURL_ERROR_SIZE> m_errorText{};
  CURLcode m_lastResult = CURLE_OK;
  bool m_performed = false;
};

}  // namespace net
