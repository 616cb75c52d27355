#pragma once
// A release of the three components as the release server offers them to
// Linux, for end-to-end tests: the licence, versions.yaml and three archives
// built with libzip.
//
//   orvel::test::FakeRelease release(make_temp_dir("release"));
//   release.serve(server);                       // every path answers 200
//   server.on(release.models_path(), Reply::status_only(503));   // then refine
//
// The application archive holds "Corvantis Vantrel.AppImage", a shell script
// that, when started, writes how it was started into "launched.txt" beside
// itself: one line "args:<count>", one "arg:<value>" per argument, then
// "pid:<its pid>" and "sid:<its session id>".

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/loopback_server.h"

namespace orvel::test {

class FakeRelease {
 public:
  // Builds the archives into `folder`. `application_padding` bytes of
  // incompressible data follow the script inside the AppImage, so that the
  // application archive has a size worth resuming.
  explicit FakeRelease(std::filesystem::path folder, std::int64_t application_padding = 0);

  std::string manifest =
      "LINUX:\n"
      "  APPLICATION: ['1.0.0', '2.4.0']\n"
      "  MODEL: ['3']\n"
      "  BINARIES: ['1.8.0']\n";
  std::string licence =
      "# End-User Licence Agreement\n\nPlease read these terms before you install Corvantis Vantrel.\n\n"
      "## Terms\n\n- You may install the application on your own computers.\n- You may not redistribute it.\n";

  // Paths on the server (below the release base path).
  static std::string licence_path();
  static std::string manifest_path();
  static std::string application_path();  // version 2.4.0
  static std::string models_path();       // version 3
  static std::string binaries_path();     // version 1.8.0

  const std::filesystem::path& application_zip() const { return application_zip_; }
  const std::filesystem::path& models_zip() const { return models_zip_; }
  const std::filesystem::path& binaries_zip() const { return binaries_zip_; }

  // Members of the archives, as the install lays them out.
  static constexpr const char* APPIMAGE = "Corvantis Vantrel.AppImage";
  static constexpr const char* MODELS_FILE = "models/weights/base.bin";
  static constexpr const char* MODELS_README = "models/README.txt";
  static constexpr const char* INSTALLER = "installer.AppImage";

  // Answers every path of the release with 200 and its content.
  void serve(LoopbackServer& server) const;

 private:
  std::filesystem::path application_zip_;
  std::filesystem::path models_zip_;
  std::filesystem::path binaries_zip_;
};

// A fresh home folder for a scope: HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
// TMPDIR point below it and the program's folder constants are recomputed;
// all is restored afterwards. The folder's name may hold any characters.
class ScopedHome {
 public:
  explicit ScopedHome(const std::string& name = "home");
  ~ScopedHome();
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path data_home() const { return path_ / ".local" / "share"; }

 private:
  struct Saved;
  std::filesystem::path path_;
  Saved* saved_;
};

}  // namespace orvel::test
