// The request handler against the loopback release server: attempts and
// pauses, status errors, redirects, addresses, headers, body decoding, the
// bound on documents, streamed bodies, certificate checks and the
// asynchronous operations.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include "orvel/config/config.h"
#include "orvel/utilities/requests.h"
#include "support/loopback_server.h"
#include "support/release_server.h"
#include "support/test_environment.h"

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer keeps freed blocks in a quarantine of 256 MiB by
// default, which would count as growth in the memory ceiling below; a small
// quarantine keeps that test about our buffers.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8"; }
#endif
using orvel::http::AsyncRequest;
using orvel::http::ErrorKind;
using orvel::http::Headers;
using orvel::http::HTTPStatusError;
using orvel::http::InvalidURL;
using orvel::http::Json;
using orvel::http::RequestError;
using orvel::http::Response;
using orvel::test::LoopbackServer;
using orvel::test::Reply;

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock so that changes to the wall clock cannot push elapsed times outside
// the bounds the tests check.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A port on 127.0.0.1 where nothing listens: bound once, then released.
int refused_port() {
  // Binding to port 0 lets the kernel choose a free loopback port; getsockname reads the chosen
  // number back and closing the socket leaves that port with no listener, so connections there are
  // refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Runs an asynchronous request to its end on this thread's event loop.
Response run(AsyncRequest& request) {
  // done() is checked before exec because the request may already have finished inside start; a
  // quit issued before exec would not end a later exec.
  QEventLoop loop;
  request.start([&loop] { loop.quit(); });
  if (!request.done()) loop.exec();
  // result() hands back the response or, as the failure tests rely on, rethrows the request's own
  // error such as InvalidURL or a RequestError.
  return request.result();
}

// The failure of a call, or nullopt when it succeeded.
template <class Call>
std::exception_ptr failure_of(Call call) {
  try {
    call();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Each test gets a fresh loopback server, so handlers and request logs never carry over between
// tests.
class Requests : public ::testing::Test {
 protected:
  LoopbackServer server;
};

// ------------------------------------------------------------ attempts

struct AttemptCase {
  const char* name;
  std::vector<Reply> replies;
  int status;             // expected status of the response, or 0 when it fails
  const char* error;      // expected message when it fails
  ErrorKind kind;         // expected kind when it fails
  std::size_t requests;   // requests that reach the server
  double pauses;          // pauses of 0.5 s expected in between
};

// Traced: "503 then 200" gets 503, pauses 0.5 s, then 200, for 2 requests and 1 pause. A 399 is
// returned at once. A lone 400 is served on every attempt, giving three requests, two pauses and a
// status error, so client errors are retried too. In the last case the final attempt's kind,
// Protocol, is what is raised.
std::vector<AttemptCase> attempt_cases() {
  return {
      {"503 then 200", {Reply::status_only(503), Reply::text("ok")}, 200, "", ErrorKind::Status, 2, 1},
      {"399 is a success", {Reply::status_only(399)}, 399, "", ErrorKind::Status, 1, 0},
      {"400 three times", {Reply::status_only(400)}, 0, "Server returned 400", ErrorKind::Status, 3, 2},
      {"cut twice then 404",
       {Reply::text("partial").drop_after(0), Reply::text("partial").drop_after(0), Reply::status_only(404)},
       0, "Server returned 404", ErrorKind::Status, 3, 2},
      {"500 twice then cut",
       {Reply::status_only(500), Reply::status_only(500), Reply::text("partial").drop_after(2)},
       0, nullptr, ErrorKind::Protocol, 3, 2},
  };
}

TEST_F(Requests, AttemptsPausesAndTheFinalError) {
  for (auto& test : attempt_cases()) {
    SCOPED_TRACE(test.name);
    // The path includes the number of requests made so far, so each case has its own path and its
    // counts never mix with earlier cases.
    const std::string path = std::string("/attempts/") + std::to_string(server.requests().size());
    server.on_sequence(path, test.replies);

    const auto start = Clock::now();
    std::optional<Response> response;
    const auto error = failure_of([&] { response = OrvelRequestHandler::get(server.url(path)); });
    const double elapsed = seconds_since(start);

    EXPECT_EQ(server.request_count(path), test.requests);
    // Each pause is 0.5 s; 0.4 s of slack covers the loopback round trips on a busy machine.
    EXPECT_GE(elapsed, 0.5 * test.pauses);
    EXPECT_LT(elapsed, 0.5 * test.pauses + 0.4);
    if (test.status) {
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status_code, test.status);
      continue;
    }
    ASSERT_TRUE(error);
    try {
      std::rethrow_exception(error);
    } catch (const RequestError& failure) {
      EXPECT_EQ(failure.kind(), test.kind);
      if (test.error) {
        EXPECT_STREQ(failure.what(), test.error);
      }
      // A status error carries the final response, whose recorded request URL is the one asked
      // for.
      if (const auto* status = dynamic_cast<const HTTPStatusError*>(&failure)) {
        EXPECT_EQ(status->response().status_code, status->status_code());
        EXPECT_EQ(status->response().request.url, server.url(path));
      }
    }
  }
}

TEST_F(Requests, RedirectIsReturnedAndNotFollowed) {
  // A 302 is handed back with its Location header; the target is registered only to prove it is
  // never fetched.
  server.on("/moved", Reply::redirect(302, server.url("/target")));
  server.on("/target", Reply::text("should not be fetched"));
  const Response response = OrvelRequestHandler::get(server.url("/moved"));
  EXPECT_EQ(response.status_code, 302);
  EXPECT_EQ(response.headers.get("location"), server.url("/target"));
  EXPECT_EQ(server.request_count("/moved"), 1u);
  EXPECT_EQ(server.request_count("/target"), 0u);
}

TEST(RequestsWithoutServer, RefusedPortIsTriedThreeTimes) {
  const std::string url = "http://127.0.0.1:" + std::to_string(refused_port()) + "/versions.yaml";
  const auto start = Clock::now();
  try {
    OrvelRequestHandler::get(url);
    FAIL() << "a refused connection succeeded";
  } catch (const RequestError& error) {
    // A refused connection is reported as Connect, and it is retried like any other failed
    // attempt.
    EXPECT_EQ(error.kind(), ErrorKind::Connect) << error.what();
  }
  // Three attempts are two pauses.
  const double elapsed = seconds_since(start);
  // Three attempts mean two pauses of 0.5 s, giving the 1.0 s floor; the ceiling allows 0.45 s for
  // the attempts themselves.
  EXPECT_GE(elapsed, 1.0);
  EXPECT_LT(elapsed, 1.45);
}

TEST_F(Requests, AddressesThatCannotBeUsedSendNothing) {
  const std::string origin = server.origin();
  const std::string authority = origin.substr(std::string("http://").size());
  struct Case {
    std::string url;
    bool family;  // a request error (retried) rather than InvalidURL (raised at once)
  };
  // Addresses that cannot be parsed raise InvalidURL at once. Parseable addresses with no scheme
  // or an unsupported one become RequestErrors of kind UnsupportedProtocol, which still go through
  // the full retry rule and so take at least two pauses.
  const std::vector<Case> cases = {
      {origin + "/has space", false},
      {origin + "/tab\there", false},
      {"http://[::1/versions.yaml", false},
      {authority + "/versions.yaml", true},  // no scheme: not guessed
      {"/vantrel/production/versions.yaml", true},
      {"ftp://127.0.0.1/versions.yaml", true},
      {"file:///etc/passwd", true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.url);
    const auto start = Clock::now();
    const auto error = failure_of([&] { OrvelRequestHandler::get(test.url); });
    const double elapsed = seconds_since(start);
    ASSERT_TRUE(error);
    try {
      std::rethrow_exception(error);
    } catch (const RequestError& failure) {
      EXPECT_TRUE(test.family);
      EXPECT_EQ(failure.kind(), ErrorKind::UnsupportedProtocol);
      EXPECT_GE(elapsed, 1.0);
    } catch (const InvalidURL&) {
      EXPECT_FALSE(test.family);
      EXPECT_LT(elapsed, 0.3);
    }
  }
  // Neither kind of address ever reaches the loopback server.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Requests, StallAfterHeadersFailsTheAttemptAfterTheReadTimeout) {
  // The first reply sends its headers and then stalls for 20 s; the read time-out ends that
  // attempt and the retry gets the second reply. That is 10 s of time-out plus one 0.5 s pause,
  // hence the bounds of 10.5 and 12 s.
  server.on_sequence("/slow", {Reply::text("late").stall(20s), Reply::text("on time")});
  const auto start = Clock::now();
  const Response response = OrvelRequestHandler::get(server.url("/slow"));
  const double elapsed = seconds_since(start);
  EXPECT_EQ(response.text(), "on time");
  EXPECT_EQ(server.request_count("/slow"), 2u);
  EXPECT_GE(elapsed, 10.5);
  EXPECT_LT(elapsed, 12.0);
}

// ------------------------------------------------------------ what is sent

TEST_F(Requests, DefaultHeadersCallerHeadersAndQueryParameters) {
  server.on("/doc", Reply::text("x"));

  OrvelRequestHandler::get(server.url("/doc?q=0"));
  const auto plain = server.requests_for("/doc").back();
  std::vector<std::string> names;
  for (const auto& [name, value] : plain.headers) names.push_back(name);
  std::sort(names.begin(), names.end());
  // A plain request sends exactly these five headers and no others.
  EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Accept-Encoding", "Connection", "Host", "User-Agent"}));
  EXPECT_EQ(plain.header("Accept"), "*/*");
  EXPECT_EQ(plain.header("Accept-Encoding"), "gzip, deflate");
  EXPECT_EQ(plain.header("Connection"), "keep-alive");
  EXPECT_EQ(plain.query, "q=0");

  // Caller headers replace defaults by name with case ignored, so "accept" overrides Accept
  // instead of adding a second one. Parameters are appended after the existing query and
  // percent-encoded: a space becomes %20 and & becomes %26.
  const Response response = OrvelRequestHandler::get(server.url("/doc?q=0"), Headers{{"accept", "text/markdown"}, {"X-Trace", "7"}},
                                                     {{"a", "1 2"}, {"b", "&"}});
  const auto custom = server.requests_for("/doc").back();
  EXPECT_EQ(custom.header("Accept"), "text/markdown");
  EXPECT_EQ(custom.header("X-Trace"), "7");
  EXPECT_EQ(custom.query, "q=0&a=1%202&b=%26");
  // The response records the final URL, with the encoded parameters, and the merged headers that
  // were actually sent.
  EXPECT_EQ(response.request.url, server.url("/doc?q=0&a=1%202&b=%26"));
  EXPECT_EQ(response.request.headers.get("Accept"), "text/markdown");
}

TEST_F(Requests, HeaderThatCouldAddLinesIsRefused) {
  server.on("/doc", Reply::text("x"));
  // A CR LF in a value or a space in a name is refused as InvalidURL before anything is sent, so
  // no extra header line can reach the server.
  EXPECT_THROW(OrvelRequestHandler::get(server.url("/doc"), Headers{{"X-A", "1\r\nX-Injected: 1"}}), InvalidURL);
  EXPECT_THROW(OrvelRequestHandler::get(server.url("/doc"), Headers{{"X A", "1"}}), InvalidURL);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Requests, PostAndPutSendTheirJsonBody) {
  server.on("/api", Reply::text("{}", 201, "application/json"));
  // The document holds a non-ASCII string and is compared after parsing, so key order and escaping
  // on the wire do not matter.
  const Json document = Json::parse(R"({"b": 1, "a": ["é"]})");
  struct Case {
    const char* method;
    bool asynchronous;
    std::optional<Json> json;
  };
  const std::vector<Case> cases = {
      {"POST", false, document}, {"PUT", false, document}, {"POST", false, std::nullopt},
      {"PUT", false, std::nullopt}, {"POST", true, document}, {"PUT", true, std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::string(test.method) + (test.asynchronous ? " async" : "") + (test.json ? " json" : " none"));
    const bool post = std::string(test.method) == "POST";
    Response response;
    if (test.asynchronous) {
      AsyncRequest request = post ? OrvelRequestHandler::async_post(server.url("/api"), test.json)
                                  : OrvelRequestHandler::async_put(server.url("/api"), test.json);
      response = run(request);
    } else {
      response = post ? OrvelRequestHandler::post(server.url("/api"), test.json)
                      : OrvelRequestHandler::put(server.url("/api"), test.json);
    }
    EXPECT_EQ(response.status_code, 201);
    const auto sent = server.requests_for("/api").back();
    EXPECT_EQ(sent.method, test.method);
    if (test.json) {
      EXPECT_EQ(Json::parse(sent.body), document);
      EXPECT_EQ(sent.header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(sent.body, "");
      // Without a JSON value nothing is sent in the body and no Content-Type header is added.
      EXPECT_FALSE(sent.has_header("Content-Type"));
    }
  }
}

// ------------------------------------------------------------ what is received

TEST_F(Requests, BodyTextIsDecodedByTheDeclaredCharset) {
  struct Case {
    const char* content_type;
    std::string bytes;
    std::string text;
  };
  // Cases: a declared charset is used for decoding, and a quoted charset name is accepted. With no
  // charset, or an unknown one, the text is read as UTF-8. Invalid UTF-8 bytes are replaced, and a
  // character cut off at the end of the body leaves a mark instead of vanishing.
  const std::vector<Case> cases = {
      {"text/markdown; charset=ISO-8859-1", "caf\xe9", "caf\xc3\xa9"},
      {"text/plain; charset=\"windows-1252\"", "\x80", "\xe2\x82\xac"},
      {"text/markdown", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"text/plain; charset=x-no-such-charset", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"text/plain; charset=utf-8", "a\xff" "b", "a\xef\xbf\xbd" "b"},
      // A body that ends inside a character keeps a mark of the lost bytes.
      {"text/plain; charset=utf-8", "caf\xc3", "caf\xef\xbf\xbd"},
      {"text/markdown", "caf\xc3", "caf\xef\xbf\xbd"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.content_type);
    server.on("/licence.md", Reply::text(test.bytes, 200, test.content_type));
    const Response response = OrvelRequestHandler::get(server.url("/licence.md"));
    // content keeps the raw bytes as received; only text() applies the charset.
    EXPECT_EQ(response.content, test.bytes);
    EXPECT_EQ(response.text(), test.text);
  }
}

TEST_F(Requests, CompressedDocumentIsDecodedButStreamsAskForNoEncoding) {
  // 20000 identical bytes compress well; the document request accepts gzip, so the body arrives
  // compressed but text() returns it decoded while the header still says gzip.
  const std::string text(20000, 'v');
  server.on("/versions.yaml", Reply::text(text).with_framing(Reply::Framing::Chunked));
  const Response response = OrvelRequestHandler::get(server.url("/versions.yaml"));
  EXPECT_EQ(response.headers.get("Content-Encoding"), "gzip");
  EXPECT_EQ(response.text(), text);

  auto stream = OrvelRequestHandler::stream_get(server.url("/versions.yaml"));
  // A stream asks for identity encoding, so read returns the body bytes exactly as the server
  // stores them, without any decoding.
  EXPECT_EQ(server.requests_for("/versions.yaml").back().header("Accept-Encoding"), "identity");
  EXPECT_EQ(stream.headers().get("Content-Encoding", "none"), "none");
  EXPECT_EQ(stream.read(1 << 20), text);
}

// ------------------------------------------------------------ bounded documents

// Peak resident memory of this process, in KiB (Linux).
std::int64_t peak_resident_kib() {
  // VmHWM is the peak resident size in kB; stoll skips the spaces after the label. The function
  // returns -1 when the line is missing, which makes the callers' ASSERT_GT fail.
  const std::string status = orvel::test::read_file("/proc/self/status");
  const auto at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::stoll(status.substr(at + 6));
}

// A document is a few kilobytes: an answer past the bound fails at once,
// whether it announces its size or not, and however it is framed, paced or
// compressed; it is cut off while it arrives and never asked for again.
TEST_F(Requests, DocumentsPastTheBoundAreCutOffWhileTheyArrive) {
  // 300 MiB, far past the document bound, so buffering any such answer whole would show in the
  // memory check.
  const std::int64_t huge = std::int64_t{300} << 20;
  const std::int64_t bound = orvel::http::MAX_DOCUMENT_BYTES;
  const struct {
    const char* name;
    Reply reply;
  } cases[] = {
      {"announced by Content-Length", Reply::generated(huge)},
      {"close-delimited", Reply::generated(huge).without_length()},
      {"chunked", Reply::generated(huge).with_framing(Reply::Framing::Chunked)},
      {"chunked and paced", Reply::generated(huge).with_framing(Reply::Framing::Chunked).rate(std::int64_t{16} << 20)},
      {"one byte too many", Reply::generated(bound + 1).without_length()},
      // Small on the wire, past the bound once unpacked.
      {"gzip", Reply::text(std::string(static_cast<std::size_t>(bound) + 4096, 'v'))
                   .with_framing(Reply::Framing::Chunked)},
  };
  const std::int64_t before = peak_resident_kib();
  ASSERT_GT(before, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.clear_log();
    server.on("/versions.yaml", c.reply);
    const auto start = Clock::now();
    const auto failure = failure_of([&] { OrvelRequestHandler::get(server.url("/versions.yaml")); });
    EXPECT_LT(seconds_since(start), 5.0);
    ASSERT_TRUE(failure);
    try {
      std::rethrow_exception(failure);
    } catch (const orvel::http::ResponseTooLarge& error) {
      // 4194304 bytes is 4 × 1048576, so the error names a bound of 4 MiB.
      EXPECT_NE(std::string(error.what()).find("larger than 4194304 bytes"), std::string::npos) << error.what();
    } catch (const std::exception& error) {
      ADD_FAILURE() << "unexpected failure: " << error.what();
    }
    EXPECT_EQ(server.request_count("/versions.yaml"), 1u);
    ASSERT_TRUE(server.wait_for_deliveries());
    const auto delivery = server.deliveries().back();
    // Only the huge replies check that the client hung up; the one-byte-over and gzip replies are
    // small enough to finish sending first.
    if (delivery.planned_bytes == huge) {
      EXPECT_TRUE(delivery.client_gone);
    }
    // The client must stop reading within 16 MiB past the bound, which covers kernel buffers and
    // one paced burst.
    EXPECT_LT(delivery.sent_bytes, bound + (std::int64_t{16} << 20));
  }
  // Growth of the peak across all six cases stays under 48 MiB, so no answer was held whole in
  // memory.
  EXPECT_LT(peak_resident_kib() - before, 48 * 1024) << "KiB of growth";

  // Exactly the bound is still a document.
  server.on("/versions.yaml", Reply::generated(bound).with_framing(Reply::Framing::Chunked));
  // A body of exactly the bound still succeeds: the limit is inclusive.
  EXPECT_EQ(OrvelRequestHandler::get(server.url("/versions.yaml")).content.size(), static_cast<std::size_t>(bound));
}

// ------------------------------------------------------------ streamed responses

std::string read_all(orvel::http::StreamResponse& stream, std::size_t piece) {
  // Reads until an empty chunk, which marks the end of the body, and checks that no chunk is
  // larger than the requested piece.
  std::string all;
  for (std::string chunk = stream.read(piece); !chunk.empty(); chunk = stream.read(piece)) {
    EXPECT_LE(chunk.size(), piece);
    all += chunk;
  }
  return all;
}

TEST_F(Requests, StreamSendsRangeVerbatimAndReadsTheRest) {
  // 3 MiB + 5 bytes is 3145733; starting from offset 1048576 leaves 2097157 bytes to read.
  const std::int64_t size = 3 * 1048576 + 5;
  server.on("/app.zip", Reply::generated(size).with_range());
  auto stream = OrvelRequestHandler::stream_get(server.url("/app.zip"), Headers{{"Range", "bytes=1048576-"}});

  EXPECT_EQ(server.requests_for("/app.zip").back().header("Range"), "bytes=1048576-");
  EXPECT_EQ(stream.status_code(), 206);
  // The last byte index is size − 1 = 3145732, and the length is the 2097157 remaining bytes.
  EXPECT_EQ(stream.headers().get("content-range"), "bytes 1048576-3145732/3145733");
  EXPECT_EQ(stream.headers().get("CONTENT-LENGTH"), std::to_string(size - 1048576));

  // Pieces of the requested size; only the last is shorter.
  EXPECT_EQ(stream.read(1048576).size(), 1048576u);
  EXPECT_EQ(stream.read(1048576).size(), 1048576u);
  // After two full pieces (2097152 bytes) only 5 bytes remain, taken from offset 3 × 1048576 of
  // the pattern.
  EXPECT_EQ(stream.read(1048576), orvel::test::pattern_bytes(3 * 1048576, 5));
  EXPECT_EQ(stream.read(1048576), "");
  EXPECT_TRUE(stream.at_end());
  EXPECT_EQ(stream.bytes_read(), size - 1048576);
}

TEST_F(Requests, StreamHandsOverErrorStatusesAndBodiesOfEveryFraming) {
  server.on("/missing.zip", Reply::status_only(404));
  auto missing = OrvelRequestHandler::stream_get(server.url("/missing.zip"));
  EXPECT_EQ(missing.status_code(), 404);
  // An error status is handed over as a normal stream, not raised, and its body is read in 7-byte
  // pieces.
  EXPECT_EQ(read_all(missing, 7), "404 Not Found");

  const std::int64_t size = 200000;
  for (auto framing : {Reply::Framing::Length, Reply::Framing::CloseDelimited, Reply::Framing::Chunked}) {
    SCOPED_TRACE(static_cast<int>(framing));
    server.on("/body.zip", Reply::generated(size).with_framing(framing));
    auto stream = OrvelRequestHandler::stream_get(server.url("/body.zip"));
    // Only Length framing carries Content-Length; close-delimited and chunked bodies still read
    // back whole and in order.
    EXPECT_EQ(stream.headers().contains("Content-Length"), framing == Reply::Framing::Length);
    EXPECT_EQ(read_all(stream, 65536), orvel::test::pattern_bytes(0, size));
  }
}

TEST_F(Requests, StreamCutShortRaisesAfterHandingOverWhatArrived) {
  // 1 MiB is announced but the connection drops after 300000 bytes, so the client sees fewer bytes
  // than Content-Length promised.
  server.on("/cut.zip", Reply::generated(1 << 20).drop_after(300000));
  auto stream = OrvelRequestHandler::stream_get(server.url("/cut.zip"));
  std::string received;
  try {
    for (;;) {
      std::string chunk = stream.read(65536);
      if (chunk.empty()) break;
      received += chunk;
    }
    FAIL() << "a body cut short of its Content-Length ended normally";
  } catch (const RequestError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::Protocol) << error.what();
  }
  // Everything that arrived before the cut was handed over before the Protocol error was raised.
  EXPECT_EQ(received, orvel::test::pattern_bytes(0, 300000));
}

TEST_F(Requests, StreamFromAFastServerKeepsMemoryFlat) {
  // The server sends as fast as loopback allows while the reader takes small
  // chunks: unread data must not pile up in memory.
  const std::int64_t size = std::int64_t{256} << 20;
  server.on("/fast.zip", Reply::generated(size));
  const std::int64_t before = peak_resident_kib();
  ASSERT_GT(before, 0);
  std::int64_t received = 0;
  {
    auto stream = OrvelRequestHandler::stream_get(server.url("/fast.zip"));
    for (std::string chunk = stream.read(65536); !chunk.empty(); chunk = stream.read(65536)) {
      received += static_cast<std::int64_t>(chunk.size());
    }
  }
  EXPECT_EQ(received, size);
  // The peak grows by less than 64 MiB while 256 MiB passes through, so unread data is not piling
  // up.
  EXPECT_LT(peak_resident_kib() - before, 64 * 1024) << "KiB of growth while streaming";
}

TEST_F(Requests, StreamReadsLargerThanTheReceiveBufferAreServedWhole) {
  // Reads of 12 MiB, after the buffer has filled behind a small first read.
  const std::int64_t size = std::int64_t{30} << 20;
  server.on("/large.zip", Reply::generated(size));
  auto stream = OrvelRequestHandler::stream_get(server.url("/large.zip"));
  EXPECT_EQ(stream.read(1000), orvel::test::pattern_bytes(0, 1000));
  std::this_thread::sleep_for(200ms);
  const std::size_t piece = std::size_t{12} << 20;
  EXPECT_EQ(stream.read(piece), orvel::test::pattern_bytes(1000, piece));
  EXPECT_EQ(stream.read(piece), orvel::test::pattern_bytes(1000 + piece, piece));
  // The remainder is 30 MiB − 1000 − 24 MiB bytes, starting at offset 1000 + 24 MiB.
  EXPECT_EQ(read_all(stream, piece), orvel::test::pattern_bytes(1000 + 2 * piece, size - 1000 - 2 * piece));
  EXPECT_TRUE(stream.at_end());
}

TEST_F(Requests, StreamStoppedEarlyDropsTheConnection) {
  // 1 GiB; dropping the stream after 64 KiB must close the connection, so the server sends less
  // than an eighth of it.
  const std::int64_t size = std::int64_t{1} << 30;
  server.on("/big.zip", Reply::generated(size));
  {
    auto stream = OrvelRequestHandler::stream_get(server.url("/big.zip"));
    EXPECT_EQ(stream.read(65536), orvel::test::pattern_bytes(0, 65536));
  }
  ASSERT_TRUE(server.wait_for_deliveries(10s));
  const auto delivery = server.deliveries().back();
  EXPECT_TRUE(delivery.client_gone);
  EXPECT_LT(delivery.sent_bytes, size / 8);
}

TEST_F(Requests, StreamThatStallsFailsWithReadTimeout) {
  // The body stalls for 30 s after 100000 bytes; the next read fails with the 10 s read time-out,
  // hence the bounds of 10 and 11 s.
  server.on("/stall.zip", Reply::generated(1 << 20).stall(30s, 100000));
  auto stream = OrvelRequestHandler::stream_get(server.url("/stall.zip"));
  EXPECT_EQ(stream.read(100000).size(), 100000u);
  const auto start = Clock::now();
  try {
    stream.read(1);
    FAIL() << "a stalled body was read";
  } catch (const RequestError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::ReadTimeout);
    EXPECT_TRUE(error.is_timeout());
  }
  const double elapsed = seconds_since(start);
  EXPECT_GE(elapsed, 10.0);
  EXPECT_LT(elapsed, 11.0);
}

TEST_F(Requests, SlowTrickleNeverTimesOut) {
  // 12 s in all, but never more than 0.5 s without data.
  server.on("/trickle", Reply::generated(24).trickle(1, 500ms));
  auto stream = OrvelRequestHandler::stream_get(server.url("/trickle"));
  EXPECT_EQ(read_all(stream, 1024), orvel::test::pattern_bytes(0, 24));
}

// A whole document has 30 s from its request to its last byte: one that
// trickles in (a byte a second, under its true length, so it would be whole
// after 45 s) fails the attempt with a time-out, like a stall. A stream that
// trickles alongside for longer goes on. The upper bound leaves room for a
// loaded machine; without a deadline the test fails after 45 s. curl may end
// the attempt a fraction of a millisecond before our clock says 30 s (0.1 ms
// seen on a loaded machine), so the lower bound allows 10 ms.
TEST_F(Requests, DocumentStillArrivingAtItsDeadlineTimesOutWhileAStreamGoesOn) {
  // Both replies send 45 bytes at one per second; the stream is opened first and keeps going while
  // the document request runs and times out.
  server.on("/document", Reply::generated(45).trickle(1, 1s));
  server.on("/archive.zip", Reply::generated(45).trickle(1, 1s));
  auto stream = OrvelRequestHandler::stream_get(server.url("/archive.zip"));
  const auto start = Clock::now();
  try {
    OrvelRequestHandler::create_session().send("GET", server.url("/document"));
    ADD_FAILURE() << "a document that took 45 s was accepted";
  } catch (const RequestError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::ReadTimeout) << error.what();
    EXPECT_TRUE(error.is_timeout());
  }
  const double elapsed = seconds_since(start);
  // The 30 s deadline is counted from the document request; the upper bound allows for a slow
  // machine while staying under the 45 s a finished body would need.
  EXPECT_GE(elapsed, 29.99);
  EXPECT_LT(elapsed, 40.0);
  // The 32nd byte leaves the server 32 s after the stream began.
  EXPECT_EQ(stream.read(32), orvel::test::pattern_bytes(0, 32));
}

