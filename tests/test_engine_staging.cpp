// The settle of a staging folder that an earlier replacement left, on real
// files: what it does with journals it cannot trust, with entries it cannot
// tell apart, and with leftovers that cannot go yet.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "orvel/engine/manager.h"
#include "orvel/platform/directory_junction.h"
#include "orvel/platform/entry_renames.h"
#include "support/stuck_folder.h"
#include "support/test_environment.h"
#include "support/uninstall_harness.h"

namespace fs = std::filesystem;
using orvel::test::listing;
using orvel::test::printed;
using orvel::test::read_file;
using orvel::test::write_file;

namespace {

// A models place whose item "extra" an interrupted update replaced: the new
// folder in place, the old one moved aside into the staging folder.
struct InterruptedPlace {
  fs::path root = orvel::test::make_temp_dir("settle");
  fs::path place = root / "components";
  fs::path staging = place / ".vantrel-staging-models";

  InterruptedPlace() {
    write_file(place / "extra" / "data.bin", "extra 2.4.0");
    write_file(staging / "replaced" / "extra" / "data.bin", "extra 1.0.0");
    fs::create_directories(staging / "withdrawn");
    fs::create_directories(staging / "content");
  }

  void write_journal(const std::string& text) const { write_file(staging / "journal.json", text); }

  // Settles the place; what it printed.
  std::string settle(bool* settled = nullptr) const {
    return printed([&] {
      const bool result = OrvelBaseManager::settle_staging_folder("Linux", place.string(), "models");
      if (settled) *settled = result;
    });
  }
};

std::string journal_of(const std::string& item) { return R"({"settled":false,"items":[)" + item + "]}"; }

}  // namespace

// A journal that cannot be trusted, or entries that cannot be told apart:
// the settle moves nothing, removes nothing and says which staging folder it
// keeps, and why.
TEST(StagingSettle, WhatItCannotAccountForStaysWhereItIs) {
  struct Case {
    const char* name;
    std::string journal;
    std::function<void(const InterruptedPlace&)> arrange;
    std::string why;  // in the error line
  };
  const std::string aside = R"({"name":"extra","move":"aside","aside":"replaced","withdrawn":"withdrawn"})";
  const std::vector<Case> cases = {
      {"text that is no JSON", "{\"settled\": false, \"items\": [", {}, "is not a journal of a replacement"},
      {"a flag of the wrong type", R"({"settled":"no","items":[]})", {}, "is not a journal of a replacement"},
      {"items of the wrong type", R"({"settled":false,"items":{"name":"extra"}})", {},
       "is not a journal of a replacement"},
      {"a withdrawn folder outside the staging folder",
       journal_of(R"({"name":"extra","move":"aside","aside":"replaced","withdrawn":"../../outside"})"), {},
       "is not a journal of a replacement"},
      {"an aside folder outside the staging folder",
       journal_of(R"({"name":"extra","move":"aside","aside":"../replaced","withdrawn":"withdrawn"})"), {},
       "is not a journal of a replacement"},
      {"a name with a separator",
       journal_of(R"({"name":"../extra","move":"aside","aside":"replaced","withdrawn":"withdrawn"})"), {},
       "is not a journal of a replacement"},
      {"an item's name that cannot be examined", journal_of(aside),
       [](const InterruptedPlace& p) {
         fs::remove_all(p.staging / "withdrawn");
         fs::create_directory_symlink("withdrawn", p.staging / "withdrawn");
       },
       "Too many levels of symbolic links"},
      {"the old entry at none of its names while the new one is staged", journal_of(aside),
       [](const InterruptedPlace& p) {
         fs::remove_all(p.place / "extra");
         fs::rename(p.staging / "replaced" / "extra", p.staging / "content" / "extra");
         write_file(p.staging / "content" / "extra" / "data.bin", "extra 2.4.0");
       },
       "is at none of its names"},
      {"an exchange whose entries are not the recorded ones",
       journal_of(R"({"name":"extra","move":"exchange","aside":"replaced","withdrawn":"withdrawn",)"
                  R"("new":"1:1","old":"1:2"})"),
       [](const InterruptedPlace& p) {
         // As after a copy to new inodes, between the exchange and the move aside.
         fs::rename(p.staging / "replaced" / "extra", p.staging / "content" / "extra");
       },
       "are not the ones the journal records"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const InterruptedPlace p;
    p.write_journal(c.journal);
    if (c.arrange) c.arrange(p);
    const auto before = listing(p.root);

    bool settled = true;
    const std::string output = p.settle(&settled);

    EXPECT_FALSE(settled);
    EXPECT_NE(output.find("[ERROR]: Unable to settle " + p.staging.string() + ": "), std::string::npos) << output;
    EXPECT_NE(output.find(c.why), std::string::npos) << output;
    EXPECT_EQ(listing(p.root), before);
  }
}

// Leftovers of a settled replacement that cannot go yet keep the journal
// that says the place is whole: once the user removed an item, a later
// settle leaves its place empty rather than put the stale copy back.
TEST(StagingSettle, LeftoversThatCannotGoKeepTheJournalThatLetsThemGo) {
  const InterruptedPlace p;
  p.write_journal(R"({"settled":true,"items":[{"name":"extra","move":"aside","aside":"replaced",)"
                  R"("withdrawn":"withdrawn"}]})");
  {
    orvel::test::StuckFolder in_use(p.staging / "replaced" / "extra");
    orvel::platform::ScopedService<orvel::platform::DirectoryJunctions> scope(in_use);
    bool settled = false;
    const std::string output = p.settle(&settled);
    EXPECT_TRUE(settled);
    EXPECT_NE(output.find("[WARNING]: Could not remove " + p.staging.string() + " yet; a later run removes it"),
              std::string::npos)
        << output;
  }
  EXPECT_EQ(read_file(p.place / "extra" / "data.bin"), "extra 2.4.0");
  fs::remove_all(p.place / "extra");

  bool settled = false;
  p.settle(&settled);
  EXPECT_TRUE(settled);
  EXPECT_FALSE(fs::exists(p.place / "extra"));
  EXPECT_FALSE(fs::exists(p.staging));
}
