#pragma once
// Runs the real program, as built for tests (installer_loopback), on a
// virtual X server and drives its window with the server's own pointer.
//
//   auto server = orvel::test::serve_loopback_program_port();   // its release server
//   orvel::test::VirtualDisplay display;
//   orvel::test::RunningProgram program(display, {.home = home});
//   program.click("home_page_container/install_button");
//   program.wait_for_widget("license_page/accept_button");
//   program.close_window();
//   EXPECT_EQ(program.wait_for_exit(std::chrono::seconds(5)), 0);
//
// The test build of the program reports its visible, named widgets (place on
// the screen, enabled, text) to a file ten times a second; the driver reads
// that report to find a widget and clicks its centre through the XTEST
// extension (xdotool). Closing sends the window manager's close request
// (WM_DELETE_WINDOW), as a person closing the window would.
//
// Tests that use the fixed port must live in a file named test_*_xvfb.cpp, so
// that CTest runs them one at a time.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/loopback_server.h"

namespace orvel::test {

// The port of the release server that installer_loopback was built for.
int loopback_program_port();
// installer_loopback, beside the running test executable.
std::filesystem::path loopback_program();

// A loopback server on the loopback program's port. While another process
// holds the port (a test of another build), it tries again until `limit`.
std::unique_ptr<LoopbackServer> serve_loopback_program_port(
    std::chrono::seconds limit = std::chrono::seconds(180));

// Where the tests that drive the program keep their pictures of its window:
// "screenshots" beside the test executable, made when missing.
std::filesystem::path screenshot_folder();

// While it lives, this process takes in the processes orphaned below it (such
// as what the program started, once the program has ended), so that their
// exit status can be read; the destructor reaps those that have ended.
struct Subreaper {
  Subreaper();
  ~Subreaper();
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;
};

// The exit status of the child `pid` once it has ended within `limit` (128 +
// the signal number when a signal ended it), std::nullopt while it runs.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit);

// The files and folders of an install below `home`, as the program lays them out.
struct InstalledLayout {
  explicit InstalledLayout(const std::filesystem::path& home) : home(home) {}
  std::filesystem::path home;
  std::filesystem::path data() const;           // XDG_DATA_HOME
  std::filesystem::path install_base() const;   // the Applications folder
  std::filesystem::path appimage() const;
  std::filesystem::path user_data() const;
  std::filesystem::path configuration() const;
  std::filesystem::path models() const;         // the models folder of the components
  std::filesystem::path installer() const;      // the manager program
  std::filesystem::path desktop_entry() const;
  std::filesystem::path icon() const;
  std::filesystem::path temp() const;
};

// An Xvfb server on a free display number, stopped by the destructor.
class VirtualDisplay {
 public:
  explicit VirtualDisplay(int width = 1920, int height = 1080);
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":N"
  const std::string& name() const { return name_; }
  // Saves the screen (or the given rectangle of it) as a PNG file.
  void screenshot(const std::filesystem::path& file, int left = 0, int top = 0, int width = 0, int height = 0) const;

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// One visible widget of the program's report.
struct ReportedWidget {
  std::string path;  // object names from the window down, joined with "/"
  int x = 0;         // screen coordinates of the top-left corner
  int y = 0;
  int width = 0;
  int height = 0;
  bool enabled = false;
  std::string text;
};

struct ProgramOptions {
  std::filesystem::path program = loopback_program();
  std::vector<std::string> arguments;
  // HOME of the program; XDG_DATA_HOME, XDG_CACHE_HOME, XDG_RUNTIME_DIR and
  // TMPDIR are placed below it. Required.
  std::filesystem::path home;
  // Set (or, with an empty value, replace) variables of the program's
  // environment, after the defaults above; PATH is the test's own unless set here.
  std::vector<std::pair<std::string, std::string>> environment;
};

// The program started on `display`; the destructor kills it (SIGKILL) if it
// still runs and reaps it.
class RunningProgram {
 public:
  RunningProgram(const VirtualDisplay& display, ProgramOptions options);
  // The loopback program with `home` and `arguments`.
  RunningProgram(const VirtualDisplay& display, const std::filesystem::path& home,
                 std::vector<std::string> arguments = {});
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  const std::filesystem::path& home() const { return options_.home; }

  // The exit status once the program has ended within `limit` (128 + the
  // signal number when a signal ended it), std::nullopt while it runs.
  std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
  bool running();
  std::string output() const;        // standard output so far
  std::string error_output() const;  // standard error so far

  // The latest report: every visible widget that has an object name.
  std::vector<ReportedWidget> widgets() const;
  // The widget whose path is `path` or ends with "/" + `path`.
  std::optional<ReportedWidget> widget(const std::string& path) const;
  // Waits until that widget is visible (and, with `text`, shows exactly that
  // text); fails the test and throws when `limit` passes first.
  ReportedWidget wait_for_widget(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(20),
                                 const std::optional<std::string>& text = std::nullopt);
  // Waits until no visible widget has that path.
  void wait_until_gone(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(20));

  // Moves the pointer to the centre of the widget and clicks the left button.
  void click(const std::string& path);
  // Asks the window to close, as the window manager's close button does.
  void close_window();

  // Saves a picture of the program's window once it has painted.
  void screenshot(const std::filesystem::path& file);

 private:
  struct ReportHead {
    long long count = 0;
    unsigned long window = 0;
    int frame_x = 0;
    int frame_y = 0;
    int frame_width = 0;
    int frame_height = 0;
  };
  ReportHead report_head() const;
  void wait_for_window_mapped(std::chrono::milliseconds limit);
  unsigned long window_id() const;

  const VirtualDisplay& display_;
  ProgramOptions options_;
  std::filesystem::path work_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace orvel::test
