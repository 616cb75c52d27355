/*
 * Saves the three release-server addresses, then calls OrvelServer::set_origin so they point at
 * the given origin. The destructor writes the saved values back.
 */
#include "support/release_server.h"

#include "orvel/config/config.h"

namespace orvel::test {

ScopedReleaseServer::ScopedReleaseServer(const std::string& origin)
    : base_url_(OrvelServer::BASE_URL),
      version_file_url_(OrvelServer::VERSION_FILE_URL),
      license_file_url_(OrvelServer::LICENSE_FILE_URL) {
  OrvelServer::set_origin(origin);
}

ScopedReleaseServer::~ScopedReleaseServer() {
  OrvelServer::BASE_URL = base_url_;
  OrvelServer::VERSION_FILE_URL = version_file_url_;
  OrvelServer::LICENSE_FILE_URL = license_file_url_;
}

}  // namespace orvel::test