TEST_F(Requests, LoopbackServerAnswersAsScripted) {
  const auto folder = orvel::test::make_temp_dir("served");
  orvel::test::write_file(folder / "archive.zip", "0123456789");
  struct Case {
    const char* name;
    Reply reply;
    std::string range;  // Range header sent, if any
    int status;
    std::string content_range;
    std::string body;
    double min_seconds;
  };
  const std::vector<Case> cases = {
      {"range honoured", Reply::generated(1000).with_range(), "bytes=990-", 206, "bytes 990-999/1000",
       orvel::test::pattern_bytes(990, 10), 0},
      {"range past the end", Reply::generated(1000).with_range(), "bytes=1000-", 416, "bytes */1000", "", 0},
      {"range ignored", Reply::generated(1000), "bytes=990-", 200, "", orvel::test::pattern_bytes(0, 1000), 0},
      {"file with range", Reply::file(folder / "archive.zip").with_range(), "bytes=3-", 206, "bytes 3-9/10",
       "3456789", 0},
      {"empty body", Reply::text(""), "", 200, "", "", 0},
      {"too many requests", Reply::status_only(429), "", 429, "", "429 Too Many Requests", 0},
      {"fixed rate", Reply::generated(1 << 20).rate(4 << 20), "", 200, "", orvel::test::pattern_bytes(0, 1 << 20),
       0.25},
      {"late headers", Reply::text("late").delay_headers(300ms), "", 200, "", "late", 0.3},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    server.on("/case", test.reply);
    Headers headers;
    if (!test.range.empty()) headers.add("Range", test.range);
    const auto start = Clock::now();
    auto stream = OrvelRequestHandler::stream_get(server.url("/case"), headers);
    EXPECT_EQ(stream.status_code(), test.status);
    EXPECT_EQ(stream.headers().get("Content-Range"), test.content_range);
    EXPECT_EQ(read_all(stream, 1 << 16), test.body);
    const double elapsed = seconds_since(start);
    EXPECT_GE(elapsed, test.min_seconds);
    // Each case may take at most one second beyond its scripted minimum.
    EXPECT_LT(elapsed, test.min_seconds + 1.0);
  }
}

