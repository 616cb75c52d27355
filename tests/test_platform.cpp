/*
 * Covers the platform layer: the platform name and its nesting scoped overrides, the home folder
 * lookup, and the program runner. The runner runs a program with an argument list and reports its
 * exit code, captured output, a program that cannot start, and a time-out. A recording runner can
 * replace the system one for a scope, after which the global accessor returns to the system
 * runner.
 */
#include <gtest/gtest.h>

#include <thread>

#include "orvel/platform/platform.h"
#include "orvel/platform/program_runner.h"
#include "support/recording_program_runner.h"
#include "support/test_environment.h"

using namespace orvel::platform;
using namespace std::chrono_literals;

TEST(PlatformName, ScopedOverridesNestAndRestore) {
  const auto built = build_platform_name();
  EXPECT_EQ(platform_name(), built);
  {
    ScopedPlatformName windows("Windows");
    EXPECT_EQ(platform_name(), "Windows");
    {
      ScopedPlatformName darwin("Darwin");
      EXPECT_EQ(platform_name(), "Darwin");
      std::string seen;
      // Reading the name from a second thread shows the override is process-wide rather than held
      // per thread.
      std::thread([&] { seen = platform_name(); }).join();
      EXPECT_EQ(seen, "Darwin") << "the override holds for every thread";
    }
    EXPECT_EQ(platform_name(), "Windows");
  }
  EXPECT_EQ(platform_name(), built);
}

TEST(PlatformFolders, HomeFromTheVariableAndEmptyCountsAsUnset) {
  {
    orvel::test::ScopedEnv home("HOME", "/srv/someone");
    EXPECT_EQ(home_folder(), "/srv/someone");
  }
  // An empty HOME is not a home folder: the user database answers instead,
  // so no folder becomes relative to the working folder.
  orvel::test::ScopedEnv empty("HOME", "");
  // Only the leading slash is checked, since the exact folder comes from this machine's user
  // database.
  EXPECT_TRUE(home_folder().starts_with("/")) << home_folder();
}

TEST(ProgramRunner, RunsWithArgumentListAndCapturesOutput) {
  // An argument with shell metacharacters reaches the program verbatim.
  const auto result = ProgramRunner::system().run("printf", {"%s|%s", "a b;$(x)", "'q'"});
  ASSERT_TRUE(result.succeeded()) << result.error;
  EXPECT_EQ(result.standard_output, "a b;$(x)|'q'");
}

TEST(ProgramRunner, ReportsExitCodeMissingProgramAndTimeout) {
  const auto failed = ProgramRunner::system().run("sh", {"-c", "echo oops >&2; exit 3"});
  EXPECT_TRUE(failed.started);
  EXPECT_EQ(failed.exit_code, 3);
  EXPECT_EQ(failed.standard_error, "oops\n");
  EXPECT_FALSE(failed.succeeded());

  const auto missing = ProgramRunner::system().run("orvel-no-such-program", {});
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.error.empty());

  // A 200 ms limit against a 5 s sleep: the run is ended and reported as timed out, which also
  // counts as not succeeded.
  const auto slow = ProgramRunner::system().run("sleep", {"5"}, 200ms);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_FALSE(slow.succeeded());
}

TEST(ProgramRunner, ScopedStandInReceivesCalls) {
  orvel::test::RecordingProgramRunner recorder;
  {
    ScopedService<ProgramRunner> scope(recorder);
    EXPECT_TRUE(program_runner().run("osascript", {"-e", "x"}).succeeded());
    EXPECT_TRUE(program_runner().start_detached("open", {"/Applications/A.app"}));
  }
  // Leaving the scope puts the system runner back; the recorder outlives the scope, so its calls
  // can still be inspected.
  EXPECT_EQ(&program_runner(), &ProgramRunner::system());
  const auto calls = recorder.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].program, "osascript");
  EXPECT_EQ(calls[1].detached, true);
}
