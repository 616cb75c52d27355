#include "orvel/utilities/requests.h"

#include <curl/curl.h>

#include <QByteArray>
#include <QObject>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "orvel/config/config.h"
#include "orvel/platform/system_text.h"

namespace orvel::http {

namespace {

using Clock = std::chrono::steady_clock;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

void initialise_curl() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl could not be initialised");
  });
}

// The address as it will be sent: checked, with the query parameters appended.
// A missing or unsupported scheme is a request error; anything else that
// cannot be parsed is InvalidURL.
std::string build_url(const std::string& url, const QueryParams& params) {
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) throw InvalidURL("Invalid character in URL: " + url);
  }
  std::size_t scheme_end = 0;
  if (!url.empty() && std::isalpha(static_cast<unsigned char>(url[0]))) {
    scheme_end = 1;
    while (scheme_end < url.size() &&
           (std::isalnum(static_cast<unsigned char>(url[scheme_end])) || url[scheme_end] == '+' ||
            url[scheme_end] == '-' || url[scheme_end] == '.')) {
      ++scheme_end;
    }
    if (scheme_end >= url.size() || url[scheme_end] != ':') scheme_end = 0;
  }
  if (scheme_end == 0) {
    throw RequestError(ErrorKind::UnsupportedProtocol,
                       "Request URL is missing an 'http://' or 'https://' protocol: " + url);
  }
  const std::string scheme = lower(url.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") {
    throw RequestError(ErrorKind::UnsupportedProtocol, "Request URL has an unsupported protocol '" + scheme +
                                                           "://': " + url);
  }

  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) throw std::bad_alloc();
  if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); code != CURLUE_OK) {
    throw InvalidURL(std::string("Invalid URL '") + url + "': " + curl_url_strerror(code));
  }
  char* host = nullptr;
  const CURLUcode host_code = curl_url_get(handle.get(), CURLUPART_HOST, &host, 0);
  const bool has_host = host_code == CURLUE_OK && host && *host;
  curl_free(host);
  if (!has_host) throw InvalidURL("Invalid URL '" + url + "': no host");

  for (const auto& [key, value] : params) {
    const QByteArray pair = QByteArray::fromStdString(key).toPercentEncoding() + '=' +
                            QByteArray::fromStdString(value).toPercentEncoding();
    if (curl_url_set(handle.get(), CURLUPART_QUERY, pair.constData(), CURLU_APPENDQUERY) != CURLUE_OK) {
      throw InvalidURL("Invalid query parameter '" + key + "' for " + url);
    }
  }
  char* full = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &full, 0) != CURLUE_OK || !full) {
    curl_free(full);
    throw InvalidURL("Invalid URL '" + url + "'");
  }
  std::string result(full);
  curl_free(full);
  return result;
}

void check_header(const std::string& name, const std::string& value) {
  const bool bad_name = name.empty() || std::any_of(name.begin(), name.end(), [](unsigned char c) {
                          return c <= 0x20 || c >= 0x7F || c == ':';
                        });
  const bool bad_value = std::any_of(value.begin(), value.end(), [](unsigned char c) {
    return c == '\r' || c == '\n' || c == '\0';
  });
  if (bad_name || bad_value) throw InvalidURL("Invalid HTTP header field: " + name);
}

std::string user_agent() { return std::string("vantrel-manager/") + OrvelText::INSTALLER_VERSION; }

// The fields a request carries: the client's defaults, each replaced by a
// caller's field of the same name, then the caller's others.
Headers request_headers(const Headers& caller, bool streamed, bool json_body) {
  Headers headers{{"Accept", "*/*"},
                  {"Accept-Encoding", streamed ? "identity" : "gzip, deflate"},
                  {"Connection", "keep-alive"},
                  {"User-Agent", user_agent()}};
  for (const auto& [name, value] : caller.fields()) check_header(name, value);
  for (const auto& [name, value] : caller.fields()) {
    if (headers.contains(name)) headers.remove(name);
  }
  for (const auto& [name, value] : caller.fields()) headers.add(name, value);
  if (json_body && !headers.contains("Content-Type")) headers.add("Content-Type", "application/json");
  return headers;
}

ErrorKind kind_of(CURLcode code, bool connected) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return connected ? ErrorKind::ReadTimeout : ErrorKind::ConnectTimeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return ErrorKind::Connect;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return ErrorKind::Proxy;
    case CURLE_SEND_ERROR:
      return ErrorKind::Write;
    case CURLE_RECV_ERROR:
      return ErrorKind::Read;
    case CURLE_BAD_CONTENT_ENCODING:
      return ErrorKind::Decoding;
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_UNSUPPORTED_PROTOCOL:  // the scheme was checked: an HTTP/0.9 answer and the like
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_RANGE_ERROR:
      return ErrorKind::Protocol;
    default:
      return ErrorKind::Read;
  }
}

