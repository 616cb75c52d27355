// The Win32 registry backend against the real registry (HKEY_LOCAL_MACHINE of
// this test's own Wine prefix).

#include <gtest/gtest.h>

#include "windows_support.h"

#include <string>
#include <vector>

#include "orvel/platform/registry.h"

using namespace orvel::platform;
using orvel::wintest::wide;

namespace {

// The key below SOFTWARE that a test works in; "Wow6432Node" holds the
// 32-bit view of SOFTWARE for a 64-bit process.
const std::string kBase = "SOFTWARE\\Orvel Tests\\Schlüssel ✓";

// A string value read straight from the system, through a path of our own
// (not the backend's view flags).
std::optional<std::wstring> raw_string(const std::wstring& key_path, const std::wstring& name) {
  // Opens the key with KEY_READ and no view flag, so the process's own view applies; the caller
  // reaches the 32-bit view by putting Wow6432Node in the path.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  wchar_t buffer[512];
  // The size is in bytes, 1024 for 512 wide characters. A longer value fails the query, and the
  // function answers std::nullopt.
  DWORD size = sizeof buffer;
  DWORD type = 0;
  const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  // The key is closed before the status is checked, so the handle is released on every path.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  // The size counts the terminating null. For "64-bit", 14 bytes / 2 - 1 gives 6 characters.
  return std::wstring(buffer, size / sizeof(wchar_t) - 1);
}

// A failure comes back as "<error>" text rather than an empty value, so a failed EXPECT_EQ shows
// the backend's error message.
std::string read_text(RegistryView view, const std::string& key, const std::string& name) {
  const auto answer = registry().read_value(view, key, name);
  if (!answer.ok()) return "<" + answer.outcome.error + ">";
  return answer.value->text;
}

}  // namespace

// Each view gets the name of that view as its value, so a read that lands in the wrong view gives
// the other name.
TEST(Registry, EachViewHoldsItsOwnValues) {
  auto& reg = registry();
  for (const auto view : {RegistryView::Bits64, RegistryView::Bits32}) {
    ASSERT_TRUE(reg.create_key(view, kBase).ok()) << registry_view_name(view);
    ASSERT_TRUE(reg.set_string(view, kBase, "Which", registry_view_name(view)).ok());
  }
  EXPECT_EQ(read_text(RegistryView::Bits64, kBase, "Which"), "64-bit");
  EXPECT_EQ(read_text(RegistryView::Bits32, kBase, "Which"), "32-bit");
  // A 64-bit process sees the 64-bit view by default.
  EXPECT_EQ(read_text(RegistryView::Default, kBase, "Which"), "64-bit");

  // The system itself agrees on where each view keeps SOFTWARE.
  EXPECT_EQ(raw_string(wide(kBase), L"Which"), L"64-bit");
  // For a 64-bit process, the 32-bit view of SOFTWARE lives under Wow6432Node.
  EXPECT_EQ(raw_string(L"SOFTWARE\\Wow6432Node\\Orvel Tests\\Schlüssel ✓", L"Which"), L"32-bit");
}

TEST(Registry, ValuesRoundTripWithTheirTypes) {
  auto& reg = registry();
  const auto view = RegistryView::Default;
  ASSERT_TRUE(reg.create_key(view, kBase).ok());

  // Types that have no factory are built field by field; the qword uses all eight bytes, so a
  // value cut to 32 bits would not match.
  RegistryValue expand;
  expand.type = static_cast<std::uint32_t>(RegistryValueType::ExpandString);
  expand.text = "%SystemRoot%\\Données";
  RegistryValue qword;
  qword.type = static_cast<std::uint32_t>(RegistryValueType::Qword);
  qword.number = 0x0123456789ABCDEFull;
  RegistryValue binary;
  binary.type = static_cast<std::uint32_t>(RegistryValueType::Binary);
  // The bytes cover zero, the top value and one with only the high bit set.
  binary.raw = {0x00, 0xFF, 0x10, 0x80};
  const struct {
    std::string name;
    RegistryValue value;
  } cases[] = {
      {"DisplayName", RegistryValue::string("Corvantis Vantrel")},
      {"InstallLocation", RegistryValue::string("C:\\Program Files\\Corvantis\\Émile 名前 🚀")},
      {"Leer", RegistryValue::string("")},
      {"Größe", RegistryValue::dword(0)},
      {"EstimatedSize", RegistryValue::dword(0xFFFFFFFFu)},
      {"Expand", expand},
      {"Qword", qword},
      {"Binary", binary},
  };
  // All values are written before any is read, so a write that clobbered an earlier name would
  // show.
  for (const auto& c : cases) ASSERT_TRUE(reg.set_value(view, kBase, c.name, c.value).ok()) << c.name;
  for (const auto& c : cases) {
    const auto answer = reg.read_value(view, kBase, c.name);
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.outcome.error;
    // Every field is compared, including those the type leaves unused, so a read must leave them
    // as the factories do.
    EXPECT_EQ(answer.value->type, c.value.type) << c.name;
    EXPECT_EQ(answer.value->text, c.value.text) << c.name;
    EXPECT_EQ(answer.value->number, c.value.number) << c.name;
    EXPECT_EQ(answer.value->raw, c.value.raw) << c.name;
  }
  // The text arrives in the registry as UTF-16, not in a code page.
  EXPECT_EQ(raw_string(wide(kBase), L"InstallLocation"), L"C:\\Program Files\\Corvantis\\Émile 名前 🚀");

  // A value of the same name is replaced, whatever its type was.
  ASSERT_TRUE(reg.set_string(view, kBase, "Größe", "jetzt Text").ok());
  // The DWORD 0 stored under this name is now a string.
  EXPECT_EQ(read_text(view, kBase, "Größe"), "jetzt Text");

  ASSERT_TRUE(reg.delete_value(view, kBase, "Leer").ok());
  // A deleted value reads as NotFound, unlike the empty string "Leer" held before.
  EXPECT_EQ(reg.read_value(view, kBase, "Leer").outcome.status, RegistryStatus::NotFound);
}