// ------------------------------------------------------------ certificates

struct TestAuthority {
  std::filesystem::path folder;
  std::filesystem::path ca, certificate, key;
};

// Succeeds only if openssl finishes within 60 s, exits normally and returns 0; a missing openssl
// fails the same way.
bool openssl(const QStringList& arguments, const std::filesystem::path& folder) {
  QProcess process;
  process.setWorkingDirectory(QString::fromStdString(folder.string()));
  process.start("openssl", arguments);
  return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// A certificate authority made for this run, and a server certificate for
// 127.0.0.1 signed by it. Nothing of it outlives the test's temporary root.
TestAuthority make_authority() {
  TestAuthority made;
  made.folder = orvel::test::make_temp_dir("authority");
  made.ca = made.folder / "ca.pem";
  made.certificate = made.folder / "server.pem";
  made.key = made.folder / "server.key";
  orvel::test::write_file(made.folder / "server.ext",
                          "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                          "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n");
  // Three steps: a self-signed CA, a key and signing request for the server, then the CA signs
  // that request with the extensions above. The && chain stops at the first step that fails.
  const bool ok =
      openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Loopback Test Authority", "-addext",
               "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"},
              made.folder) &&
      openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "server.key",
               "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
              made.folder) &&
      openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out",
               "server.pem", "-days", "2", "-extfile", "server.ext"},
              made.folder);
  if (!ok) throw std::runtime_error("openssl could not make the test certificates");
  return made;
}

