#include "support/loopback_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

namespace orvel::test {

namespace {

using Clock = std::chrono::steady_clock;

// Compares header names byte by byte without regard to ASCII case; strings of different lengths
// never match.
bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Scrambles a 64-bit value so that neighbouring block numbers give unrelated words; pattern_bytes
// calls it once for each 8-byte block of a generated body.
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Reason phrase for the status line and for status_only bodies; any code not listed gets the
// generic "Status".
const char* reason_for(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// "bytes=N-" or "bytes=N-M" (one range only); nullopt for anything else.
std::optional<std::pair<std::int64_t, std::optional<std::int64_t>>> parse_range(const std::string& value) {
  const std::string prefix = "bytes=";
  // A list of ranges such as "bytes=0-1,5-6" is refused here, so handle ignores the header and
  // sends the whole body with the scripted status.
  if (value.rfind(prefix, 0) != 0 || value.find(',') != std::string::npos) return std::nullopt;
  const std::string spec = value.substr(prefix.size());
  const auto dash = spec.find('-');
  // dash == 0 refuses a suffix range such as "bytes=-500" in the same way.
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  // std::stoll throws on text that does not start with a number, e.g. "bytes=x-" or "bytes=5-y";
  // the catch turns that into nullopt.
  try {
    const std::int64_t first = std::stoll(spec.substr(0, dash));
    const std::string last = spec.substr(dash + 1);
    if (last.empty()) return std::make_pair(first, std::optional<std::int64_t>());
    return std::make_pair(first, std::optional<std::int64_t>(std::stoll(last)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The scripted replies of one path and the index of the next one to send; handle clamps the index
// to the last reply, so once the sequence runs out the last reply repeats.
struct Script {
  std::vector<Reply> replies;
  std::size_t next = 0;
};

}  // namespace

// ---------------------------------------------------------------- Reply

Reply Reply::text(std::string body, int status, std::string content_type) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  return reply;
}

Reply Reply::status_only(int status) {
  // e.g. status_only(404) answers 404 with the text body "404 Not Found".
  return text(std::to_string(status) + " " + reason_for(status), status);
}

Reply Reply::redirect(int status, std::string location) {
  // Built on status_only, so a redirect also carries the short text body naming its status.
  Reply reply = status_only(status);
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

Reply Reply::file(std::filesystem::path path) {
  Reply reply;
  // Status 200 and octet-stream come from the defaults; the file is sized and opened only when a
  // request is answered, so it may be written after the script is set.
  reply.body_file = std::move(path);
  return reply;
}

Reply Reply::generated(std::int64_t size) {
  Reply reply;
  reply.generated_size = size;
  return reply;
}

// Each modifier returns *this so calls chain on the temporary that a factory returns.
Reply& Reply::with_status(int code) {
  status = code;
  return *this;
}
Reply& Reply::with_header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}
Reply& Reply::with_content_type(std::string type) {
  content_type = std::move(type);
  return *this;
}
Reply& Reply::with_framing(Framing f) {
  framing = f;
  return *this;
}
Reply& Reply::with_range() {
  honour_range = true;
  return *this;
}
Reply& Reply::drop_after(std::int64_t bytes) {
  drop_after_bytes = bytes;
  return *this;
}
Reply& Reply::delay_headers(std::chrono::milliseconds delay) {
  delay_before_headers = delay;
  return *this;
}
Reply& Reply::stall(std::chrono::milliseconds duration, std::int64_t after_bytes) {
  stall_for = duration;
  stall_after_bytes = after_bytes;
  return *this;
}
Reply& Reply::trickle(std::size_t bytes, std::chrono::milliseconds interval) {
  trickle_bytes = bytes;
  trickle_interval = interval;
  return *this;
}
Reply& Reply::rate(std::int64_t value) {
  bytes_per_second = value;
  return *this;
}

// Each 8-byte-aligned block b of the resource is the word mix(b) laid out low byte first, so byte
// p is byte p mod 8 of mix(p / 8) and depends on p alone. Example: offset 13, count 5 takes bytes
// 5 to 7 of mix(1), then bytes 0 and 1 of mix(2).
std::string pattern_bytes(std::int64_t offset, std::size_t count) {
  std::string bytes(count, '\0');
  std::uint64_t position = static_cast<std::uint64_t>(offset);
  std::size_t written = 0;
  while (written < count) {
    const std::uint64_t word = mix(position >> 3);
    const unsigned shift = static_cast<unsigned>(position & 7u);
    // A step stops at the end of the current block or of the request, whichever comes first.
    const std::size_t take = std::min<std::size_t>(8 - shift, count - written);
    for (std::size_t i = 0; i < take; ++i) {
      bytes[written + i] = static_cast<char>((word >> ((shift + i) * 8)) & 0xFFu);
    }
    written += take;
    position += take;
  }
  return bytes;
}

// ---------------------------------------------------------------- RecordedRequest

bool RecordedRequest::has_header(const std::string& name) const {
  // Repeated headers are all kept; header() below gives the value of the first one that matches.
  return std::any_of(headers.begin(), headers.end(), [&](const auto& field) { return same_name(field.first, name); });
}

std::string RecordedRequest::header(const std::string& name) const {
  for (const auto& [field, value] : headers) {
    if (same_name(field, name)) return value;
  }
  return {};
}

// ---------------------------------------------------------------- the server

struct LoopbackServer::Impl {
  // Held as the base httplib::Server so the HTTPS constructor can place an SSLServer here.
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  std::string scheme;
  // Raised by the destructor before the library is stopped; pause polls it so stalled or slowed
  // bodies end instead of holding up the join.
  std::atomic<bool> stopping{false};

  // Guards scripts, log and deliveries, which listener threads and the test thread share; mutable
  // so the const queries can lock it.
  mutable std::mutex mutex;
  mutable std::condition_variable delivery_changed;
  std::map<std::string, Script> scripts;
  std::vector<RecordedRequest> log;
  // Shared with each BodyWriter, so deliveries() copies and wait_for_deliveries checks the very
  // records the writers update.
  std::vector<std::shared_ptr<Delivery>> deliveries;

  // Sleeps for `duration` unless the server stops first; false when it stops.
  bool pause(std::chrono::nanoseconds duration) const {
    const auto deadline = Clock::now() + duration;
    while (Clock::now() < deadline) {
      if (stopping) return false;
      // Sleeps in steps of at most 10 ms, so a stop is seen within about that time; a 2 s stall
      // checks `stopping` about 200 times.
      std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(deadline - Clock::now(), std::chrono::milliseconds(10)));
    }
    return !stopping;
  }

  // sent_bytes is overwritten, while client_gone and finished only go from false to true, so the
  // release callback that runs last cannot clear a client_gone set by a failed write. Waiters are
  // notified after the lock is dropped.
  void update_delivery(Delivery& delivery, std::int64_t sent, bool client_gone, bool finished) {
    {
      std::lock_guard lock(mutex);
      delivery.sent_bytes = sent;
      delivery.client_gone = delivery.client_gone || client_gone;
      delivery.finished = delivery.finished || finished;
    }
    delivery_changed.notify_all();
  }

  void handle(const httplib::Request& request, httplib::Response& response);
};

namespace {

// The state of one body as it goes out.
struct BodyWriter {
  LoopbackServer::Impl* server = nullptr;
  Reply reply;
  std::int64_t first = 0;   // offset of the first byte sent within the resource
  std::int64_t length = 0;  // bytes to send
  std::shared_ptr<Delivery> delivery;
  std::ifstream file;
  // Set once the stall has run, so it runs only once although later offsets are still past
  // stall_after_bytes.
  bool stalled = false;
  std::int64_t sent = 0;

  // Writes the next piece at body offset `offset`; false ends the connection.
  bool write_piece(std::int64_t offset, httplib::DataSink& sink) {
    // The piece before was cut to end exactly at the drop point, e.g. drop_after 4096 on a
    // 10000-byte body sends one 4096-byte piece, then this call ends the connection.
    if (reply.drop_after_bytes && offset >= *reply.drop_after_bytes) return stop(false);
    // With after_bytes 0 the stall runs on the first call, before any body byte is written.
    if (reply.stall_after_bytes && !stalled && offset >= *reply.stall_after_bytes) {
      stalled = true;
      if (!server->pause(reply.stall_for)) return stop(false);
    }
    // Pieces are at most 64 KiB and are cut further at the trickle size, at the drop point and at
    // a stall point not yet reached, so each of those events falls on an exact byte boundary.
    std::int64_t piece = std::min<std::int64_t>(length - offset, 64 * 1024);
    if (reply.trickle_bytes > 0) piece = std::min<std::int64_t>(piece, static_cast<std::int64_t>(reply.trickle_bytes));
    if (reply.drop_after_bytes) piece = std::min(piece, *reply.drop_after_bytes - offset);
    if (reply.stall_after_bytes && !stalled) piece = std::min(piece, *reply.stall_after_bytes - offset);
    // Nothing left to send: the body is complete and returning true lets the library end the
    // response normally.
    if (piece <= 0) return stop(true);

    if (reply.trickle_bytes > 0 && !server->pause(reply.trickle_interval)) return stop(false);
    if (reply.bytes_per_second > 0) {
      // The sleep is the piece's time at the set rate: 65536 bytes at 32768 bytes per second waits
      // 2 s before the piece is written.
      const auto piece_time = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(static_cast<double>(piece) / static_cast<double>(reply.bytes_per_second)));
      if (!server->pause(piece_time)) return stop(false);
    }

    // `offset` counts from the start of the body being sent, `at` from the start of the resource:
    // for a range from byte 4, body offset 0 reads resource byte 4, which keeps generated and file
    // bytes in place.
    const std::int64_t at = first + offset;
    std::string bytes;
    if (reply.generated_size) {
      bytes = pattern_bytes(at, static_cast<std::size_t>(piece));
    } else if (reply.body_file) {
      bytes.resize(static_cast<std::size_t>(piece));
      file.seekg(at);
      file.read(bytes.data(), piece);
      // A short read ends the connection rather than sending fewer bytes than announced.
      if (file.gcount() != piece) return stop(false);
    } else {
      bytes = reply.body.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(piece));
    }
    // A failed write means the client closed the connection, so the delivery is marked both gone
    // and finished.
    if (!sink.write(bytes.data(), bytes.size())) {
      server->update_delivery(*delivery, sent, true, true);
      return false;
    }
    sent += piece;
    const bool complete = offset + piece >= length;
    server->update_delivery(*delivery, sent, false, complete);
    // A chunked body needs sink.done() to write its closing chunk.
    if (complete && reply.framing == Reply::Framing::Chunked) sink.done();
    // A body without a length ends when the connection does: close it now
    // (the library would keep it open for the next request).
    if (complete && reply.framing == Reply::Framing::CloseDelimited) return false;
    return true;
  }

  // Marks the delivery finished with the bytes sent so far; `keep` true lets the library end the
  // response normally, false drops the connection.
  bool stop(bool keep) {
    server->update_delivery(*delivery, sent, false, true);
    return keep;
  }
};

}  // namespace

void LoopbackServer::Impl::handle(const httplib::Request& request, httplib::Response& response) {
  // The answers here are exactly the scripted ones: the library's own Range
  // handling is switched off by forgetting the ranges it parsed.
  const_cast<httplib::Request&>(request).ranges.clear();

  RecordedRequest record;
  record.method = request.method;
  record.path = request.path;
  // request.path already lacks the query; the query is cut from the raw target after the first
  // '?'.
  if (const auto mark = request.target.find('?'); mark != std::string::npos) record.query = request.target.substr(mark + 1);
  for (const auto& [name, value] : request.headers) {
    // The library adds these two itself; they were not sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    record.headers.emplace_back(name, value);
  }
  record.body = request.body;

  std::optional<Reply> scripted;
  {
    // Logging and picking share one lock, so concurrent requests to one path take successive
    // replies in order and each is logged before it is answered.
    std::lock_guard lock(mutex);
    log.push_back(record);
    if (auto found = scripts.find(request.path); found != scripts.end() && !found->second.replies.empty()) {
      Script& script = found->second;
      scripted = script.replies[std::min(script.next, script.replies.size() - 1)];
      ++script.next;
    }
  }
  // A path with no script, or with an empty reply list, gets a 404 with its short text body.
  Reply reply = scripted ? *scripted : Reply::status_only(404);

  // A delay cut short by the server stopping answers 503 with no body instead of the scripted
  // reply.
  if (reply.delay_before_headers.count() > 0 && !pause(reply.delay_before_headers)) {
    response.status = 503;
    return;
  }

  // Shared because the provider and release lambdas each hold a copy; the writer, its file stream
  // and its counters live until the library drops both.
  auto writer = std::make_shared<BodyWriter>();
  writer->server = this;
  std::int64_t size = 0;
  if (reply.generated_size) {
    size = *reply.generated_size;
  } else if (reply.body_file) {
    // std::filesystem::file_size throws when the file is missing or unreadable.
    size = static_cast<std::int64_t>(std::filesystem::file_size(*reply.body_file));
    writer->file.open(*reply.body_file, std::ios::binary);
  } else {
    size = static_cast<std::int64_t>(reply.body.size());
  }

  int status = reply.status;
  std::int64_t first = 0;
  std::int64_t length = size;
  // A range applies only to a 200 answer with honour_range; any other status keeps the full body
  // and ignores Range.
  if (reply.honour_range && status == 200 && request.has_header("Range")) {
    if (const auto range = parse_range(request.get_header_value("Range"))) {
      if (range->first >= size) {
        status = 416;
        length = 0;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
      } else {
        first = range->first;
        // With a 10-byte body, "bytes=4-" and "bytes=4-100" both give last 9, length 6, status 206
        // and "bytes 4-9/10".
        const std::int64_t last = std::min(range->second.value_or(size - 1), size - 1);
        length = last - first + 1;
        status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                 std::to_string(size));
      }
    }
  }
  response.status = status;
  response.reason = reason_for(status);
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);