// Parameter `name` of a header value such as "text/plain; charset=utf-8".
std::string header_parameter(const std::string& value, const std::string& name) {
  std::size_t position = value.find(';');
  while (position != std::string::npos) {
    const std::size_t next = value.find(';', position + 1);
    const std::string part =
        value.substr(position + 1, next == std::string::npos ? std::string::npos : next - position - 1);
    const std::size_t equals = part.find('=');
    if (equals != std::string::npos && same_name(trim(part.substr(0, equals)), name)) {
      std::string parameter = trim(part.substr(equals + 1));
      if (parameter.size() >= 2 && parameter.front() == '"' && parameter.back() == '"') {
        parameter = parameter.substr(1, parameter.size() - 2);
      }
      return parameter;
    }
    position = next;
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------- Headers

Headers::Headers(std::initializer_list<std::pair<std::string, std::string>> fields) : fields_(fields) {}

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::set(const std::string& name, std::string value) {
  remove(name);
  fields_.emplace_back(name, std::move(value));
}

void Headers::remove(const std::string& name) {
  std::erase_if(fields_, [&](const auto& field) { return same_name(field.first, name); });
}

bool Headers::contains(const std::string& name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& field) { return same_name(field.first, name); });
}

std::string Headers::get(const std::string& name, const std::string& fallback) const {
  std::optional<std::string> joined;
  for (const auto& [field, value] : fields_) {
    if (!same_name(field, name)) continue;
    joined = joined ? *joined + ", " + value : value;
  }
  return joined.value_or(fallback);
}

// ---------------------------------------------------------------- Response and errors

std::string Response::text() const {
  const QByteArrayView bytes(content.data(), static_cast<qsizetype>(content.size()));
  const std::string charset = header_parameter(headers.get("content-type"), "charset");
  // The body is complete: a stateless decoder turns a sequence cut off at its
  // end into a replacement character instead of holding it back for more.
  constexpr auto whole = QStringConverter::Flag::Stateless;
  if (!charset.empty()) {
    QStringDecoder declared(charset.c_str(), whole);
    if (declared.isValid()) return declared.decode(bytes).operator QString().toStdString();
  }
  QStringDecoder utf8(QStringConverter::Utf8, whole);
  return utf8.decode(bytes).operator QString().toStdString();
}

RequestError::RequestError(ErrorKind kind, const std::string& message, std::optional<Request> request)
    : std::runtime_error(message), kind_(kind), request_(std::move(request)) {}

bool RequestError::is_timeout() const {
  return kind_ == ErrorKind::ConnectTimeout || kind_ == ErrorKind::ReadTimeout || kind_ == ErrorKind::WriteTimeout ||
         kind_ == ErrorKind::PoolTimeout;
}

HTTPStatusError::HTTPStatusError(Response response)
    : RequestError(ErrorKind::Status, "Server returned " + std::to_string(response.status_code), response.request),
      response_(std::make_shared<const Response>(std::move(response))) {}

// ---------------------------------------------------------------- one transfer

namespace detail {

// One request on a client of its own (a private multi handle holding one
// connection). The read and write time-outs are kept here: curl has connect
// time-outs but no bound on one wait for data.
//
// A whole response is driven on the calling thread: `step` does what curl
// can do right now, `wait` waits for socket activity (the blocking callers),
// or a timer steps it (the asynchronous ones).
//
// A streamed response is received by a thread of its own into a bounded ring
// buffer, so the network keeps going while the reader is busy with what it
// took; past a full buffer the transfer is paused until the reader makes
// room. Everything the two threads share is guarded by `mutex_`; curl's
// handles are touched only by the receiving thread while it runs.
class Transfer {
  // Unread bytes a stream may hold before its transfer is paused.
  static constexpr std::size_t kStreamBuffer = std::size_t{8} << 20;
  // curl's receive buffer for streams (its default is 16 KiB).
  static constexpr long kReceiveBufferSize = 512L << 10;
  // How often a waiting reader asks its Interrupt.
  static constexpr std::chrono::milliseconds kInterruptPoll{50};

 public:
  enum class Mode { Whole, Stream };