TEST(RequestsOverTls, CertificateIsCheckedAgainstTheEnvironmentsAuthority) {
  const TestAuthority authority = make_authority();
  LoopbackServer server(authority.certificate, authority.key);
  server.on("/vantrel/production/versions.yaml", Reply::text("LINUX: {}"));
  orvel::test::ScopedReleaseServer release(server.origin());
  // The release server override has to point the version file URL at the loopback HTTPS origin, or
  // the test would reach somewhere else.
  ASSERT_EQ(OrvelServer::VERSION_FILE_URL.rfind("https://127.0.0.1:", 0), 0u);

  // SSL_CERT_DIR stays unset for the whole test, so only SSL_CERT_FILE decides trust until the
  // folder block sets it.
  orvel::test::ScopedEnv no_folder("SSL_CERT_DIR", nullptr);
  {
    orvel::test::ScopedEnv no_file("SSL_CERT_FILE", nullptr);
    try {
      OrvelRequestHandler::get(OrvelServer::VERSION_FILE_URL);
      FAIL() << "a certificate of an unknown authority was accepted";
    } catch (const RequestError& error) {
      // The handshake fails before any HTTP request is made, so it is reported as Connect and the
      // server logs nothing.
      EXPECT_EQ(error.kind(), ErrorKind::Connect) << error.what();
    }
    EXPECT_TRUE(server.requests().empty());
  }
  {
    orvel::test::ScopedEnv file("SSL_CERT_FILE", authority.ca.c_str());
    EXPECT_EQ(OrvelRequestHandler::get(OrvelServer::VERSION_FILE_URL).text(), "LINUX: {}");
    auto stream = OrvelRequestHandler::stream_get(OrvelServer::VERSION_FILE_URL);
    // Streams use the same trust settings as whole documents.
    EXPECT_EQ(stream.read(100), "LINUX: {}");
  }
  {
    // A folder of hashed certificate names, as `openssl rehash` lays it out.
    const auto folder = orvel::test::make_temp_dir("trusted");
    std::filesystem::copy_file(authority.ca, folder / "ca.pem");
    // rehash adds the hash-named links that directory lookup needs, so copying ca.pem alone would
    // not be enough.
    ASSERT_TRUE(openssl({"rehash", "."}, folder));
    orvel::test::ScopedEnv dir("SSL_CERT_DIR", folder.c_str());
    {
      // An empty SSL_CERT_FILE counts as unset, so the folder is used and the request succeeds.
      orvel::test::ScopedEnv file("SSL_CERT_FILE", "");  // empty counts as unset
      EXPECT_EQ(OrvelRequestHandler::get(OrvelServer::VERSION_FILE_URL).status_code, 200);
    }
    // A file, when named, is the only source of trust: the folder is not added to it.
    const auto other = orvel::test::make_temp_dir("other-authority");
    ASSERT_TRUE(openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                         "-keyout", "other.key", "-out", "other.pem", "-days", "2", "-subj", "/CN=Other Authority"},
                        other));
    // Naming a file of another authority makes the request fail even though the folder trusts
    // ours.
    orvel::test::ScopedEnv file("SSL_CERT_FILE", (other / "other.pem").c_str());
    server.clear_log();
    EXPECT_THROW(OrvelRequestHandler::get(OrvelServer::VERSION_FILE_URL), RequestError);
    EXPECT_TRUE(server.requests().empty());
  }
}

