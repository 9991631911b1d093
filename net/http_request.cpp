#include "net/http_request.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/hex.h"
#include "platform/utf.h"
#include "text/string_table.h"

namespace net {
namespace {

// Written and read by the update job's worker thread only.
HttpRequest* g_current = nullptr;

}  // namespace

namespace {

// Every request object of a session keeps its cookies here.
std::shared_ptr<void> newCookieJar() {
  CURLSH* share = curl_share_init();
  if (share) curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  return std::shared_ptr<void>(share, [](void* jar) {
    if (jar) curl_share_cleanup(jar);
  });
}

}  // namespace

HttpRequest::HttpRequest() : HttpRequest(Share()) {}

HttpRequest::HttpRequest(Share share) {
  curl_global_init(CURL_GLOBAL_ALL);
  m_share = share ? std::move(share) : newCookieJar();
  m_handle = curl_easy_init();
  if (m_handle) {
    writeToReply();
    // Downloads of map files are the bulk of a run: a larger receive buffer
    // means fewer, larger pieces to write.
    curl_easy_setopt(m_handle, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(m_handle, CURLOPT_USERAGENT, kUserAgent);
    if (m_share) curl_easy_setopt(m_handle, CURLOPT_SHARE, m_share.get());
    curl_easy_setopt(m_handle, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_errorText.data());
  }
  setStallTimeout(kDefaultStallTimeout);
}

HttpRequest::~HttpRequest() {
  if (g_current == this) g_current = nullptr;
  if (m_formFirst) curl_formfree(m_formFirst);
  // The jar outlives every handle that uses it.
  if (m_handle) curl_easy_cleanup(m_handle);
  m_share.reset();
  curl_global_cleanup();
  clearReply();
}

std::unique_ptr<HttpRequest> HttpRequest::sibling() const {
  std::unique_ptr<HttpRequest> request(new HttpRequest(m_share));
  if (!m_proxy.empty()) request->setProxy(platform::utf8ToUtf16(m_proxy));
  request->setStallTimeout(m_stallTimeout);
  return request;
}

void HttpRequest::setProxy(std::u16string_view proxy) {
  if (proxy.empty() || !m_handle) return;
  const std::string utf8 = platform::utf16ToUtf8(proxy);
  if (utf8.size() > kProxyMaxBytes) return;
  m_proxy = utf8;
  curl_easy_setopt(m_handle, CURLOPT_PROXY, utf8.c_str());
}

void HttpRequest::setStallTimeout(std::chrono::seconds limit) {
  m_stallTimeout = limit;
  if (!m_handle) return;
  const long seconds = limit.count() > 0 ? static_cast<long>(limit.count()) : 0L;
  curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_LIMIT, seconds > 0 ? 1L : 0L);
  curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_TIME, seconds);
}

void HttpRequest::clearParameters() { m_parameters.clear(); }

bool HttpRequest::replyHasHeader(const char* name) const {
  curl_header* header = nullptr;
  return m_handle && m_performed && m_lastResult == CURLE_OK &&
         curl_easy_header(m_handle, name, 0, CURLH_HEADER, -1, &header) == CURLHE_OK;
}

void HttpRequest::setRangeFrom(uint64_t offset) { setRangeHeader(offset == 0 ? "" : std::to_string(offset) + "-"); }

void HttpRequest::setRange(uint64_t first, uint64_t last) {
  setRangeHeader(std::to_string(first) + "-" + std::to_string(last));
}

void HttpRequest::setRangeHeader(const std::string& range) {
  // libcurl's own range option asks a POST for something else (a
  // Content-Range of an upload), so the header is written here.
  m_headers.reset(range.empty() ? nullptr : curl_slist_append(nullptr, ("Range: bytes=" + range).c_str()));
  if (m_handle) curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, m_headers.get());
}

void HttpRequest::addParameter(std::u16string_view text) {
  if (!m_parameters.empty()) m_parameters += u'&';
  m_parameters += text;
}

void HttpRequest::addHexParameter(const uint8_t* bytes, int32_t count, std::u16string_view name) {
  if (!m_parameters.empty()) m_parameters += u'&';
  m_parameters += name;
  m_parameters += u'=';
  if (count > 0) {
    m_parameters +=
        platform::asciiToUtf16(platform::hexEncode(bytes, static_cast<size_t>(count), platform::HexDigits::Upper));
  }
}