  Transfer(Request request, const Timeouts& timeouts, Mode mode, std::optional<std::string> body)
      : request_(std::move(request)), timeouts_(timeouts), body_size_(body ? static_cast<curl_off_t>(body->size()) : 0) {
    streamed_ = mode == Mode::Stream;
    if (streamed_) grow_ring(kStreamBuffer);
    initialise_curl();
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!easy_ || !multi_) {
      release();
      throw std::bad_alloc();
    }
    error_buffer_[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
    curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    // Certificates are always checked; the trusted roots may come from the environment.
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const auto file = orvel::platform::non_empty_environment_variable("SSL_CERT_FILE")) {
      // That file alone: not also the folder that libcurl was built to trust.
      curl_easy_setopt(easy_, CURLOPT_CAINFO, file->c_str());
      curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
    } else if (const auto folder = orvel::platform::non_empty_environment_variable("SSL_CERT_DIR")) {
      curl_easy_setopt(easy_, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(easy_, CURLOPT_CAPATH, folder->c_str());
    }

    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);

    for (const auto& [name, value] : request_.headers.fields()) {
      // A whole response is decoded by curl: it sends Accept-Encoding itself.
      if (mode == Mode::Whole && same_name(name, "Accept-Encoding")) continue;
      // "Name;" is curl's form for a field with an empty value.
      append_header(value.empty() ? name + ";" : name + ": " + value);
    }
    append_header("Expect:");
    if (mode == Mode::Whole) {
      // A document has its deadline for the whole transfer; curl reports it
      // as CURLE_OPERATION_TIMEDOUT, a time-out like any other.
      curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS,
                       static_cast<long>(std::chrono::milliseconds(DOCUMENT_DEADLINE).count()));
      // One that announces more than it may hold is refused before its body
      // is read (CURLE_FILESIZE_EXCEEDED).
      curl_easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(MAX_DOCUMENT_BYTES));
      // curl reads an empty list as "every encoding it knows": send that one as written.
      const std::string encodings = request_.headers.get("Accept-Encoding");
      if (encodings.empty()) {
        append_header("Accept-Encoding;");
      } else {
        curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, encodings.c_str());
      }
    } else {
      curl_easy_setopt(easy_, CURLOPT_HTTP_CONTENT_DECODING, 0L);
      // Larger reads from the socket, fewer receive calls; the body still
      // reaches on_body in blocks of at most CURL_MAX_WRITE_SIZE (16 KiB).
      curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    }

    if (request_.method == "GET") {
      curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    } else if (request_.method == "POST" || request_.method == "PUT") {
      if (!body) append_header("Content-Type:");
      curl_easy_setopt(easy_, CURLOPT_POST, 1L);
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, body_size_);
      curl_easy_setopt(easy_, CURLOPT_COPYPOSTFIELDS, body ? body->c_str() : "");
      if (request_.method == "PUT") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, "PUT");
    } else {
      curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
    }
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);

    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) {
      release();
      throw std::bad_alloc();
    }
    added_ = true;
    last_activity_ = Clock::now();
  }

  ~Transfer() {
    stop_receiving();
    release();
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The status line and headers of the response.
  struct Head {
    int status_code = 0;
    std::string reason_phrase;
    Headers headers;
  };

  const Request& request() const { return request_; }
  // A copy of the status line and headers (a stream gets them from wait_for_headers).
  Head head() const {
    std::lock_guard lock(mutex_);
    return head_locked();
  }
  bool done() const {
    std::lock_guard lock(mutex_);
    return done_locked();
  }

  void rethrow_failure() const {
    std::exception_ptr failure;
    {
      std::lock_guard lock(mutex_);
      failure = failure_;
    }
    if (failure) std::rethrow_exception(failure);
  }

  // Lets curl do whatever it can right now; records the end, a failure or an
  // expired time-out. Never throws a request error itself.
  void step() {
    if (done()) return;
    int running = 0;
    if (const CURLMcode code = curl_multi_perform(multi_, &running); code != CURLM_OK) {
      fail(RequestError(ErrorKind::Read, curl_multi_strerror(code), request_));
      return;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      const CURLcode result = message->data.result;
      std::lock_guard lock(mutex_);
      if (result == CURLE_OK) {
        finished_ = true;
        headers_complete_ = true;
      } else if (too_large_ || result == CURLE_FILESIZE_EXCEEDED) {
        failure_ = std::make_exception_ptr(ResponseTooLarge(
            "The response body is larger than " + std::to_string(MAX_DOCUMENT_BYTES) + " bytes: " + request_.url));
      } else if (result == CURLE_OUT_OF_MEMORY) {
        failure_ = std::make_exception_ptr(std::bad_alloc());
      } else {
        const std::string text = error_buffer_[0] ? std::string(error_buffer_) : curl_easy_strerror(result);
        failure_ = std::make_exception_ptr(RequestError(kind_of(result, connected()), text, request_));
      }
    }
    if (!done()) check_time_outs();
  }

  // Waits for socket activity, at most `limit`.
  void wait(std::chrono::milliseconds limit) {
    if (done()) return;
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(limit.count()), nullptr);
  }

  // Blocks until the transfer has ended. Whole responses only.
  void drive() {
    for (;;) {
      step();
      if (done()) return;
      wait(std::chrono::milliseconds(100));
    }
  }

  // The whole body of a finished whole response.
  std::string take_all() {
    std::lock_guard lock(mutex_);
    return std::move(buffer_);
  }

  // --- streams ---------------------------------------------------------------

  void start_receiving() {
    receiver_ = std::thread([this] { receive(); });
  }

  // Blocks until the status line and headers of the final response have
  // arrived (or the transfer has failed or ended); asks `interrupt` while it
  // waits. Returns a copy of the status line and headers.
  Head wait_for_headers(const Interrupt& interrupt) {
    std::unique_lock lock(mutex_);
    while (!headers_complete_ && !done_locked()) wait_for_change(lock, interrupt);
    if (!headers_complete_ && failure_) std::rethrow_exception(failure_);
    return head_locked();
  }

  // Up to `size` unread bytes: waits until that many are there or the body
  // has ended. Bytes that arrived before a failure are handed out first;
  // then the failure is thrown. Empty once the body has ended.
  std::string read(std::size_t size, const Interrupt& interrupt) {
    std::unique_lock lock(mutex_);
    // The buffer always has room for a whole read and a block from curl,
    // which hands a body over CURL_MAX_WRITE_SIZE bytes at most at a time.
    if (ring_capacity_ < size + CURL_MAX_WRITE_SIZE) grow_ring(size + CURL_MAX_WRITE_SIZE);
    if (ring_used_ < size && !done_locked()) {
      // A new wait for data starts now.
      last_activity_ = Clock::now();
      wanted_ = size;
      if (paused_) room_.notify_one();
      try {
        while (ring_used_ < size && !done_locked()) wait_for_change(lock, interrupt);
      } catch (...) {
        wanted_ = 0;
        throw;
      }
      wanted_ = 0;
    }
    if (ring_used_ == 0 && failure_) std::rethrow_exception(failure_);
    std::string chunk = pop(std::min(size, ring_used_));
    if (paused_ && should_resume()) room_.notify_one();
    return chunk;
  }

  bool stream_at_end() const {
    std::lock_guard lock(mutex_);
    return finished_ && !failure_ && ring_used_ == 0;
  }

 private:
  bool done_locked() const { return finished_ || failure_ != nullptr; }
  Head head_locked() const { return {status_code_, reason_phrase_, headers_}; }
  std::size_t free_locked() const { return ring_capacity_ - ring_used_; }
  // A paused stream goes on once half its buffer is free again, or at once
  // when a reader waits for more than the buffer holds.
  bool should_resume() const { return free_locked() >= ring_capacity_ / 2 || wanted_ > ring_used_; }

  // Waits for the receiver (at most the interrupt poll), asking `interrupt`
  // outside the lock.
  void wait_for_change(std::unique_lock<std::mutex>& lock, const Interrupt& interrupt) {
    data_.wait_for(lock, kInterruptPoll);
    if (!interrupt) return;
    lock.unlock();
    const bool stop = interrupt();
    lock.lock();
    if (stop) throw Interrupted();
  }

  // The receiving thread of a stream.
  void receive() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (paused_) {
        room_.wait(lock, [this] { return stopping_ || should_resume(); });
        if (stopping_) break;
        paused_ = false;
        last_activity_ = Clock::now();
        lock.unlock();
        // May hand over the block it held back at once (on_body locks).
        curl_easy_pause(easy_, CURLPAUSE_CONT);
        lock.lock();
        continue;
      }
      lock.unlock();
      step();
      lock.lock();
      if (done_locked()) break;
      if (paused_ || stopping_) continue;
      lock.unlock();
      curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
      lock.lock();
    }
    data_.notify_all();
  }

  void stop_receiving() {
    if (!receiver_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    room_.notify_all();
    curl_multi_wakeup(multi_);
    receiver_.join();
  }

  // Left uninitialised: memory is taken only as the buffer fills.
  void grow_ring(std::size_t capacity) {
    std::unique_ptr<char[]> larger(new char[capacity]);
    const std::size_t first = std::min(ring_used_, ring_capacity_ - ring_head_);
    if (first > 0) std::memcpy(larger.get(), ring_.get() + ring_head_, first);
    if (ring_used_ > first) std::memcpy(larger.get() + first, ring_.get(), ring_used_ - first);
    ring_ = std::move(larger);
    ring_capacity_ = capacity;
    ring_head_ = 0;
  }

  void push(const char* data, std::size_t length) {
    const std::size_t tail = (ring_head_ + ring_used_) % ring_capacity_;
    const std::size_t first = std::min(length, ring_capacity_ - tail);
    std::memcpy(ring_.get() + tail, data, first);
    std::memcpy(ring_.get(), data + first, length - first);
    ring_used_ += length;
  }

  std::string pop(std::size_t count) {
    std::string chunk;
    chunk.reserve(count);
    const std::size_t first = std::min(count, ring_capacity_ - ring_head_);
    chunk.append(ring_.get() + ring_head_, first);
    chunk.append(ring_.get(), count - first);
    ring_head_ = (ring_head_ + count) % ring_capacity_;
    ring_used_ -= count;
    if (ring_used_ == 0) ring_head_ = 0;
    return chunk;
  }

  bool connected() const {
    if (headers_started_) return true;
    curl_off_t pretransfer = 0;
    return curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK && pretransfer > 0;
  }

  void check_time_outs() {
    std::lock_guard lock(mutex_);
    // The connect phase (name, TCP and TLS) is bounded by curl itself.
    if (!connected_) {
      if (!connected()) return;
      connected_ = true;
      last_activity_ = Clock::now();
    }
    // A paused stream waits for its reader, not for the server.
    if (paused_) return;
    const bool sending = uploaded_ < body_size_;
    const auto limit = sending ? timeouts_.write : timeouts_.read;
    if (Clock::now() - last_activity_ < limit) return;
    const auto seconds = std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    if (sending) {
      failure_ = std::make_exception_ptr(RequestError(
          ErrorKind::WriteTimeout, "Write timed out: nothing could be sent for " + seconds + " s", request_));
    } else {
      failure_ = std::make_exception_ptr(
          RequestError(ErrorKind::ReadTimeout, "Read timed out: no data received for " + seconds + " s", request_));
    }
  }

  void fail(const RequestError& error) {
    std::lock_guard lock(mutex_);
    failure_ = std::make_exception_ptr(error);
  }

  void append_header(const std::string& line) {
    curl_slist* extended = curl_slist_append(header_list_, line.c_str());
    if (!extended) {
      release();
      throw std::bad_alloc();
    }
    header_list_ = extended;
  }

  void release() {
    if (multi_ && easy_ && added_) curl_multi_remove_handle(multi_, easy_);
    added_ = false;
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    if (header_list_) curl_slist_free_all(header_list_);
    easy_ = nullptr;
    multi_ = nullptr;
    header_list_ = nullptr;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string line(data, length);
    std::lock_guard lock(self->mutex_);
    self->last_activity_ = Clock::now();
    self->headers_started_ = true;
    if (line.rfind("HTTP/", 0) == 0) {
      // A status line: a new response begins (after an interim 1xx answer).
      self->headers_ = Headers();
      self->headers_complete_ = false;
      const std::size_t first = line.find(' ');
      if (first != std::string::npos) {
        const std::size_t second = line.find(' ', first + 1);
        self->status_code_ = std::atoi(line.substr(first + 1, second - first - 1).c_str());
        self->reason_phrase_ = second == std::string::npos ? std::string() : trim(line.substr(second + 1));
      }
    } else if (trim(line).empty()) {
      if (self->status_code_ >= 200) self->headers_complete_ = true;
    } else if (self->headers_complete_) {
      // A trailer after a chunked body: not part of the headers handed out.
    } else if (const std::size_t colon = line.find(':'); colon != std::string::npos) {
      self->headers_.add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    if (self->headers_complete_) self->data_.notify_all();
    return length;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    std::lock_guard lock(self->mutex_);
    self->headers_complete_ = true;
    self->last_activity_ = Clock::now();
    if (!self->streamed_) {
      // Counted after content decoding: a small compressed answer that
      // unpacks past the bound is cut off too.
      if (length > static_cast<std::size_t>(MAX_DOCUMENT_BYTES) - self->buffer_.size()) {
        self->too_large_ = true;
        return 0;  // ends the transfer
      }
      self->buffer_.append(data, length);
      return length;
    }
    if (self->stopping_) return 0;  // the stream is being closed: ends the transfer
    // read() keeps room for a block beside a whole read: a full buffer means
    // the reader is behind, never that it waits for more.
    if (self->free_locked() < length) {
      // curl keeps this block and hands it over again once resumed.
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->push(data, length);
    // Wakes a waiting reader once its read is there (on_header wakes a wait
    // for the headers).
    if (self->wanted_ != 0 && self->ring_used_ >= self->wanted_) self->data_.notify_one();
    return length;
  }

  static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t upload_now) {
    auto* self = static_cast<Transfer*>(user);
    if (upload_now != self->uploaded_) {
      self->uploaded_ = upload_now;
      std::lock_guard lock(self->mutex_);
      self->last_activity_ = Clock::now();
    }
    return 0;
  }

  Request request_;
  Timeouts timeouts_;
  curl_off_t body_size_ = 0;
  curl_off_t uploaded_ = 0;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  curl_slist* header_list_ = nullptr;
  bool added_ = false;
  char error_buffer_[CURL_ERROR_SIZE];
  bool connected_ = false;
  bool streamed_ = false;

  mutable std::mutex mutex_;
  std::condition_variable data_;  // the reader's side: data, headers or the end arrived
  std::condition_variable room_;  // the receiver's side: the reader made room
  std::thread receiver_;

  // Guarded by mutex_.
  Clock::time_point last_activity_;
  bool headers_started_ = false;
  bool headers_complete_ = false;
  bool finished_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  int status_code_ = 0;
  std::string reason_phrase_;
  Headers headers_;
  std::string buffer_;  // a whole response's body
  bool too_large_ = false;  // a whole response's body passed MAX_DOCUMENT_BYTES
  // A stream's unread bytes: `ring_used_` bytes from `ring_head_`, wrapping.
  std::unique_ptr<char[]> ring_;
  std::size_t ring_capacity_ = 0;
  std::size_t ring_head_ = 0;
  std::size_t ring_used_ = 0;
  std::size_t wanted_ = 0;  // bytes a waiting reader needs
  bool paused_ = false;
};

}  // namespace detail

