/*
 * Test support for installs. ScopedPlatform applies path constants recomputed for a chosen
 * platform and restores the saved ones on destruction. InstallRelease registers a manifest and
 * component archives on its loopback server, at addresses built from the release base path, the
 * component kind, the version and the platform.
 */
#include "support/install_release.h"

#include <cctype>

#include "support/test_environment.h"

namespace orvel::test {

ScopedPlatform::ScopedPlatform(const std::string& name, const std::function<void(OrvelPathValues&)>& adjust)
    : saved_(OrvelPath::current()), name_(name) {
  // saved_ and name_ are built in the initializer list before this body runs, so the values are
  // computed after both and the destructor restores the constants found before the test.
  OrvelPathValues values = OrvelPath::compute(OrvelPath::process_inputs());
  if (adjust) adjust(values);
  apply_path_constants(values);
}

ScopedPlatform::~ScopedPlatform() { apply_path_constants(saved_); }

std::string macos_components_below(const std::filesystem::path& root) {
  return OrvelPath::join("Darwin", {root.string(), "Library", "Application Support", OrvelText::PUBLISHER,
                                    OrvelText::APP_NAME, "components"});
}

InstallRelease::InstallRelease(std::string platform) : platform_(std::move(platform)), release_(server.origin()) {}

std::string InstallRelease::manifest_path() { return std::string(RELEASE_BASE_PATH) + "/versions.yaml"; }

std::string InstallRelease::archive_path(const std::string& kind, const std::string& version) const {
  const std::string folder = std::string(RELEASE_BASE_PATH) + "/" + kind + "/" + version + "/" + platform_ + "/";
  // For example, archive_path("application", "2.4.0") on Linux ends in
  // Linux/<APP_ABBREVIATION>_2.4.0.zip; other kinds use "<kind>_<version>.zip".
  if (kind == "application") return folder + OrvelText::APP_ABBREVIATION + "_" + version + ".zip";
  return folder + kind + "_" + version + ".zip";
}

void InstallRelease::publish_manifest(const std::string& yaml) {
  server.on(manifest_path(), Reply::text(yaml, 200, "application/x-yaml"));
}

void InstallRelease::publish_lists(const std::string& application, const std::string& model,
                                   const std::string& binaries) {
  std::string section = platform_;
  // Manifest section keys are upper-case, so "Linux" becomes "LINUX".
  for (char& c : section) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  publish_manifest(section + ":\n  APPLICATION: " + application + "\n  MODEL: " + model + "\n  BINARIES: " + binaries +
                   "\n");
}

void InstallRelease::publish_default_manifest() { publish_lists("[1.0.0, 2.4.0]", "['3']", "[1.8.0]"); }

std::filesystem::path InstallRelease::publish_archive(const std::string& kind, const std::string& version,
                                                      const ZipBuilder& zip) {
  // The archive is first written to a local file, which is then served with Range support at its
  // archive address.
  const std::filesystem::path file = make_temp_dir("release") / (kind + "_" + version + ".zip");
  zip.write(file);
  Reply reply = Reply::file(file);
  server.on(archive_path(kind, version), reply.with_range());
  return file;
}

}  // namespace orvel::test
