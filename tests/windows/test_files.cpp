// Files under Windows: the owner-only temporary file, the atomic replace of
// configuration.json, the reading of a record that must be a regular file,
// and UTF-8 paths and environment values that hold letters outside every
// ANSI code page.

#include <gtest/gtest.h>

#include "windows_support.h"

#include <cmath>
#include <system_error>

#include "orvel/config/config.h"
#include "orvel/platform/entry_renames.h"
#include "orvel/platform/platform.h"
#include "orvel/platform/private_file.h"
#include "orvel/platform/regular_file.h"
#include "orvel/platform/system_text.h"
#include "orvel/utilities/app_ops_json.h"

using namespace orvel::wintest;
namespace fs = std::filesystem;
namespace platform = orvel::platform;

namespace {

// Letters of several scripts, a space and an emoji (a surrogate pair).
const std::wstring kAwkward = L"Dossier d’été Ünïcödé 名前 🚀";

// Sets a variable of the process environment for a scope.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    wchar_t buffer[32768];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
    if (length > 0 && length < 32768) previous_ = std::wstring(buffer, length);
    SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { SetEnvironmentVariableW(name_, previous_ ? previous_->c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> previous_;
};

}  // namespace

TEST(PrivateFile, ANewFileIsWrittenAndAnExistingNameNeverReused) {
  const fs::path folder = make_folder(kAwkward);
  const fs::path path = folder / L".configuration é.json.k3x9_q.tmp";
  {
    platform::PrivateFile file(path);
    file.write("{\"a\": 1}");
    file.write(std::string(100000, 'x'));
    file.sync();
    file.close();
  }
  EXPECT_EQ(read_file(path), "{\"a\": 1}" + std::string(100000, 'x'));

  try {
    platform::PrivateFile again(path);
    ADD_FAILURE() << "an existing file was opened again";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::file_exists) << error.what();
  }
  EXPECT_EQ(read_file(path).size(), 100008u);
}

// A record is read only from a regular file: a folder or a pipe at the name
// is refused before anything is read from it, so nothing waits for a writer.
TEST(RegularFile, AFileIsReadWholeAndAFolderOrAPipeIsRefused) {
  const fs::path folder = make_folder(kAwkward);
  const fs::path path = folder / L"configuration é.json";
  const std::string record = "{\"install_directory\": \"C:\\\\Vantrel\"}" + std::string(70000, ' ');
  write_file(path, record);
  {
    platform::RegularFileReader file(path);
    EXPECT_EQ(file.size(), record.size());
    std::string text;
    char piece[4096];
    while (const std::size_t got = file.read(piece, sizeof piece)) text.append(piece, got);
    EXPECT_EQ(text, record);
  }

  EXPECT_THROW(platform::RegularFileReader{folder}, platform::NotARegularFile);
  EXPECT_THROW(platform::RegularFileReader{folder / L"missing.json"}, std::system_error);

  // A pipe whose server writes and never does: a reader would wait on it.
  const std::wstring pipe_name = L"\\\\.\\pipe\\orvel-record-" + std::to_wstring(GetCurrentProcessId());
  const HANDLE pipe = CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                       4096, 0, nullptr);
  ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
  EXPECT_THROW(platform::RegularFileReader{fs::path(pipe_name)}, platform::NotARegularFile);
  CloseHandle(pipe);
}

TEST(AtomicSave, ReplacesAnExistingConfigurationInANonAsciiFolder) {
  const fs::path folder = make_folder(kAwkward);
  const fs::path target = folder / L"configuration.json";
  write_file(target, "{\"application_version\": \"0.9\"}");

  nlohmann::ordered_json record;
  record["application_version"] = "1.10";
  record["install_directory"] = utf8(folder.wstring());
  orvel::app_ops::save_json_atomically(utf8(target.wstring()), record);

  EXPECT_EQ(read_file(target), orvel::app_ops::json_text(record));
  EXPECT_EQ(names_in(folder), std::vector<std::wstring>{L"configuration.json"});

  // A value with no JSON text leaves the file as it was and nothing beside it.
  record["broken"] = std::nan("");
  EXPECT_THROW(orvel::app_ops::save_json_atomically(utf8(target.wstring()), record),
               orvel::app_ops::JsonValueError);
  EXPECT_EQ(names_in(folder), std::vector<std::wstring>{L"configuration.json"});

  // The replace itself: a file of our own put in place of the saved one.
  const fs::path replacement = folder / L".configuration.json.ré.tmp";
  write_file(replacement, "new");
  platform::replace_file(replacement, target);
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(names_in(folder), std::vector<std::wstring>{L"configuration.json"});
  // A folder in the way is not replaced.
  fs::create_directory(folder / L"Ordner");
  write_file(replacement, "again");
  EXPECT_THROW(platform::replace_file(replacement, folder / L"Ordner"), std::system_error);
  EXPECT_TRUE(fs::is_directory(folder / L"Ordner"));
}

