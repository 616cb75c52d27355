#pragma once
// The one gateway to the release server. Every HTTP request of the program
// goes through `OrvelRequestHandler`: whole documents with a bounded number of
// attempts (`get`, `post`, `put`), archive downloads as a streamed response
// that the caller reads piece by piece (`stream_get`), and asynchronous twins
// of the retrying operations for coroutine callers.
//
// Client rules: server certificates are always verified (against the file in
// SSL_CERT_FILE, else the folder in SSL_CERT_DIR, else the system's roots),
// redirects are never followed, only http and https are spoken, HTTP/1.1,
// proxies come from the environment. Every attempt and every stream has a
// client of its own; no connection is reused.
//
// Time-outs per phase: connect 5 s, read 10 s (each wait for data), write
// 10 s (each wait while sending). A stream that keeps delivering data never
// times out.
//
// A whole response is a small document (the manifest, the licence text): its
// body is bounded by MAX_DOCUMENT_BYTES, checked against Content-Length
// before the body is read and against the bytes received (after content
// decoding) while it arrives, so no answer, however long or large, holds
// more than that in memory. It must also be complete within DOCUMENT_DEADLINE
// of its request: an answer that trickles in fails like a stalled one, with
// a time-out (kind ReadTimeout once connected).

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvel::http {

namespace detail {
class Transfer;
}

// The largest body of a whole response, in bytes (4 MiB).
inline constexpr std::int64_t MAX_DOCUMENT_BYTES = std::int64_t{4} << 20;
// The time a whole response has from its request to its last byte.
inline constexpr std::chrono::seconds DOCUMENT_DEADLINE{30};

// Header fields in arrival order; names are compared without regard to case.
class Headers {
 public:
  Headers() = default;
  Headers(std::initializer_list<std::pair<std::string, std::string>> fields);

  // Adds one field; a field of the same name already present is kept.
  void add(std::string name, std::string value);
  // Replaces every field of that name with this one.
  void set(const std::string& name, std::string value);
  void remove(const std::string& name);
  bool contains(const std::string& name) const;
  // The value of `name` (several fields of one name joined with ", "), or
  // `fallback` when there is none.
  std::string get(const std::string& name, const std::string& fallback = {}) const;

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Query parameters, appended to the address's own query in this order.
using QueryParams = std::vector<std::pair<std::string, std::string>>;
using Json = nlohmann::ordered_json;

// A request as it was sent.
struct Request {
  std::string method;
  std::string url;  // the full address, query parameters included
  Headers headers;  // every field sent except Host
};

struct Timeouts {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds read;
  std::chrono::milliseconds write;
  // Bound on waiting for a free pooled connection. Every client here holds
  // exactly one connection of its own, so nothing ever waits for one.
  std::chrono::milliseconds pool;
};

// A complete response: it owns its whole body and has no connection behind it.
class Response {
 public:
  int status_code = 0;
  std::string reason_phrase;
  Headers headers;
  Request request;
  std::string content;  // the body bytes, content encoding (gzip, deflate) undone

  // The body as UTF-8 text, decoded by the charset that Content-Type declares
  // when it is known, else as UTF-8; undecodable bytes become U+FFFD.
  std::string text() const;
};

// What went wrong while a request was carried out.
enum class ErrorKind {
  Status,               // a status of 400 or above (HTTPStatusError)
  ConnectTimeout,
  ReadTimeout,
  WriteTimeout,
  PoolTimeout,
  Connect,              // refused, unreachable, name not found, certificate rejected
  Read,                 // the connection failed while receiving
  Write,                // the connection failed while sending
  Protocol,             // a malformed, truncated or missing response
  Proxy,
  UnsupportedProtocol,  // the address has no scheme, or one other than http and https
  Decoding,             // a body whose content encoding cannot be undone
};

// The request-error family: every failure of carrying out a request. The
// retrying operations retry exactly these.
class RequestError : public std::runtime_error {
 public:
  RequestError(ErrorKind kind, const std::string& message, std::optional<Request> request = std::nullopt);
  ErrorKind kind() const { return kind_; }
  bool is_timeout() const;
  const std::optional<Request>& request() const { return request_; }

 private:
  ErrorKind kind_;
  std::optional<Request> request_;
};

// A status of 400 or above; the message is "Server returned " and the code.
class HTTPStatusError : public RequestError {
 public:
  explicit HTTPStatusError(Response response);
  const Response& response() const { return *response_; }
  int status_code() const { return response_->status_code; }

 private:
  std::shared_ptr<const Response> response_;
};

// Asked, at least every 0.1 s, while a streamed request waits for its headers
// or for body data; true ends the wait with `Interrupted`. Called on the
// waiting thread.
using Interrupt = std::function<bool()>;

// A wait ended by the caller's Interrupt. Not a request error: nothing
// retries it.
class Interrupted : public std::runtime_error {
 public:
  Interrupted() : std::runtime_error("The request was interrupted") {}
};

// A whole response whose body is larger than MAX_DOCUMENT_BYTES; the
// transfer ends as soon as that is known. Not a request error: a larger
// answer is not asked for again.
class ResponseTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An address (or a header) that cannot be used at all. Not a request error:
// it is never retried and propagates at once.
class InvalidURL : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// An open streamed response. It exists from the arrival of the status line
// and headers until it is closed or destroyed; closing drops the connection
// without reading the rest of the body. Move-only.
class StreamResponse {
 public:
  StreamResponse(StreamResponse&&) noexcept;
  StreamResponse& operator=(StreamResponse&&) noexcept;
  ~StreamResponse();

  int status_code() const { return status_code_; }
  const std::string& reason_phrase() const { return reason_phrase_; }
  const Headers& headers() const { return headers_; }
  const Request& request() const { return request_; }

  // The next `size` raw bytes of the body (fewer only when the body ends
  // first); empty once the body has ended. No content decoding is done.
  // Throws RequestError (kind ReadTimeout after 10 s without data, Protocol
  // for a body cut short of its Content-Length, ...), or Interrupted when the
  // stream's Interrupt asks for it. `size` must be above 0.
  std::string read(std::size_t size);
  // Body bytes received so far, over all reads.
  std::int64_t bytes_read() const { return bytes_read_; }
  bool at_end() const;

  // Drops the connection; later reads return nothing. Idempotent.
  void close();
  bool is_closed() const { return transfer_ == nullptr; }

 private:
  friend class Session;
  StreamResponse(std::unique_ptr<detail::Transfer> transfer, Interrupt interrupt);

  std::unique_ptr<detail::Transfer> transfer_;
  Interrupt interrupt_;
  int status_code_ = 0;
  std::string reason_phrase_;
  Headers headers_;
  Request request_;
  std::int64_t bytes_read_ = 0;
};

// A synchronous client: the four time-outs and nothing else. Its operations
// block the calling thread.
class Session {
 public:
  explicit Session(Timeouts timeouts) : timeouts_(timeouts) {}
  const Timeouts& timeouts() const { return timeouts_; }

  // Sends one request and reads the whole response, whatever its status.
  // `json`, when present, is the body, sent as application/json. Throws
  // ResponseTooLarge for a body larger than MAX_DOCUMENT_BYTES, and a
  // time-out when the response is not complete within DOCUMENT_DEADLINE.
  Response send(const std::string& method, const std::string& url, const Headers& headers = {},
                const QueryParams& params = {}, const std::optional<Json>& json = std::nullopt);

  // Sends one GET and returns once the status line and headers have arrived;
  // the body is left for the caller to read. Asks for no content encoding.
  // `interrupt` may end the wait for the headers and every later read.
  StreamResponse stream(const std::string& url, const Headers& headers = {}, const QueryParams& params = {},
                        Interrupt interrupt = {});

  // A closed session refuses new requests. Streams already open are not affected.
  void close() { closed_ = true; }
  bool is_closed() const { return closed_; }

 private:
  Timeouts timeouts_;
  bool closed_ = false;
};

// An asynchronous request (lazy coroutine): nothing is made or sent until it
// is awaited or started. It runs on the event loop of the thread that awaits
// it; waiting suspends only the awaiting task. Destroying it before it ends
// cancels it and drops its connection.
class AsyncRequest {
 public:
  struct promise_type;
  using handle_type = std::coroutine_handle<promise_type>;

  AsyncRequest(AsyncRequest&& other) noexcept;
  AsyncRequest& operator=(AsyncRequest&& other) noexcept;
  AsyncRequest(const AsyncRequest&) = delete;
  AsyncRequest& operator=(const AsyncRequest&) = delete;
  ~AsyncRequest();

  // Awaiting from a coroutine: starts the operation and resumes the awaiting
  // coroutine with the response, or rethrows the operation's error.
  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept;
  Response await_resume();

  // Starting from plain code: runs the operation on the calling thread's event
  // loop; `on_done` is called there when it ends. Then take `result()`.
  void start(std::function<void()> on_done = {});
  bool started() const;
  bool done() const;
  // The response, or throws the operation's error. Only once `done()`.
  Response result();

 private:
  friend struct promise_type;
  explicit AsyncRequest(handle_type handle) : handle_(handle) {}
  handle_type handle_;
};

// Awaitable form of one request on an asynchronous client.
class AsyncTransfer;

// An asynchronous client, the counterpart of Session.
class AsyncSession {
 public:
  explicit AsyncSession(Timeouts timeouts) : timeouts_(timeouts) {}
  const Timeouts& timeouts() const { return timeouts_; }
  void close() { closed_ = true; }
  bool is_closed() const { return closed_; }

  // Awaitable: sends one request, reads the whole response, whatever its status.
  AsyncTransfer send(std::string method, std::string url, Headers headers = {}, QueryParams params = {},
                     std::optional<Json> json = std::nullopt);

 private:
  Timeouts timeouts_;
  bool closed_ = false;
};

class AsyncTransfer {
 public:
  AsyncTransfer(std::unique_ptr<detail::Transfer> transfer, Request request);
  AsyncTransfer(AsyncTransfer&&) noexcept;
  ~AsyncTransfer();

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting);
  Response await_resume();

 private:
  struct Pump;
  std::unique_ptr<detail::Transfer> transfer_;
  Request request_;
  Pump* pump_ = nullptr;
};

}  // namespace orvel::http

