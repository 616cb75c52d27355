#pragma once
// What an install (or update) test needs around the engine: the platform
// name with its folders, and a loopback release server that serves a
// manifest and component archives built in the test.
//
//   orvel::test::ScopedPlatform platform("Linux");
//   orvel::test::InstallRelease release("Linux");
//   release.publish_default_manifest();
//   release.publish_archive("application", "2.4.0", ZipBuilder().file("Corvantis Vantrel.AppImage", "..."));

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "orvel/config/config.h"
#include "orvel/platform/platform.h"
#include "support/loopback_server.h"
#include "support/release_server.h"
#include "support/zip_builder.h"

namespace orvel::test {

// Sets the platform name and recomputes the OrvelPath folders (and the icon
// paths) for it from the test environment, after `adjust` may change them;
// restores both on destruction.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(const std::string& name, const std::function<void(OrvelPathValues&)>& adjust = {});
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  OrvelPathValues saved_;
  orvel::platform::ScopedPlatformName name_;
};

// The shared components folder of macOS, which lies below /Library on a
// machine, placed below `root` instead.
std::string macos_components_below(const std::filesystem::path& root);

class InstallRelease {
 public:
  // `platform` as the archive addresses name it: "Linux", "Windows", "Darwin".
  explicit InstallRelease(std::string platform);

  LoopbackServer server;

  // The manifest's address path and the archive address path of a component.
  static std::string manifest_path();
  std::string archive_path(const std::string& kind, const std::string& version) const;

  void publish_manifest(const std::string& yaml);
  // A manifest whose section for the platform holds these lists (YAML flow
  // sequences, such as "['1.0.0', '2.4.0']").
  void publish_lists(const std::string& application, const std::string& model, const std::string& binaries);
  // APPLICATION: [1.0.0, 2.4.0], MODEL: ['3'], BINARIES: [1.8.0] for the platform.
  void publish_default_manifest();
  // Writes the archive below the test root and serves it (Range honoured).
  // Returns the archive file.
  std::filesystem::path publish_archive(const std::string& kind, const std::string& version, const ZipBuilder& zip);

 private:
  std::string platform_;
  ScopedReleaseServer release_;
};

}  // namespace orvel::test