namespace {

std::unique_ptr<detail::Transfer> open_transfer(const Timeouts& timeouts, const std::string& method,
                                                const std::string& url, const Headers& headers,
                                                const QueryParams& params, const std::optional<Json>& json,
                                                detail::Transfer::Mode mode) {
  Request request;
  request.method = method;
  request.url = build_url(url, params);
  request.headers = request_headers(headers, mode == detail::Transfer::Mode::Stream, json.has_value());
  std::optional<std::string> body;
  if (json) body = json->dump();
  return std::make_unique<detail::Transfer>(std::move(request), timeouts, mode, std::move(body));
}

Response whole_response(detail::Transfer& transfer) {
  Response response;
  auto [status_code, reason_phrase, headers] = transfer.head();
  response.status_code = status_code;
  response.reason_phrase = std::move(reason_phrase);
  response.headers = std::move(headers);
  response.request = transfer.request();
  response.content = transfer.take_all();
  return response;
}

void refuse_if_closed(bool closed) {
  if (closed) throw std::logic_error("The HTTP client has been closed");
}

}  // namespace

// ---------------------------------------------------------------- Session and StreamResponse

Response Session::send(const std::string& method, const std::string& url, const Headers& headers,
                       const QueryParams& params, const std::optional<Json>& json) {
  refuse_if_closed(closed_);
  auto transfer = open_transfer(timeouts_, method, url, headers, params, json, detail::Transfer::Mode::Whole);
  transfer->drive();
  transfer->rethrow_failure();
  return whole_response(*transfer);
}