  writer->first = first;
  writer->length = length;
  // Registered before any byte goes out, so wait_for_deliveries covers it; an empty body is
  // finished from the start because no writer ever runs for it.
  writer->delivery = std::make_shared<Delivery>();
  writer->delivery->path = request.path;
  writer->delivery->status = status;
  writer->delivery->planned_bytes = length;
  writer->delivery->finished = length == 0;
  {
    std::lock_guard lock(mutex);
    deliveries.push_back(writer->delivery);
  }
  // Moved only after its status, headers and framing have been read above.
  writer->reply = std::move(reply);

  const std::string content_type = writer->reply.content_type;
  // Called when the library is done with the body, however it ended.
  const auto released = [writer](bool) { writer->server->update_delivery(*writer->delivery, writer->sent, false, true); };
  if (length == 0) {
    // The library writes "Content-Length: 0" for an empty body.
    response.set_content("", content_type);
    return;
  }
  switch (writer->reply.framing) {
    // The library sends Content-Length and asks for pieces at growing offsets until `length` bytes
    // are out or write_piece returns false.
    case Reply::Framing::Length:
      response.set_content_provider(
          static_cast<std::size_t>(length), content_type,
          [writer](std::size_t offset, std::size_t, httplib::DataSink& sink) {
            return writer->write_piece(static_cast<std::int64_t>(offset), sink);
          },
          released);
      break;
    // No length is announced and the connection is marked to close; write_piece returns false
    // after the last piece to end the body.
    case Reply::Framing::CloseDelimited:
      response.set_header("Connection", "close");
      response.set_content_provider(content_type, [writer](std::size_t offset, httplib::DataSink& sink) {
        return writer->write_piece(static_cast<std::int64_t>(offset), sink);
      }, released);
      break;
    // The library frames each write as a chunk; write_piece calls sink.done() after the last one.
    case Reply::Framing::Chunked:
      response.set_chunked_content_provider(content_type, [writer](std::size_t offset, httplib::DataSink& sink) {
        return writer->write_piece(static_cast<std::int64_t>(offset), sink);
      }, released);
      break;
  }
}