CURLFORMcode HttpRequest::addFormField(const char* name, CURLformoption option, const char* value) {
  if (!g_current) return CURL_FORMADD_NULL;
  return curl_formadd(&g_current->m_formFirst, &g_current->m_formLast, CURLFORM_COPYNAME, name, option, value,
                      CURLFORM_END);
}

CURLFORMcode HttpRequest::addFormFile(const char* name, int fd, const char* filename) {
  if (!g_current) return CURL_FORMADD_NULL;
  // libcurl reads a file part by path; the descriptor's own entry in /proc
  // reaches the very file that was opened, whatever its name now leads to.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return curl_formadd(&g_current->m_formFirst, &g_current->m_formLast, CURLFORM_COPYNAME, name, CURLFORM_FILE,
                      path.c_str(), CURLFORM_FILENAME, filename, CURLFORM_END);
}

HttpRequest* HttpRequest::current() { return g_current; }
void HttpRequest::setCurrent(HttpRequest* request) { g_current = request; }

void HttpRequest::setUrl(std::u16string_view url) { setUrlFromBytes(platform::utf16ToUtf8(url).c_str()); }

void HttpRequest::setUrlFromBytes(const char* url) {
  const size_t length = std::strlen(url);
  m_requestedUrl.assign(url, length);
  m_urlValid = length < kUrlCapacity;
  if (!m_urlValid) return;
  std::memcpy(m_url.data(), url, length + 1);
  if (m_handle) curl_easy_setopt(m_handle, CURLOPT_URL, m_url.data());
}

void HttpRequest::enableProgressHook(ProgressReport report) {
  m_progressReport = std::move(report);
  updateProgressOption();
}

void HttpRequest::setByteProgressHook(ByteProgressReport report) {
  m_byteProgressReport = std::move(report);
  updateProgressOption();
}

void HttpRequest::updateProgressOption() {
  if (!m_handle) return;
  curl_easy_setopt(m_handle, CURLOPT_PROGRESSFUNCTION, &HttpRequest::progressHook);
  curl_easy_setopt(m_handle, CURLOPT_PROGRESSDATA, this);
  curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, m_progressReport || m_byteProgressReport ? 0L : 1L);
}

CURLcode HttpRequest::perform() { return performInto(nullptr); }

CURLcode HttpRequest::perform(ReplySink& sink) { return performInto(&sink); }

CURLcode HttpRequest::performInto(ReplySink* sink) {
  CURLcode result = beginTransfer(sink);
  if (result == CURLE_OK) result = curl_easy_perform(m_handle);
  endTransfer(result);
  return result;
}

CURLcode HttpRequest::beginTransfer(ReplySink* sink) {
  CURLcode result = CURLE_OK;
  m_errorText[0] = '\0';
  const auto refuse = [this](CURLcode code, const char* why) {
    std::snprintf(m_errorText.data(), m_errorText.size(), "%s", why);
    return code;
  };
  if (!m_handle) {
    result = CURLE_FAILED_INIT;
  } else if (!m_urlValid) {
    result = refuse(CURLE_URL_MALFORMAT, "the address does not fit the request");
  } else if (!m_parameters.empty()) {
    const std::string body = platform::utf16ToUtf8(m_parameters);
    if (body.size() >= kBodyCapacity || body.find('\0') != std::string::npos) {
      // Sending a cut body would post other values than the caller built.
      result = refuse(CURLE_FILESIZE_EXCEEDED, "the request body does not fit the request");
    } else {
      std::memcpy(m_body.data(), body.c_str(), body.size() + 1);
      curl_easy_setopt(m_handle, CURLOPT_POSTFIELDS, m_body.data());
    }
  } else if (m_formFirst) {
    curl_easy_setopt(m_handle, CURLOPT_HTTPPOST, m_formFirst);
  }

  clearReply();
  if (sink && m_handle) {
    m_sink = sink;
    m_sinkStarted = false;
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &HttpRequest::sinkHook);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
  }
  return result;
}