TEST(Registry, DeletingATreeRemovesItInThatViewOnly) {
  auto& reg = registry();
  for (const auto view : {RegistryView::Bits64, RegistryView::Bits32}) {
    // Creating the deep path also creates the intermediate key Unterschlüssel in each view.
    ASSERT_TRUE(reg.create_key(view, kBase + "\\Unterschlüssel\\tief").ok());
    ASSERT_TRUE(reg.set_dword(view, kBase + "\\Unterschlüssel", "Zahl", 7).ok());
  }
  const auto names = reg.subkeys(RegistryView::Bits32, kBase);
  ASSERT_TRUE(names.ok());
  // Only keys are listed, never the values kept in kBase.
  EXPECT_EQ(*names.value, std::vector<std::string>{"Unterschlüssel"});

  // A key that still has subkeys is not deleted on its own.
  EXPECT_EQ(reg.delete_key(RegistryView::Bits32, kBase).status, RegistryStatus::AccessDenied);

  // Only the 32-bit copy goes; the 64-bit subtree and its value 7 stay.
  ASSERT_TRUE(reg.delete_tree(RegistryView::Bits32, kBase).ok());
  EXPECT_EQ(reg.open_key(RegistryView::Bits32, kBase).status, RegistryStatus::NotFound);
  EXPECT_TRUE(reg.open_key(RegistryView::Bits64, kBase + "\\Unterschlüssel\\tief").ok());
  EXPECT_EQ(reg.read_value(RegistryView::Bits64, kBase + "\\Unterschlüssel", "Zahl").value->number, 7u);

  // Default is the 64-bit view here, so this removes the remaining copy while its parent "Orvel
  // Tests" stays.
  ASSERT_TRUE(reg.delete_tree(RegistryView::Default, kBase).ok());
  EXPECT_EQ(reg.open_key(RegistryView::Bits64, kBase).status, RegistryStatus::NotFound);
  EXPECT_TRUE(reg.open_key(RegistryView::Default, "SOFTWARE\\Orvel Tests").ok());

  // The hive itself is never a key to delete.
  for (const std::string path : {"", "\\"}) {
    // Both the empty path and "\\" name the hive root, and both are refused.
    EXPECT_EQ(reg.delete_tree(RegistryView::Default, path).status, RegistryStatus::AccessDenied);
    EXPECT_EQ(reg.delete_key(RegistryView::Default, path).status, RegistryStatus::AccessDenied);
  }
  EXPECT_TRUE(reg.open_key(RegistryView::Default, "SOFTWARE\\Orvel Tests").ok());
}

TEST(Registry, AMissingKeyOrValueAnswersNotFound) {
  auto& reg = registry();
  const std::string missing = kBase + "\\nicht da";
  for (const auto view : {RegistryView::Default, RegistryView::Bits64, RegistryView::Bits32}) {
    SCOPED_TRACE(registry_view_name(view));
    // Every operation on a missing key answers NotFound, in all three views.
    EXPECT_EQ(reg.open_key(view, missing).status, RegistryStatus::NotFound);
    EXPECT_EQ(reg.read_value(view, missing, "DisplayName").outcome.status, RegistryStatus::NotFound);
    EXPECT_EQ(reg.subkeys(view, missing).outcome.status, RegistryStatus::NotFound);
    EXPECT_EQ(reg.set_string(view, missing, "DisplayName", "x").status, RegistryStatus::NotFound);
    EXPECT_EQ(reg.delete_value(view, missing, "DisplayName").status, RegistryStatus::NotFound);
    EXPECT_EQ(reg.delete_key(view, missing).status, RegistryStatus::NotFound);
    const auto outcome = reg.delete_tree(view, missing);
    EXPECT_EQ(outcome.status, RegistryStatus::NotFound);
    // rfind at position 0 checks for a prefix: Win32 error 2 is file-not-found.
    EXPECT_EQ(outcome.error.rfind("[WinError 2] ", 0), 0u) << outcome.error;
  }
  // The key is made to exist here, so the NotFound below comes from the missing value and not from
  // a missing key.
  ASSERT_TRUE(reg.create_key(RegistryView::Default, kBase).ok());
  EXPECT_EQ(reg.read_value(RegistryView::Default, kBase, "nicht da").outcome.status, RegistryStatus::NotFound);
  EXPECT_EQ(reg.delete_value(RegistryView::Default, kBase, "nicht da").status, RegistryStatus::NotFound);
}