StreamResponse Session::stream(const std::string& url, const Headers& headers, const QueryParams& params,
                               Interrupt interrupt) {
  refuse_if_closed(closed_);
  auto transfer = open_transfer(timeouts_, "GET", url, headers, params, std::nullopt, detail::Transfer::Mode::Stream);
  transfer->start_receiving();
  return StreamResponse(std::move(transfer), std::move(interrupt));
}

StreamResponse::StreamResponse(std::unique_ptr<detail::Transfer> transfer, Interrupt interrupt)
    : transfer_(std::move(transfer)), interrupt_(std::move(interrupt)) {
  auto [status_code, reason_phrase, headers] = transfer_->wait_for_headers(interrupt_);
  status_code_ = status_code;
  reason_phrase_ = std::move(reason_phrase);
  headers_ = std::move(headers);
  request_ = transfer_->request();
}

StreamResponse::StreamResponse(StreamResponse&&) noexcept = default;
StreamResponse& StreamResponse::operator=(StreamResponse&&) noexcept = default;
StreamResponse::~StreamResponse() = default;

std::string StreamResponse::read(std::size_t size) {
  if (size == 0) throw std::invalid_argument("A read needs a size above 0");
  if (!transfer_) return {};
  std::string chunk = transfer_->read(size, interrupt_);
  bytes_read_ += static_cast<std::int64_t>(chunk.size());
  return chunk;
}

