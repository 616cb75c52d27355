#pragma once
// A scripted release server on 127.0.0.1 and an ephemeral port, for tests.
//
//   orvel::test::LoopbackServer server;
//   server.on("/vantrel/production/versions.yaml", Reply::text("LINUX: ..."));
//   server.on("/a.zip", Reply::generated(10 << 20).with_range());
//   server.on_sequence("/b", {Reply::status(503), Reply::text("ok")});
//   ... server.origin() + "/a.zip" ...
//   server.requests_for("/a.zip")[1].header("Range") == "bytes=4194304-"
//
// Every request is logged (method, path, query, headers, body) before it is
// answered. A path with no script answers 404. The server stops in its
// destructor; stalls and slow bodies end early when it stops.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvel::test {

// One scripted answer. Build it with a factory and refine it with the
// chaining modifiers: Reply::generated(1 << 20).with_range().drop_after(4096).
struct Reply {
  enum class Framing {
    Length,          // Content-Length header
    CloseDelimited,  // no Content-Length: the body ends when the connection closes
    Chunked,         // Transfer-Encoding: chunked (a text body is gzipped when the client accepts it)
  };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "application/octet-stream";

  // Body source: `body`, or the file `body_file`, or `generated_size` bytes of
  // the pattern of `pattern_bytes` (produced on the fly, never held whole).
  std::string body;
  std::optional<std::filesystem::path> body_file;
  std::optional<std::int64_t> generated_size;

  Framing framing = Framing::Length;
  // Answer a "Range: bytes=N-" request with 206 and Content-Range (416 when N
  // is at or past the end). When false, a Range header is ignored.
  bool honour_range = false;
  // Close the connection once this many body bytes have been sent.
  std::optional<std::int64_t> drop_after_bytes;
  // Wait this long before sending the status line and headers.
  std::chrono::milliseconds delay_before_headers{0};
  // Send nothing for `stall_for` once `stall_after_bytes` body bytes are out
  // (0: right after the headers); then go on with the body.
  std::optional<std::int64_t> stall_after_bytes;
  std::chrono::milliseconds stall_for{0};
  // Slow trickle: `trickle_bytes` every `trickle_interval`.
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_interval{0};
  // Rate limit in bytes per second (0: as fast as possible): before each
  // piece the writer sleeps for the time that piece takes at this rate. Time
  // lost while the client does not read is never made up, so a client that
  // stalls gets no backlog in a burst afterwards.
  std::int64_t bytes_per_second = 0;

  // 200 (or `status`) with a text body.
  static Reply text(std::string body, int status = 200, std::string content_type = "text/plain; charset=utf-8");
  // A status with a short body naming it.
  static Reply status_only(int status);
  // A redirect to `location`.
  static Reply redirect(int status, std::string location);
  // 200 with the bytes of a file, read as they are sent.
  static Reply file(std::filesystem::path path);
  // 200 with `size` bytes of the generated pattern.
  static Reply generated(std::int64_t size);

  Reply& with_status(int code);
  Reply& with_header(std::string name, std::string value);
  Reply& with_content_type(std::string type);
  Reply& with_framing(Framing f);
  Reply& without_length() { return with_framing(Framing::CloseDelimited); }
  Reply& with_range();
  Reply& drop_after(std::int64_t bytes);
  Reply& delay_headers(std::chrono::milliseconds delay);
  Reply& stall(std::chrono::milliseconds duration, std::int64_t after_bytes = 0);
  Reply& trickle(std::size_t bytes, std::chrono::milliseconds interval);
  Reply& rate(std::int64_t bytes_per_second);
};

// The deterministic bytes of a generated body: byte i depends on i alone and
// the pattern does not repeat on any power-of-two stride, so a misplaced
// offset shows. `pattern_bytes(offset, n)` gives bytes [offset, offset + n).
std::string pattern_bytes(std::int64_t offset, std::size_t count);

// One logged request.
struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // without the "?", as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  bool has_header(const std::string& name) const;
  // The value of a header (names without regard to case); "" when absent.
  std::string header(const std::string& name) const;
};

// How the body of one answer went out.
struct Delivery {
  std::string path;
  int status = 0;
  std::int64_t planned_bytes = 0;  // body bytes the answer was to send
  std::int64_t sent_bytes = 0;     // body bytes written to the connection
  bool client_gone = false;        // the client closed the connection before the end
  bool finished = false;           // the body writer has returned
};

class LoopbackServer {
 public:
  // Plain HTTP.
  LoopbackServer();
  // Plain HTTP on a fixed port, which no other server may share; throws
  // std::runtime_error when the port is taken.
  explicit LoopbackServer(int port);
  // HTTPS with the given PEM certificate (chain) and key files.
  LoopbackServer(const std::filesystem::path& certificate_file, const std::filesystem::path& key_file);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT" (or "https://..."), no trailing slash.
  std::string origin() const;
  // origin() + path.
  std::string url(const std::string& path) const;

  // The same answer for every request to `path`.
  void on(const std::string& path, Reply reply);
  // Successive requests to `path` get successive answers; the last one repeats.
  void on_sequence(const std::string& path, std::vector<Reply> replies);
  void clear(const std::string& path);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_for(const std::string& path) const;
  std::size_t request_count(const std::string& path) const;
  std::vector<Delivery> deliveries() const;
  // Waits until every body writer started so far has returned (or `limit`
  // passes); true when they all have.
  bool wait_for_deliveries(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  void clear_log();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvel::test
