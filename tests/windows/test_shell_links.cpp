// Shortcut files written through "WScript.Shell" and read back through the
// shell's own IShellLinkW.

#include <gtest/gtest.h>

#include "windows_support.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "orvel/platform/shell_link.h"

using namespace orvel::wintest;
namespace fs = std::filesystem;

namespace {

struct ReadLink {
  std::wstring target;
  std::wstring description;
  std::wstring icon;
  int icon_index = -1;
  std::wstring working_directory;
};

// Reads the file with IShellLinkW on a thread of its own, so the COM set-up
// of the code under test is not helped by ours.
std::optional<ReadLink> read_link(const fs::path& file) {
  std::optional<ReadLink> result;
  std::thread([&] {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
    IShellLinkW* link = nullptr;
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link))) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) &&
        SUCCEEDED(persist->Load(file.c_str(), STGM_READ))) {
      ReadLink read;
      wchar_t buffer[1024];
      // The target as the shell resolves it: from the link's item list.
      // (GetPath answers from the file's plain-path copy, which Wine keeps in
      // the ANSI code page only.)
      PIDLIST_ABSOLUTE items = nullptr;
      if (SUCCEEDED(link->GetIDList(&items)) && items) {
        if (SHGetPathFromIDListW(items, buffer)) read.target = buffer;
        CoTaskMemFree(items);
      }
      if (SUCCEEDED(link->GetDescription(buffer, 1024))) read.description = buffer;
      if (SUCCEEDED(link->GetIconLocation(buffer, 1024, &read.icon_index))) read.icon = buffer;
      if (SUCCEEDED(link->GetWorkingDirectory(buffer, 1024))) read.working_directory = buffer;
      result = read;
    }
    if (persist) persist->Release();
    if (link) link->Release();
    CoUninitialize();
  }).join();
  return result;
}

}  // namespace

TEST(ShellLinks, TheFourPropertiesReadBackThroughTheShell) {
  const fs::path folder = make_folder(L"Programme Ünïcödé 名前 🚀");
  const fs::path program = folder / L"Vantrel Ä" / L"vantrel.exe";
  write_file(program, "not really a program");
  const fs::path desktop = make_folder(L"Öffentlicher Desktop");
  const fs::path link_file = desktop / L"Corvantis Vantrel ✓.lnk";

  const orvel::platform::ShellLinkProperties properties{
      {"TargetPath", utf8(program.wstring())},
      {"Description", "Corvantis Vantrel — Übersicht 🚀"},
      {"IconLocation", utf8(program.wstring()) + ",0"},
      {"WorkingDirectory", utf8(program.parent_path().wstring())},
  };
  for (int round = 0; round < 2; ++round) {  // the second one writes over the first
    const auto outcome = orvel::platform::shell_links().save_shortcut(utf8(link_file.wstring()), properties);
    ASSERT_TRUE(outcome.ok) << outcome.error;
  }
  EXPECT_EQ(names_in(desktop), std::vector<std::wstring>{L"Corvantis Vantrel ✓.lnk"});

  const auto read = read_link(link_file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->target, program.wstring());
  EXPECT_EQ(read->description, L"Corvantis Vantrel — Übersicht 🚀");
  EXPECT_EQ(read->icon, program.wstring());
  EXPECT_EQ(read->icon_index, 0);
  EXPECT_EQ(read->working_directory, program.parent_path().wstring());
}

TEST(ShellLinks, AShortcutThatCannotBeSavedIsReported) {
  const fs::path missing = make_folder(L"links") / L"no such folder" / L"Vantrel.lnk";
  const auto outcome = orvel::platform::shell_links().save_shortcut(utf8(missing.wstring()),
                                                                   {{"TargetPath", "C:\\windows\\notepad.exe"}});
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(outcome.error.empty());
  EXPECT_FALSE(fs::exists(missing));
}
