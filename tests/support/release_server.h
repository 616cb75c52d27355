#pragma once
// Points the release-server addresses (OrvelServer) at a test server for a
// scope and restores them afterwards. The shipped program never does this.

#include <string>

namespace orvel::test {

// The path below an origin at which OrvelServer::BASE_URL lies.
inline constexpr const char* RELEASE_BASE_PATH = "/vantrel/production";

class ScopedReleaseServer {
 public:
  // `origin`: scheme and host, e.g. LoopbackServer::origin().
  explicit ScopedReleaseServer(const std::string& origin);
  ~ScopedReleaseServer();
  ScopedReleaseServer(const ScopedReleaseServer&) = delete;
  ScopedReleaseServer& operator=(const ScopedReleaseServer&) = delete;

 private:
  std::string base_url_;
  std::string version_file_url_;
  std::string license_file_url_;
};

}  // namespace orvel::test