void HttpRequest::endTransfer(CURLcode result) {
  if (m_handle) writeToReply();
  if (m_formFirst) {
    // The handle must not keep pointing at the freed form.
    if (m_handle) curl_easy_setopt(m_handle, CURLOPT_HTTPPOST, static_cast<curl_httppost*>(nullptr));
    curl_formfree(m_formFirst);
    m_formFirst = nullptr;
    m_formLast = nullptr;
  }
  m_lastResult = result;
  m_performed = true;
}

platform::Cause HttpRequest::transferCause() const {
  if (!m_performed) return {};
  // Enough of an address to tell which server and script; one the request
  // could not hold is shown as far as that.
  constexpr size_t kShownMax = kUrlCapacity;
  std::string address = platform::addressForDisplay(m_requestedUrl);
  if (address.size() > kShownMax) {
    address.resize(kShownMax);
    address += "...";
  }
  std::string reason;
  if (m_lastResult != CURLE_OK) {
    reason = curl_easy_strerror(m_lastResult);
    if (m_errorText[0] != '\0') reason += std::string(" (") + m_errorText.data() + ")";
  } else if (const long status = responseStatus(); status != 0) {
    reason = platform::utf16ToUtf8(strings::formatNumber(strings::lookup(strings::kCauseHttpStatus), status));
  }
  return platform::Cause(address, reason);
}

long HttpRequest::responseStatus() const {
  long status = 0;
  // Only a transfer that completed has a reply of its own; the handle would
  // still give the status of the one before a refused or failed perform().
  if (m_handle && m_performed && m_lastResult == CURLE_OK) {
    curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
  }
  return status;
}

void HttpRequest::writeToReply() {
  curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &HttpRequest::writeHook);
  curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, &m_reply);
}

std::string_view HttpRequest::reply() const {
  if (!m_reply.data) return {};
  return {reinterpret_cast<const char*>(m_reply.data), m_reply.length};
}

void HttpRequest::clearReply() {
  std::free(m_reply.data);
  m_reply.data = nullptr;
  m_reply.length = 0;
  m_reply.capacity = 0;
}

size_t HttpRequest::writeHook(char* chunk, size_t size, size_t count, void* target) {
  auto* reply = static_cast<Reply*>(target);
  const size_t n = size * count;
  if (n == 0) return 0;
  // The length is 32-bit; a reply that would pass it, or a block that cannot
  // grow, fails the transfer (returning less than n makes libcurl stop).
  if (n >= std::numeric_limits<uint32_t>::max() - reply->length) return 0;
  const size_t needed = size_t{reply->length} + n + 1;
  if (needed > reply->capacity) {
    // Doubling keeps the copies of a growing reply linear in its length.
    const size_t capacity = std::max(needed, 2 * reply->capacity);
    auto* grown = static_cast<uint8_t*>(std::realloc(reply->data, capacity));
    if (!grown) return 0;
    reply->data = grown;
    reply->capacity = capacity;
  }
  if (n > 0) std::memcpy(reply->data + reply->length, chunk, n);
  reply->length += static_cast<uint32_t>(n);
  reply->data[reply->length] = 0;
  return n;
}

size_t HttpRequest::sinkHook(char* chunk, size_t size, size_t count, void* target) {
  auto* self = static_cast<HttpRequest*>(target);
  const size_t n = size * count;
  if (!self->m_sinkStarted) {
    self->m_sinkStarted = true;
    long status = 0;
    curl_easy_getinfo(self->m_handle, CURLINFO_RESPONSE_CODE, &status);
    self->m_sink->startReply(status);
  }
  self->m_sink->take({chunk, n});
  return n;
}

int HttpRequest::progressHook(void* target, double totalDown, double nowDown, double, double) {
  auto* self = static_cast<HttpRequest*>(target);
  const auto kib = [](double bytes) {
    if (!(bytes >= 0) || bytes > std::numeric_limits<int32_t>::max()) return int32_t{0};
    return static_cast<int32_t>(bytes) / 1024;
  };
  if (self->m_progressReport) self->m_progressReport(kib(totalDown), kib(nowDown));
  if (self->m_byteProgressReport) {
    const auto bytes = [](double value) { return value >= 0 && value < 1e18 ? static_cast<uint64_t>(value) : 0; };
    self->m_byteProgressReport(bytes(totalDown), bytes(nowDown));
  }
  return 0;
}

}  // namespace net