class OrvelRequestHandler {
 public:
  OrvelRequestHandler() = delete;

  static constexpr int TIMEOUT_SECONDS = 5;
  static constexpr double RETRY_DELAY_SECONDS = 0.5;
  static constexpr int RETRIES = 3;
  // Limits of the archive download, which runs its own retry around stream_get.
  static constexpr int DOWNLOAD_RETRIES = 5;
  static constexpr double DOWNLOAD_RETRY_DELAY_SECONDS = 3.0;

  // The four time-outs of every client made here.
  static orvel::http::Timeouts client_timeouts();
  static orvel::http::Session create_session();
  static orvel::http::AsyncSession create_async_session();

  // GET request with retry on connection errors and bad status codes.
  // Up to RETRIES attempts, RETRY_DELAY_SECONDS apart; a status below 400
  // (redirects included, which are not followed) is returned at once. After the
  // last failed attempt its error is thrown: HTTPStatusError ("Server returned
  // N") or another RequestError, a response still incomplete after
  // DOCUMENT_DEADLINE among them. InvalidURL and ResponseTooLarge (a body
  // larger than MAX_DOCUMENT_BYTES) are thrown at once, without retry.
  static orvel::http::Response get(const std::string& url, const orvel::http::Headers& headers = {},
                                   const orvel::http::QueryParams& params = {});
  // POST request with retry on connection errors and bad status codes.
  static orvel::http::Response post(const std::string& url,
                                    const std::optional<orvel::http::Json>& json = std::nullopt,
                                    const orvel::http::Headers& headers = {},
                                    const orvel::http::QueryParams& params = {});
  // PUT request with retry on connection errors and bad status codes.
  static orvel::http::Response put(const std::string& url,
                                   const std::optional<orvel::http::Json>& json = std::nullopt,
                                   const orvel::http::Headers& headers = {},
                                   const orvel::http::QueryParams& params = {});