bool StreamResponse::at_end() const { return !transfer_ || transfer_->stream_at_end(); }

void StreamResponse::close() { transfer_.reset(); }

// ---------------------------------------------------------------- asynchronous operations

// Steps a transfer from a timer of the awaiting thread's event loop.
struct AsyncTransfer::Pump {
  QTimer* timer = new QTimer();
  ~Pump() {
    timer->stop();
    timer->disconnect();
    timer->deleteLater();  // the timer may be inside its own timeout signal
  }
};

AsyncTransfer AsyncSession::send(std::string method, std::string url, Headers headers, QueryParams params,
                                 std::optional<Json> json) {
  refuse_if_closed(closed_);
  auto transfer = open_transfer(timeouts_, method, url, headers, params, json, detail::Transfer::Mode::Whole);
  Request request = transfer->request();
  return AsyncTransfer(std::move(transfer), std::move(request));
}

AsyncTransfer::AsyncTransfer(std::unique_ptr<detail::Transfer> transfer, Request request)
    : transfer_(std::move(transfer)), request_(std::move(request)) {}

AsyncTransfer::AsyncTransfer(AsyncTransfer&& other) noexcept
    : transfer_(std::move(other.transfer_)), request_(std::move(other.request_)), pump_(std::exchange(other.pump_, nullptr)) {}