// ------------------------------------------------------------ asynchronous operations

TEST_F(Requests, AsyncRequestSendsNothingUntilStarted) {
  server.on("/doc", Reply::text("x"));
  AsyncRequest request = OrvelRequestHandler::async_get(server.url("/doc"));
  QEventLoop idle;
  // A 200 ms idle loop gives any eager send a chance to happen before the request is started.
  QTimer::singleShot(200ms, &idle, &QEventLoop::quit);
  idle.exec();
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(request.started());
  EXPECT_EQ(run(request).text(), "x");
  EXPECT_EQ(server.request_count("/doc"), 1u);
}

TEST_F(Requests, AsyncRequestDestroyedMidwayDropsItsConnection) {
  server.on("/slow", Reply::generated(1000).trickle(1, 20ms));
  {
    AsyncRequest request = OrvelRequestHandler::async_get(server.url("/slow"));
    // Started without a callback; 1000 bytes at one per 20 ms would take 20 s, so after 300 ms the
    // request is still running when it is destroyed.
    request.start();
    QEventLoop loop;
    QTimer::singleShot(300ms, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(request.done());
  }
  ASSERT_TRUE(server.wait_for_deliveries(5s));
  EXPECT_TRUE(server.deliveries().back().client_gone);
}

TEST_F(Requests, AsyncRetryPausesWithoutHoldingBackOtherTasks) {
  server.on_sequence("/busy", {Reply::status_only(503), Reply::text("ready")});
  server.on("/quick", Reply::text("quick"));

  std::vector<std::string> order;
  AsyncRequest busy = OrvelRequestHandler::async_get(server.url("/busy"));
  AsyncRequest quick = OrvelRequestHandler::async_get(server.url("/quick"));
  QEventLoop loop;
  const auto start = Clock::now();
  // busy gets 503 and pauses 0.5 s; quick, started at 100 ms, finishes inside that pause, so it is
  // recorded first. The loop quits only when busy ends.
  busy.start([&] {
    order.push_back("busy");
    loop.quit();
  });
  // Started while the first one waits out its pause.
  QTimer::singleShot(100ms, [&] { quick.start([&] { order.push_back("quick"); }); });
  loop.exec();

  EXPECT_EQ(order, (std::vector<std::string>{"quick", "busy"}));
  EXPECT_EQ(busy.result().text(), "ready");
  EXPECT_EQ(server.request_count("/busy"), 2u);
  EXPECT_GE(seconds_since(start), 0.5);
}

TEST_F(Requests, AsyncFailuresFollowTheAttemptRule) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    ErrorKind kind;
    const char* message;
  };
  // In the second case the last attempt's failure, a cut connection, decides the kind, not the
  // earlier statuses.
  const std::vector<Case> cases = {
      {"503 each time", {Reply::status_only(503)}, ErrorKind::Status, "Server returned 503"},
      {"status then cut", {Reply::status_only(500), Reply::status_only(502), Reply::text("x").drop_after(0)},
       ErrorKind::Protocol, nullptr},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    server.clear_log();
    server.on_sequence("/fail", test.replies);
    AsyncRequest request = OrvelRequestHandler::async_get(server.url("/fail"));
    const auto start = Clock::now();
    try {
      run(request);
      FAIL() << "no error";
    } catch (const RequestError& error) {
      EXPECT_EQ(error.kind(), test.kind);
      if (test.message) {
        EXPECT_STREQ(error.what(), test.message);
      }
    }
    EXPECT_EQ(server.request_count("/fail"), 3u);
    EXPECT_GE(seconds_since(start), 1.0);
  }

  // An address that cannot be parsed: at once, nothing sent.
  server.clear_log();
  // An address with a space is raised from run as InvalidURL without retries, and nothing is sent.
  AsyncRequest invalid = OrvelRequestHandler::async_get(server.url("/has space"));
  EXPECT_THROW(run(invalid), InvalidURL);
  EXPECT_EQ(server.requests().size(), 0u);
}

