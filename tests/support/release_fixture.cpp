/*
 * Builds the release archives a test server hands out and redirects a test's home folders.
 * FakeRelease writes three zips into a folder when it is constructed, and serve() maps each fixed
 * server path to its reply. ScopedHome points the environment below a fresh temporary folder and
 * recomputes the program's path constants from it; its destructor restores both.
 */
#include "support/release_fixture.h"

#include <random>

#include "orvel/config/config.h"
#include "support/release_server.h"
#include "support/test_environment.h"
#include "support/zip_builder.h"

namespace orvel::test {
namespace {

// Every server path below starts with this prefix, the path under the origin at which
// OrvelServer::BASE_URL lies.
const std::string kBase = RELEASE_BASE_PATH;

std::string appimage_script(std::int64_t padding) {
  std::string script =
      "#!/bin/sh\n"
      "# Records how it was started, beside itself.\n"
      "out=\"${0%/*}/launched.txt\"\n"
      "{\n"
      "  echo \"args:$#\"\n"
      "  for a in \"$@\"; do echo \"arg:$a\"; done\n"
      "  echo \"pid:$$\"\n"
      "  echo \"sid:$(ps -o sid= -p $$ | tr -d ' ')\"\n"
      "} > \"$out.part\" && mv \"$out.part\" \"$out\"\n"
      "exit 0\n";
  // Zero or negative padding adds nothing, so the script is the AppImage's whole content.
  if (padding > 0) {
    // A fixed seed gives the same padding bytes on every run, and they follow exit 0, so the shell
    // never executes them.
    std::mt19937_64 random(20240611);
    script += '#';
    for (std::int64_t i = 0; i < padding; ++i) script += static_cast<char>(random() & 0xFF);
  }
  return script;
}

}  // namespace

FakeRelease::FakeRelease(std::filesystem::path folder, std::int64_t application_padding)
    : application_zip_(folder / "vantrel_2.4.0.zip"),
      models_zip_(folder / "models_3.zip"),
      binaries_zip_(folder / "binaries_1.8.0.zip") {
  std::filesystem::create_directories(folder);
  ZipBuilder application;
  application.file(APPIMAGE, appimage_script(application_padding));
  if (application_padding > 0) application.stored();
  application.write(application_zip_);

  ZipBuilder()
      .directory("models/")
      .directory("models/weights/")
      .file(MODELS_FILE, std::string(64 * 1024, 'w'))
      .file(MODELS_README, "Models of Corvantis Vantrel, version 3.\n")
      .write(models_zip_);

  ZipBuilder().file(INSTALLER, "#!/bin/sh\necho manager\n").write(binaries_zip_);
}

std::string FakeRelease::licence_path() { return kBase + "/assets/vantrel_license_agreement.md"; }
std::string FakeRelease::manifest_path() { return kBase + "/versions.yaml"; }
std::string FakeRelease::application_path() { return kBase + "/application/2.4.0/Linux/vantrel_2.4.0.zip"; }
std::string FakeRelease::models_path() { return kBase + "/models/3/Linux/models_3.zip"; }
std::string FakeRelease::binaries_path() { return kBase + "/binaries/1.8.0/Linux/binaries_1.8.0.zip"; }

void FakeRelease::serve(LoopbackServer& server) const {
  server.on(licence_path(), Reply::text(licence, 200, "text/markdown; charset=utf-8"));
  server.on(manifest_path(), Reply::text(manifest, 200, "text/yaml; charset=utf-8"));
  server.on(application_path(), Reply::file(application_zip_));
  server.on(models_path(), Reply::file(models_zip_));
  server.on(binaries_path(), Reply::file(binaries_zip_));
}

struct ScopedHome::Saved {
  ScopedEnv home;
  ScopedEnv data;
  ScopedEnv cache;
  ScopedEnv temp;
  OrvelPathValues paths;
};

// The folders exist before any variable points at them.
ScopedHome::ScopedHome(const std::string& name) : path_(make_temp_dir("scope") / name), saved_(nullptr) {
  std::filesystem::create_directories(path_ / ".local" / "share");
  std::filesystem::create_directories(path_ / ".cache");
  std::filesystem::create_directories(path_ / "tmp");
  // The path constants current at this point are captured before apply_path_constants overwrites
  // them.
  saved_ = new Saved{ScopedEnv("HOME", path_.c_str()),
                     ScopedEnv("XDG_DATA_HOME", (path_ / ".local" / "share").c_str()),
                     ScopedEnv("XDG_CACHE_HOME", (path_ / ".cache").c_str()),
                     ScopedEnv("TMPDIR", (path_ / "tmp").c_str()), OrvelPath::current()};
  // Recomputes the constants so that they follow the variables just set.
  apply_path_constants(OrvelPath::compute(OrvelPath::process_inputs()));
}

ScopedHome::~ScopedHome() {
  // The constants go back to the values captured at construction. Deleting Saved afterwards
  // destroys its ScopedEnv members, which restores the variables.
  apply_path_constants(saved_->paths);
  delete saved_;
}

}  // namespace orvel::test