AsyncTransfer::~AsyncTransfer() { delete pump_; }

void AsyncTransfer::await_suspend(std::coroutine_handle<> awaiting) {
  pump_ = new Pump();
  detail::Transfer* transfer = transfer_.get();
  QTimer* timer = pump_->timer;
  timer->setInterval(std::chrono::milliseconds(2));
  QObject::connect(timer, &QTimer::timeout, timer, [transfer, timer, awaiting] {
    transfer->step();
    if (!transfer->done()) return;
    timer->stop();
    awaiting.resume();
  });
  timer->start();
}

Response AsyncTransfer::await_resume() {
  delete std::exchange(pump_, nullptr);
  transfer_->rethrow_failure();
  Response response = whole_response(*transfer_);
  transfer_.reset();
  return response;
}

namespace {

// An asynchronous pause on the awaiting thread's event loop.
class AsyncPause {
 public:
  explicit AsyncPause(std::chrono::milliseconds duration) : duration_(duration) {}
  AsyncPause(const AsyncPause&) = delete;
  AsyncPause& operator=(const AsyncPause&) = delete;
  ~AsyncPause() {
    if (!timer_) return;
    timer_->stop();
    timer_->disconnect();
    timer_->deleteLater();
  }

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    timer_ = new QTimer();
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5 % early
    QObject::connect(timer_, &QTimer::timeout, timer_, [awaiting] { awaiting.resume(); });
    timer_->start(duration_);
  }
  void await_resume() const noexcept {}

 private:
  std::chrono::milliseconds duration_;
  QTimer* timer_ = nullptr;
};

}  // namespace

struct AsyncRequest::promise_type {
  std::optional<Response> value;
  std::exception_ptr error;
  std::coroutine_handle<> continuation;
  std::function<void()> on_done;
  bool started = false;
  bool finished = false;

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(handle_type self) noexcept {
      promise_type& promise = self.promise();
      promise.finished = true;
      if (promise.continuation) return promise.continuation;
      // The callback may destroy this coroutine: touch nothing of it afterwards.
      if (auto callback = std::move(promise.on_done)) callback();
      return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };

  AsyncRequest get_return_object() { return AsyncRequest(handle_type::from_promise(*this)); }
  std::suspend_always initial_suspend() const noexcept { return {}; }
  FinalAwaiter final_suspend() const noexcept { return {}; }
  void return_value(Response response) { value = std::move(response); }
  void unhandled_exception() { error = std::current_exception(); }
};

AsyncRequest::AsyncRequest(AsyncRequest&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}

AsyncRequest& AsyncRequest::operator=(AsyncRequest&& other) noexcept {
  if (this != &other) {
    if (handle_) handle_.destroy();
    handle_ = std::exchange(other.handle_, {});
  }
  return *this;
}

AsyncRequest::~AsyncRequest() {
  if (handle_) handle_.destroy();
}

std::coroutine_handle<> AsyncRequest::await_suspend(std::coroutine_handle<> awaiting) noexcept {
  handle_.promise().continuation = awaiting;
  handle_.promise().started = true;
  return handle_;
}