  // Streaming GET request, held open for the caller's scope: the returned
  // response is open as soon as its status line and headers have arrived; the
  // caller reads the body with `read(size)` and may stop at any time (closing
  // or destroying the response drops the connection). No status test and no
  // retry: a 404 or 500 is handed over like any other answer. Headers are sent
  // as given (a "Range" field verbatim); no compressed encoding is asked for,
  // so the bytes read are the resource's own. `interrupt`, when given, is
  // asked while the stream waits (for the headers, then in every read) and
  // ends the wait with orvel::http::Interrupted.
  static orvel::http::StreamResponse stream_get(const std::string& url, const orvel::http::Headers& headers = {},
                                                const orvel::http::QueryParams& params = {},
                                                orvel::http::Interrupt interrupt = {});

  // Async GET request with retry on connection errors and bad status codes.
  static orvel::http::AsyncRequest async_get(std::string url, orvel::http::Headers headers = {},
                                             orvel::http::QueryParams params = {});
  // Async POST request with retry on connection errors and bad status codes.
  static orvel::http::AsyncRequest async_post(std::string url, std::optional<orvel::http::Json> json = std::nullopt,
                                              orvel::http::Headers headers = {},
                                              orvel::http::QueryParams params = {});
  // Async PUT request with retry on connection errors and bad status codes.
  static orvel::http::AsyncRequest async_put(std::string url, std::optional<orvel::http::Json> json = std::nullopt,
                                             orvel::http::Headers headers = {},
                                             orvel::http::QueryParams params = {});

 private:
  static orvel::http::Response send_with_retry(const std::string& method, const std::string& url,
                                               const std::optional<orvel::http::Json>& json,
                                               const orvel::http::Headers& headers,
                                               const orvel::http::QueryParams& params);
  static orvel::http::AsyncRequest async_send_with_retry(std::string method, std::string url,
                                                         std::optional<orvel::http::Json> json,
                                                         orvel::http::Headers headers,
                                                         orvel::http::QueryParams params);
};
