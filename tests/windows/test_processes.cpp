// The Windows process table and process handles, for real: a tree of this
// program's own helper processes read from the snapshot, tested for liveness
// and ended.

#include <gtest/gtest.h>

#include "windows_support.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>

#include "orvel/platform/platform.h"
#include "orvel/platform/process_table.h"
#include "orvel/utilities/app_ops_process.h"

using namespace orvel::app_ops;
using namespace orvel::wintest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The ids of a helper tree started as `child` ("tree" mode), top down: the
// child's own, then those of the chain below it.
std::vector<std::int64_t> start_tree(Child& child, const fs::path& answer) {
  const auto text = wait_for_answer(answer);
  if (!text) {
    ADD_FAILURE() << "the helper tree did not start";
    return {};
  }
  std::vector<std::int64_t> pids;
  std::istringstream stream(*text);
  for (std::int64_t pid = 0; stream >> pid;) pids.push_back(pid);
  if (pids.empty() || pids.front() != child.pid()) ADD_FAILURE() << "unexpected helper answer: " << *text;
  return pids;
}

// Parent id of every process in the snapshot, read through the backend.
std::map<std::int64_t, std::int64_t> parents_in_snapshot() {
  auto& table = orvel::platform::process_table();
  const auto snapshot = table.create_toolhelp32_snapshot(2, 0);
  EXPECT_NE(snapshot, orvel::platform::ProcessTable::invalid_handle_value);
  std::map<std::int64_t, std::int64_t> parents;
  orvel::platform::ProcessEntry32 entry{};
  entry.dwSize = sizeof entry;
  for (bool more = table.process32_first(snapshot, entry); more; more = table.process32_next(snapshot, entry)) {
    parents[entry.th32ProcessID] = entry.th32ParentProcessID;
  }
  EXPECT_TRUE(table.close_handle(snapshot));
  return parents;
}

std::string captured(const std::function<void()>& body) {
  testing::internal::CaptureStdout();
  body();
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(ProcessTable, SnapshotHoldsATreeWithItsParentIds) {
  const auto answer = make_folder(L"tree") / L"pids";
  Child child({L"tree", answer.wstring()});
  const auto pids = start_tree(child, answer);
  ASSERT_EQ(pids.size(), 2u);
  const std::int64_t child_pid = pids[0];
  const std::int64_t grandchild_pid = pids[1];

  const auto parents = parents_in_snapshot();
  const auto self = orvel::platform::current_process_id();
  ASSERT_TRUE(parents.count(child_pid));
  ASSERT_TRUE(parents.count(grandchild_pid));
  EXPECT_EQ(parents.at(child_pid), self);
  EXPECT_EQ(parents.at(grandchild_pid), child_pid);

  // The system may add helpers of its own below a console program (a console
  // host), so the trees are checked for what they must hold, and in order.
  const auto position = [](const std::vector<std::int64_t>& list, std::int64_t pid) {
    return std::find(list.begin(), list.end(), pid) - list.begin();
  };
  const auto below_self = _get_windows_process_tree(self);
  ASSERT_TRUE(below_self);
  EXPECT_LT(position(*below_self, child_pid), position(*below_self, grandchild_pid));
  EXPECT_LT(position(*below_self, grandchild_pid), static_cast<std::ptrdiff_t>(below_self->size()));
  EXPECT_EQ(position(*below_self, self), static_cast<std::ptrdiff_t>(below_self->size()));  // never the root
  const auto below_child = _get_windows_process_tree(child_pid);
  ASSERT_TRUE(below_child);
  EXPECT_LT(position(*below_child, grandchild_pid), static_cast<std::ptrdiff_t>(below_child->size()));
  EXPECT_EQ(position(*below_child, child_pid), static_cast<std::ptrdiff_t>(below_child->size()));
  const auto below_grandchild = _get_windows_process_tree(grandchild_pid);
  ASSERT_TRUE(below_grandchild);
  for (const auto pid : {self, child_pid, grandchild_pid}) {
    EXPECT_EQ(std::count(below_grandchild->begin(), below_grandchild->end(), pid), 0);
  }
}

TEST(ProcessTermination, TheWholeTreeEndsWithoutALine) {
  // root ── child ── grandchild: the grandchild is reached only through the
  // child, never as a child of the root.
  const auto answer = make_folder(L"tree") / L"pids";
  Child root({L"tree", answer.wstring(), L"2"});
  const auto tree = start_tree(root, answer);
  ASSERT_EQ(tree.size(), 3u);
  for (const auto pid : tree) EXPECT_TRUE(is_process_running(pid)) << pid;
  // A wait on running processes runs out.
  EXPECT_FALSE(wait_for_processes_to_exit(tree, 0.2));

  bool closed = false;
  EXPECT_EQ(captured([&] { closed = terminate_process_tree(root.pid()); }), "");
  EXPECT_TRUE(closed);
  for (const auto pid : tree) EXPECT_FALSE(is_process_running(pid)) << pid;
  EXPECT_TRUE(wait_for_processes_to_exit(tree, 0.0));
  ASSERT_TRUE(root.wait(5s));
  EXPECT_EQ(root.exit_code(), 1u);  // ended by TerminateProcess, not by itself

  // The caller itself, ids that name nothing, and a tree already gone.
  const auto self = orvel::platform::current_process_id();
  for (const std::int64_t pid : {self, std::int64_t{0}, std::int64_t{-4}, root.pid()}) {
    EXPECT_FALSE(is_process_running(pid)) << pid;
    EXPECT_EQ(captured([&] { closed = terminate_process_tree(pid); }), "") << pid;
    EXPECT_TRUE(closed) << pid;
  }
}

TEST(ProcessLiveness, AnExitedProcessIsNotRunningWhileHandlesToItRemain) {
  Child child({L"sleep", L"0"});
  ASSERT_TRUE(child.wait(10s));
  // This test still holds the process's handle, so its id stays taken.
  EXPECT_FALSE(is_process_running(child.pid()));

  Child sleeper({L"sleep", L"2"});
  EXPECT_TRUE(is_process_running(sleeper.pid()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(wait_for_processes_to_exit({sleeper.pid(), sleeper.pid(), 0}, 20.0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_EQ(sleeper.exit_code(), 0u);
}

TEST(ProcessTermination, TheCallerInsideTheTreeIsNeverTerminated) {
  // root ─┬─ sleeper
  //       └─ terminator: closes the tree of root, its own parent
  const auto answer = make_folder(L"inside") / L"pids";
  Child root({L"root-of-terminator", answer.wstring()});
  const auto pids = wait_for_answer(answer);
  ASSERT_TRUE(pids);
  std::int64_t sleeper = 0;  // the answer names the sleeper, then the terminator
  std::istringstream(*pids) >> sleeper;

  fs::path result = answer;
  result += L".terminator";
  const auto outcome = wait_for_answer(result);
  ASSERT_TRUE(outcome) << "the terminator did not live to answer";
  EXPECT_EQ(*outcome, "true|");
  ASSERT_TRUE(root.wait(5s));
  EXPECT_EQ(root.exit_code(), 1u);
  EXPECT_FALSE(is_process_running(sleeper));
}