Response AsyncRequest::await_resume() { return result(); }

void AsyncRequest::start(std::function<void()> on_done) {
  if (!handle_ || handle_.promise().started) throw std::logic_error("The request has already been started");
  handle_.promise().started = true;
  handle_.promise().on_done = std::move(on_done);
  handle_.resume();
}

bool AsyncRequest::started() const { return handle_ && handle_.promise().started; }

bool AsyncRequest::done() const { return handle_ && handle_.promise().finished; }

Response AsyncRequest::result() {
  if (!done()) throw std::logic_error("The request has not ended yet");
  promise_type& promise = handle_.promise();
  if (promise.error) std::rethrow_exception(promise.error);
  return std::move(*promise.value);
}

}  // namespace orvel::http

// ---------------------------------------------------------------- the handler

using namespace orvel::http;

Timeouts OrvelRequestHandler::client_timeouts() {
  return Timeouts{std::chrono::seconds(TIMEOUT_SECONDS), std::chrono::milliseconds(10000),
                  std::chrono::milliseconds(10000), std::chrono::milliseconds(5000)};
}

Session OrvelRequestHandler::create_session() { return Session(client_timeouts()); }

AsyncSession OrvelRequestHandler::create_async_session() { return AsyncSession(client_timeouts()); }

Response OrvelRequestHandler::send_with_retry(const std::string& method, const std::string& url,
                                              const std::optional<Json>& json, const Headers& headers,
                                              const QueryParams& params) {
  std::exception_ptr last_exception;
  const int retries = RETRIES;
  for (int attempt = 1; attempt <= retries; ++attempt) {
    try {
      Session session = create_session();
      Response response = session.send(method, url, headers, params, json);
      session.close();
      if (response.status_code < 400) return response;
      last_exception = std::make_exception_ptr(HTTPStatusError(std::move(response)));
    } catch (const RequestError&) {
      last_exception = std::current_exception();
    }
    if (attempt < RETRIES) {
      std::this_thread::sleep_for(std::chrono::duration<double>(RETRY_DELAY_SECONDS));
    }
  }
  std::rethrow_exception(last_exception);
}

Response OrvelRequestHandler::get(const std::string& url, const Headers& headers, const QueryParams& params) {
  return send_with_retry("GET", url, std::nullopt, headers, params);
}

Response OrvelRequestHandler::post(const std::string& url, const std::optional<Json>& json, const Headers& headers,
                                   const QueryParams& params) {
  return send_with_retry("POST", url, json, headers, params);
}

Response OrvelRequestHandler::put(const std::string& url, const std::optional<Json>& json, const Headers& headers,
                                  const QueryParams& params) {
  return send_with_retry("PUT", url, json, headers, params);
}

StreamResponse OrvelRequestHandler::stream_get(const std::string& url, const Headers& headers,
                                               const QueryParams& params, Interrupt interrupt) {
  Session session = create_session();
  return session.stream(url, headers, params, std::move(interrupt));
}

AsyncRequest OrvelRequestHandler::async_send_with_retry(std::string method, std::string url,
                                                        std::optional<Json> json, Headers headers,
                                                        QueryParams params) {
  std::exception_ptr last_exception;
  const int retries = RETRIES;
  for (int attempt = 1; attempt <= retries; ++attempt) {
    try {
      AsyncSession session = create_async_session();
      Response response = co_await session.send(method, url, headers, params, json);
      session.close();
      if (response.status_code < 400) co_return response;
      last_exception = std::make_exception_ptr(HTTPStatusError(std::move(response)));
    } catch (const RequestError&) {
      last_exception = std::current_exception();
    }
    if (attempt < RETRIES) {
      co_await AsyncPause(std::chrono::milliseconds(static_cast<int>(RETRY_DELAY_SECONDS * 1000)));
    }
  }
  std::rethrow_exception(last_exception);
}

AsyncRequest OrvelRequestHandler::async_get(std::string url, Headers headers, QueryParams params) {
  return async_send_with_retry("GET", std::move(url), std::nullopt, std::move(headers), std::move(params));
}

AsyncRequest OrvelRequestHandler::async_post(std::string url, std::optional<Json> json, Headers headers,
                                             QueryParams params) {
  return async_send_with_retry("POST", std::move(url), std::move(json), std::move(headers), std::move(params));
}

AsyncRequest OrvelRequestHandler::async_put(std::string url, std::optional<Json> json, Headers headers,
                                            QueryParams params) {
  return async_send_with_retry("PUT", std::move(url), std::move(json), std::move(headers), std::move(params));
}