TEST(Utf8Boundary, ProfileFoldersWithAccentsAndEmojiAreFoundCreatedAndReplaced) {
  const fs::path root = make_folder(L"Usuário Ölçü 😀");
  const fs::path profile = root / L"Jérôme 🙂";
  const fs::path local = profile / L"AppData" / L"Lokale Däten";
  const fs::path program_data = root / L"Prögram Data ✨";
  fs::create_directories(profile);
  ScopedVariable user_profile(L"USERPROFILE", profile.wstring());
  ScopedVariable local_app_data(L"LOCALAPPDATA", local.wstring());
  ScopedVariable program_data_variable(L"ProgramData", program_data.wstring());
  ScopedVariable empty(L"ORVEL_EMPTY", L"");

  EXPECT_EQ(platform::environment_variable("LOCALAPPDATA"), utf8(local.wstring()));
  EXPECT_EQ(platform::environment_variable("ORVEL_EMPTY"), "");
  EXPECT_EQ(platform::environment_variable("ORVEL_NOT_SET_ANYWHERE"), std::nullopt);
  EXPECT_EQ(platform::home_folder(), utf8(profile.wstring()));

  ASSERT_EQ(platform::platform_name(), "Windows");
  const OrvelPathValues paths = OrvelPath::compute(OrvelPath::process_inputs());
  EXPECT_EQ(paths.APP_USER_DATA_DIR, utf8((local / L"Corvantis" / L"Corvantis Vantrel").wstring()));
  EXPECT_EQ(paths.APP_BINARIES_DIR, utf8((program_data / L"Corvantis" / L"Corvantis Vantrel" / L"binaries").wstring()));

  // The folder chain is created and the file replaced, both where the wide
  // names say.
  const std::string config = OrvelPath::join("Windows", {paths.APP_USER_DATA_DIR, "configuration.json"});
  nlohmann::ordered_json record;
  for (const char* version : {"1.0", "1.1"}) {
    record["application_version"] = version;
    record["install_directory"] = utf8(profile.wstring());
    orvel::app_ops::save_json_atomically(config, record);
  }
  const fs::path written = local / L"Corvantis" / L"Corvantis Vantrel" / L"configuration.json";
  EXPECT_NE(GetFileAttributesW(written.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(read_file(written), orvel::app_ops::json_text(record));
  EXPECT_NE(read_file(written).find("\\u00e9r\\u00f4me \\ud83d\\ude42"), std::string::npos);
  EXPECT_EQ(names_in(written.parent_path()), std::vector<std::wstring>{L"configuration.json"});

  const fs::path component = program_data / L"Corvantis" / L"Corvantis Vantrel" / L"components" / L"Modèle.bin";
  fs::create_directories(component.parent_path());
  platform::PrivateFile file(platform::path_from_utf8(utf8(component.wstring())));
  file.close();
  EXPECT_NE(GetFileAttributesW(component.c_str()), INVALID_FILE_ATTRIBUTES);

  // Text that is not UTF-8 names no file.
  EXPECT_THROW(platform::path_from_utf8("bad \xC3\x28 name"), std::invalid_argument);
  EXPECT_EQ(platform::utf8_from_path(fs::path(L"C:\\Ä\\😀")), "C:\\Ä\\😀");
}

TEST(Utf8Boundary, TheExecutableFolderKeepsItsName) {
  const fs::path folder = make_folder(L"Prögrämme 📦 名前");
  const fs::path copy = folder / L"installer ✓.exe";
  ASSERT_TRUE(CopyFileW(own_executable().c_str(), copy.c_str(), TRUE));
  const fs::path answer = folder / L"answer";
  Child child({L"executable-folder", answer.wstring()}, copy);
  const auto text = wait_for_answer(answer);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, utf8(folder.wstring()));
}

// A replacement's renames: a file that another program holds open answers
// "locked" (the replacement then waits), and moves once it is closed. The
// file moved, held without sharing its deletion, is a sharing violation; the
// file in the way, held open for reading by a scanner that shares everything,
// is "access denied". A file in the way is replaced; no exchange in one step.
TEST(EntryRenames, AFileHeldOpenIsLockedUntilClosedAndAFileInTheWayIsReplaced) {
  struct Case {
    const char* name;
    bool hold_the_one_in_the_way;
    DWORD sharing;
  };
  const Case cases[] = {
      {"the file moved, held without sharing its deletion", false, FILE_SHARE_READ},
      {"the file in the way, read by a scanner", true, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE},
  };
  const fs::path folder = make_folder(kAwkward);
  const fs::path program = folder / L"vantrel é.exe";
  const fs::path moved = folder / L"moved 名前.exe";
  auto& renames = platform::EntryRenames::system();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(program, "new");
    write_file(moved, "old");
    const HANDLE held = CreateFileW((c.hold_the_one_in_the_way ? moved : program).c_str(), GENERIC_READ, c.sharing,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto refused = renames.rename(program, moved);
    EXPECT_EQ(refused.status, platform::RenameStatus::Locked) << refused.error;
    EXPECT_NE(refused.error.find(utf8(program.wstring())), std::string::npos) << refused.error;
    CloseHandle(held);
    EXPECT_EQ(read_file(moved), "old");

    const auto outcome = renames.rename(program, moved);
    EXPECT_TRUE(outcome.ok()) << outcome.error;
    EXPECT_EQ(read_file(moved), "new");
    EXPECT_FALSE(fs::exists(program));
  }

  EXPECT_EQ(renames.rename(folder / L"missing", program).status, platform::RenameStatus::Failed);
  EXPECT_EQ(renames.exchange(moved, folder).status, platform::RenameStatus::Unsupported);
}