namespace {
// `port` 0: an ephemeral port.
void start(LoopbackServer::Impl& impl, int port = 0) {
  httplib::Server& server = *impl.server;
  const auto handler = [&impl](const httplib::Request& request, httplib::Response& response) {
    impl.handle(request, response);
  };
  // The ".*" pattern routes every path of each of these methods to handle; other methods are not
  // routed.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Delete(".*", handler);
  server.Patch(".*", handler);
  if (port == 0) {
    // bind_to_any_port returns the port it bound, or a value of zero or below on failure.
    impl.port = server.bind_to_any_port("127.0.0.1");
    if (impl.port <= 0) throw std::runtime_error("The loopback server could not bind to 127.0.0.1");
  } else {
    // A fixed port is held alone: without the library's SO_REUSEPORT a second
    // server cannot bind it beside this one and share its connections.
    server.set_socket_options([](socket_t sock) {
      int yes = 1;
      ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (!server.bind_to_port("127.0.0.1", port)) {
      throw std::runtime_error("The loopback server could not bind to 127.0.0.1:" + std::to_string(port));
    }
    impl.port = port;
  }
  // The socket listens from here on: connections wait in its queue until the loop accepts them.
  impl.thread = std::thread([&server] { server.listen_after_bind(); });
  // Until the loop runs, stop() would not reach it.
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
}  // namespace

// Plain HTTP on an ephemeral port; start throws when the bind fails, so the constructor does too.
LoopbackServer::LoopbackServer() : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::Server>();
  impl_->scheme = "http";
  start(*impl_);
}

LoopbackServer::LoopbackServer(int port) : impl_(std::make_unique<Impl>()) {
  impl_->server = std::make_unique<httplib::Server>();
  impl_->scheme = "http";
  start(*impl_, port);
}

LoopbackServer::LoopbackServer(const std::filesystem::path& certificate_file, const std::filesystem::path& key_file)
    : impl_(std::make_unique<Impl>()) {
  auto server = std::make_unique<httplib::SSLServer>(certificate_file.c_str(), key_file.c_str());
  // is_valid is false when the certificate or key cannot be loaded; the constructor throws before
  // anything is bound.
  if (!server->is_valid()) throw std::runtime_error("The test HTTPS server could not load its certificate");
  impl_->server = std::move(server);
  impl_->scheme = "https";
  start(*impl_);
}

LoopbackServer::~LoopbackServer() {
  // Order matters: raising `stopping` first ends the pauses in handler threads, stop() then makes
  // listen return, and only then can the thread be joined.
  impl_->stopping = true;
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::origin() const { return impl_->scheme + "://127.0.0.1:" + std::to_string(port()); }

std::string LoopbackServer::url(const std::string& path) const { return origin() + path; }

// One reply is a one-element sequence, which then repeats for every request.
void LoopbackServer::on(const std::string& path, Reply reply) { on_sequence(path, {std::move(reply)}); }

void LoopbackServer::on_sequence(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mutex);
  // Replacing a script resets its index to 0, so a new sequence starts from its first reply.
  impl_->scripts[path] = Script{std::move(replies), 0};
}

void LoopbackServer::clear(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  // Afterwards the path answers 404 again.
  impl_->scripts.erase(path);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // A copy taken under the lock, so the test reads it while requests keep arriving.
  return impl_->log;
}

std::vector<RecordedRequest> LoopbackServer::requests_for(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> matching;
  for (const auto& request : impl_->log) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

std::size_t LoopbackServer::request_count(const std::string& path) const { return requests_for(path).size(); }

std::vector<Delivery> LoopbackServer::deliveries() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Delivery> copies;
  // Snapshots: progress made after this call does not show in the returned copies.
  for (const auto& delivery : impl_->deliveries) copies.push_back(*delivery);
  return copies;
}

bool LoopbackServer::wait_for_deliveries(std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // The predicate is checked at once and after each notify; with no deliveries recorded it is true
  // immediately.
  return impl_->delivery_changed.wait_for(lock, limit, [this] {
    return std::all_of(impl_->deliveries.begin(), impl_->deliveries.end(),
                       [](const auto& delivery) { return delivery->finished; });
  });
}

void LoopbackServer::clear_log() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
  // Dropping the deliveries too means wait_for_deliveries ignores bodies started before; a writer
  // still running keeps updating its own record, which is no longer listed.
  impl_->deliveries.clear();
}

}  // namespace orvel::test
