// The real program (its test build) on a virtual X server, driven by the
// server's own pointer: the page switches of the home page and the end of the
// program by the window's close request.

#include <gtest/gtest.h>

#include "support/program_driver.h"
#include "support/test_environment.h"

namespace {

using namespace std::chrono_literals;
using orvel::test::RunningProgram;
using orvel::test::VirtualDisplay;

TEST(ProgramUnderXvfb, OpensOnTheHomePageSwitchesOnAClickAndEndsWithZeroWhenClosed) {
  auto server = orvel::test::serve_loopback_program_port();
  VirtualDisplay display;
  RunningProgram program(display, orvel::test::make_temp_dir("home"));

  const auto install = program.wait_for_widget("home_page_container/install_button", 20s, "Install");
  EXPECT_TRUE(install.enabled);
  EXPECT_GT(install.width, 0);

  program.click("home_page_container/install_button");
  program.wait_until_gone("home_page_container/install_button");
  program.wait_for_widget("install_page_container");

  program.close_window();
  EXPECT_EQ(program.wait_for_exit(10s), 0) << program.output() << program.error_output();
  // Nothing was written to the data folder.
  EXPECT_FALSE(std::filesystem::exists(program.home() / ".local/share" / "Corvantis"));
}

}  // namespace