// A minimal coroutine that runs eagerly and keeps its outcome, for awaiting
// the asynchronous operations the way a coroutine caller would.
struct Detached {
  // Neither the start nor the end suspends, so the coroutine runs up to its first co_await at once
  // and its frame frees itself when it finishes. An exception that escapes terminates the program,
  // which the handler in fetch_two prevents for status errors.
  struct promise_type {
    Detached get_return_object() { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
};

// No handler is registered for /none, so the server answers 404; after its attempts the awaited
// request throws an HTTPStatusError at the co_await.
Detached fetch_two(LoopbackServer& server, std::vector<std::string>& seen, bool& finished) {
  const Response first = co_await OrvelRequestHandler::async_get(server.url("/one"));
  seen.push_back(first.text());
  try {
    co_await OrvelRequestHandler::async_get(server.url("/none"));
  } catch (const HTTPStatusError& error) {
    seen.push_back(error.what());
  }
  finished = true;
}

TEST_F(Requests, AsyncRequestsAwaitedFromACoroutine) {
  server.on("/one", Reply::text("first"));
  std::vector<std::string> seen;
  bool finished = false;
  // Returns at the first co_await; the rest runs from the event loop below.
  fetch_two(server, seen, finished);
  QEventLoop loop;
  QTimer poll;
  // Polls every 10 ms for the finished flag, with a 10 s timer as a fallback so a hang cannot
  // block the test forever.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (finished) loop.quit();
  });
  poll.start(10ms);
  QTimer::singleShot(10s, &loop, &QEventLoop::quit);
  loop.exec();
  ASSERT_TRUE(finished);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "Server returned 404"}));
}

}  // namespace
