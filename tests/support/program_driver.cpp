/*
 * Starts the test build of the program under a virtual X server and drives it from a test.
 * VirtualDisplay forks Xvfb and learns the display number it took through a pipe. RunningProgram
 * spawns the program on that display with an environment built from scratch below a given home,
 * and sends its output to files in a temporary work folder. The program is told through an
 * environment variable to write its window report into that folder; widgets, report_head and every
 * wait re-read the report on each poll, and click and screenshot first wait for the window to be
 * mapped and for fresh reports. Exit statuses come from waitpid and are cached; Subreaper lets
 * this process reap descendants orphaned below it.
 */
#include "support/program_driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/release_fixture.h"
#include "support/test_environment.h"

// Xlib last: its macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Declared here so environment_with can walk the inherited environment, whose entries are
// "NAME=value" strings ending at a null pointer.
extern char** environ;

namespace orvel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Builds the argv/envp form posix_spawn expects: pointers into `texts`, closed by a null pointer.
// The strings must outlive the result and must not be resized while it is in use, since the
// pointers point into their buffers.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// The process environment with `extra` set on top.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& extra) {
  // Inherited entries whose name (the text before the first '=') is set in `extra` are dropped,
  // and the `extra` pairs are appended afterwards, so `extra` always wins. For example, DISPLAY=:0
  // inherited with {"DISPLAY", ":5"} gives only DISPLAY=:5.
  std::vector<std::string> result;
  for (char** at = environ; *at; ++at) {
    const std::string entry = *at;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : extra) replaced = replaced || key == name;
    if (!replaced) result.push_back(entry);
  }
  for (const auto& [key, value] : extra) result.push_back(key + "=" + value);
  return result;
}

// Runs a tool to its end; its exit status.
int run_tool(std::vector<std::string> arguments, const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env = environment_with(extra);
  auto argv = pointers(arguments);
  auto envp = pointers(env);
  pid_t pid = -1;
  // posix_spawnp searches PATH for the tool by name. It returns the error number instead of
  // setting errno, which is why strerror is given `error`.
  if (const int error = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()); error != 0) {
    throw std::runtime_error("Cannot start " + arguments[0] + ": " + std::strerror(error));
  }
  int status = 0;
  // Retries when a signal interrupts the wait, so the child is always reaped before its status is
  // read.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Follows the shell convention: a normal exit gives its code, and a death by signal gives 128
  // plus the signal number.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reverses the report's escaping. A backslash followed by t, n or r becomes a tab, line feed or
// carriage return, and a backslash followed by any other character yields that character, so
// "\\\\" becomes one backslash. A lone backslash at the very end is kept as it is.
std::string unescaped(const std::string& text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      result += text[i];
      continue;
    }
    const char next = text[++i];
    result += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return result;
}

// Returns the whole file, or an empty string when the file does not exist yet (for example, before
// the program has written its first report).
std::string read_if_present(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Matches whole path segments only: "ok" matches "dialog/ok" but not "dialog/book", because the
// suffix must start with "/".
bool path_matches(const std::string& path, const std::string& wanted) {
  return path == wanted || (path.size() > wanted.size() && path.ends_with("/" + wanted));
}

// Owns one Xlib connection for the length of a scope and closes it on destruction. It throws when
// the display cannot be opened, so `display` is never null.
struct XDisplay {
  explicit XDisplay(const std::string& name) : display(XOpenDisplay(name.c_str())) {
    if (!display) throw std::runtime_error("Cannot open the X display " + name);
  }
  ~XDisplay() { XCloseDisplay(display); }
  Display* display;
};

}  // namespace

std::filesystem::path screenshot_folder() {
  // /proc/self/exe links to the running test executable, so the folder sits beside it wherever the
  // build puts it.
  const auto folder = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "screenshots";
  std::filesystem::create_directories(folder);
  return folder;
}

int loopback_program_port() { return ORVEL_TEST_LOOPBACK_PORT; }

std::filesystem::path loopback_program() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "installer_loopback";
}

// The LoopbackServer constructor is expected to throw std::runtime_error while the port is taken.
// Each attempt that fails is retried every 250 ms, and the last error is rethrown once `limit` has
// passed.
std::unique_ptr<LoopbackServer> serve_loopback_program_port(std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    try {
      return std::make_unique<LoopbackServer>(loopback_program_port());
    } catch (const std::runtime_error&) {
      if (Clock::now() > deadline) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

VirtualDisplay::VirtualDisplay(int width, int height) {
  int fds[2];
  // The pipe carries the display number from Xvfb. Both ends are close-on-exec, so nothing else
  // the test starts inherits them.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const std::string fd_text = std::to_string(fds[1]);
  const std::string geometry = std::to_string(width) + "x" + std::to_string(height) + "x24";
  pid_ = ::fork();
  // In the child, only the write end is made inheritable again so Xvfb can write to it through
  // -displayfd. Standard streams go to /dev/null, and the depth of 24 in the geometry matches the
  // pixel layout that screenshot decodes. Status 127 reports an exec failure.
  if (pid_ == 0) {
    ::fcntl(fds[1], F_SETFD, 0);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", geometry.c_str(), "-nolisten", "tcp",
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent closes its write end before reading, so a read returns end of file as soon as Xvfb
  // exits, instead of blocking until the deadline.
  if (pid_ < 0) {
    ::close(fds[0]);
    throw std::runtime_error("fork failed");
  }
  // Xvfb writes the display number it took, then a line end, once it accepts clients.
  std::string number;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  // Reads one byte at a time, polling every 100 ms, until a line end arrives, the pipe closes, or
  // 30 seconds pass. An answer without its line end counts as a failed start.
  while (Clock::now() < deadline && (number.empty() || number.back() != '\n')) {
    pollfd poll_fd{fds[0], POLLIN, 0};
    if (::poll(&poll_fd, 1, 100) <= 0) continue;
    char c;
    if (::read(fds[0], &c, 1) != 1) break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty() || number.back() != '\n') {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not start");
  }
  // Drops the line end, so a reply of "5\n" gives the name ":5".
  number.pop_back();
  name_ = ":" + number;
}

// Asks Xvfb to stop and reaps it, retrying the wait when a signal interrupts it.
VirtualDisplay::~VirtualDisplay() {
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

void VirtualDisplay::screenshot(const std::filesystem::path& file, int left, int top, int width, int height) const {
  XDisplay x(name_);
  const Window root = DefaultRootWindow(x.display);
  XWindowAttributes attributes;
  XGetWindowAttributes(x.display, root, &attributes);
  // A zero or negative size means the whole root window. RunningProgram::screenshot relies on this
  // when the report gives no window frame.
  if (width <= 0 || height <= 0) {
    left = top = 0;
    width = attributes.width;
    height = attributes.height;
  }
  XImage* image = XGetImage(x.display, root, left, top, width, height, AllPlanes, ZPixmap);
  if (!image) throw std::runtime_error("Cannot read the screen of " + name_);
  QImage picture(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
    for (int x_at = 0; x_at < width; ++x_at) {
      const unsigned long pixel = XGetPixel(image, x_at, y);
      // Assumes the 24-bit TrueColor layout that the constructor requested, with red in bits 16 to
      // 23. For example, pixel 0x336699 gives red 0x33, green 0x66 and blue 0x99.
      line[x_at] = qRgb((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
    }
  }
  XDestroyImage(image);
  if (!picture.save(QString::fromStdString(file.string()), "PNG")) {
    throw std::runtime_error("Cannot write " + file.string());
  }
}

RunningProgram::RunningProgram(const VirtualDisplay& display, ProgramOptions options)
    : display_(display), options_(std::move(options)), work_(make_temp_dir("program")) {
  // The home is checked first because the environment, the folders and the XDG paths below are all
  // derived from it.
  if (options_.home.empty()) throw std::invalid_argument("RunningProgram needs a home folder");
  const auto home = options_.home;
  for (const char* sub : {".local/share", ".cache", "tmp"}) std::filesystem::create_directories(home / sub);
  std::filesystem::create_directories(home / "runtime");
  // Restricts the runtime folder to its owner (mode 0700), as the XDG base directory rules require
  // of XDG_RUNTIME_DIR.
  std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);

  std::vector<std::pair<std::string, std::string>> variables = {
      {"HOME", home.string()},
      {"XDG_DATA_HOME", (home / ".local/share").string()},
      {"XDG_CACHE_HOME", (home / ".cache").string()},
      {"XDG_RUNTIME_DIR", (home / "runtime").string()},
      {"TMPDIR", (home / "tmp").string()},
      {"DISPLAY", display_.name()},
      {"QT_QPA_PLATFORM", "xcb"},
      {"NO_PROXY", "127.0.0.1,localhost"},
      {"no_proxy", "127.0.0.1,localhost"},
      {"LANG", "C.UTF-8"},
      {"ORVEL_WINDOW_REPORT", (work_ / "window-report.txt").string()},
  };
  // Each option replaces any variable of the same name before being appended, so a later entry of
  // `environment` overrides both the defaults and any earlier entry.
  for (const auto& entry : options_.environment) {
    std::erase_if(variables, [&](const auto& v) { return v.first == entry.first; });
    variables.push_back(entry);
  }
  // Only the variables above and PATH reach the program.
  std::vector<std::string> env;
  bool has_path = false;
  for (const auto& [key, value] : variables) {
    env.push_back(key + "=" + value);
    has_path = has_path || key == "PATH";
  }
  // PATH falls back to the test's own PATH, and to "/usr/bin:/bin" when the test has none.
  if (!has_path) env.push_back(std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"));
  for (const char* pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* value = std::getenv(pass)) env.push_back(std::string(pass) + "=" + value);
  }
  // In a sanitizer build, what the system's D-Bus library keeps until the end
  // of the process is not reported as a leak of the program.
  write_file(work_ / "leaks.supp", "leak:libdbus-1.so\n");
  // Any LSAN_OPTIONS the test was given are kept, and the suppression file is appended after a ':'
  // separator.
  const char* leak_options = std::getenv("LSAN_OPTIONS");
  env.push_back(std::string("LSAN_OPTIONS=") + (leak_options ? std::string(leak_options) + ":" : std::string()) +
                "suppressions=" + (work_ / "leaks.supp").string());

  std::vector<std::string> arguments = {options_.program.string()};
  arguments.insert(arguments.end(), options_.arguments.begin(), options_.arguments.end());
  auto argv = pointers(arguments);
  auto envp = pointers(env);
  const std::string out_file = (work_ / "stdout.txt").string();
  const std::string err_file = (work_ / "stderr.txt").string();

  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn does not search PATH, so `program` must be a path to the file. Standard input
  // reads /dev/null, and standard output and error are truncated into the work folder for output()
  // and error_output().
  const int error = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("Cannot start " + arguments[0] + ": " + std::strerror(error));
}

RunningProgram::RunningProgram(const VirtualDisplay& display, const std::filesystem::path& home,
                               std::vector<std::string> arguments)
    : RunningProgram(display, [&] {
        ProgramOptions options;
        options.home = home;
        options.arguments = std::move(arguments);
        return options;
      }()) {}

// Kills the program if it still runs and waits up to 10 seconds, so that it is reaped and does not
// outlive the test.
RunningProgram::~RunningProgram() {
  if (running()) {
    ::kill(pid_, SIGKILL);
    wait_for_exit(std::chrono::seconds(10));
  }
}

std::optional<int> RunningProgram::wait_for_exit(std::chrono::milliseconds limit) {
  // Caches the status: once waitpid has reaped the child, the pid can no longer be waited on, so
  // `status_` is the only record of how it ended.
  if (!status_) status_ = orvel::test::wait_for_exit(pid_, limit);
  return status_;
}

// A zero limit makes a single non-blocking check.
bool RunningProgram::running() { return !wait_for_exit(std::chrono::milliseconds(0)).has_value(); }

std::string RunningProgram::output() const { return read_if_present(work_ / "stdout.txt"); }
std::string RunningProgram::error_output() const { return read_if_present(work_ / "stderr.txt"); }

// The report opens with a "report" line and a "window" line. Each other line holds six
// tab-separated fields and then the text, which may contain tabs of its own. Lines with fewer
// fields are skipped. For example, "main/ok\t10\t20\t80\t30\t1\tOK" gives path main/ok, x 10, y
// 20, size 80 by 30, enabled, and text "OK".
std::vector<ReportedWidget> RunningProgram::widgets() const {
  std::vector<ReportedWidget> result;
  std::istringstream lines(read_if_present(work_ / "window-report.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("window ") || line.starts_with("report ")) continue;
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (int i = 0; i < 6; ++i) {
      const std::size_t tab = line.find('\t', start);
      if (tab == std::string::npos) break;
      fields.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    if (fields.size() != 6) continue;
    ReportedWidget widget;
    widget.path = fields[0];
    widget.x = std::stoi(fields[1]);
    widget.y = std::stoi(fields[2]);
    widget.width = std::stoi(fields[3]);
    widget.height = std::stoi(fields[4]);
    widget.enabled = fields[5] == "1";
    widget.text = unescaped(line.substr(start));
    result.push_back(widget);
  }
  return result;
}

// Takes the first matching widget in report order, so a short path shared by several widgets finds
// only the first.
std::optional<ReportedWidget> RunningProgram::widget(const std::string& path) const {
  for (const auto& widget : widgets()) {
    if (path_matches(widget.path, path)) return widget;
  }
  return std::nullopt;
}

ReportedWidget RunningProgram::wait_for_widget(const std::string& path, std::chrono::milliseconds limit,
                                               const std::optional<std::string>& text) {
  const auto deadline = Clock::now() + limit;
  std::optional<ReportedWidget> found;
  // Polls every 50 ms and stops early once the program has ended. `found` keeps the last sighting,
  // so the failure message can show what text the widget had instead.
  for (;;) {
    found = widget(path);
    if (found && (!text || found->text == *text)) return *found;
    if (Clock::now() >= deadline || !running()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string seen;
  for (const auto& widget : widgets()) seen += "  " + widget.path + " \"" + widget.text + "\"\n";
  // Records a test failure with the widgets seen and the program's output, then throws so the test
  // stops before acting on a widget that is not there.
  ADD_FAILURE() << "No visible widget " << path << (text ? " showing \"" + *text + "\"" : std::string())
                << (found ? " (it shows \"" + found->text + "\")" : std::string())
                << (running() ? "" : "; the program has ended") << "\nVisible widgets:\n"
                << seen << "Standard output:\n"
                << output() << "Standard error:\n"
                << error_output();
  throw std::runtime_error("widget not found: " + path);
}

void RunningProgram::wait_until_gone(const std::string& path, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // Also returns when the program has ended, since an ended program shows no widgets. The widget
  // is checked before the deadline, so it is always looked for at least once.
  while (widget(path) && running()) {
    if (Clock::now() >= deadline) {
      ADD_FAILURE() << "The widget " << path << " is still visible";
      throw std::runtime_error("widget still visible: " + path);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// Fields missing from the report stay zero. A window of 0 therefore means no window has been
// reported yet, and a zero frame size makes the screenshot cover the whole screen.
RunningProgram::ReportHead RunningProgram::report_head() const {
  std::istringstream lines(read_if_present(work_ / "window-report.txt"));
  ReportHead head;
  std::string word;
  if (lines >> word && word == "report") lines >> head.count;
  if (lines >> word && word == "window") {
    lines >> head.window >> head.frame_x >> head.frame_y >> head.frame_width >> head.frame_height;
  }
  return head;
}

unsigned long RunningProgram::window_id() const { return report_head().window; }

void RunningProgram::screenshot(const std::filesystem::path& file) {
  wait_for_window_mapped(std::chrono::seconds(10));
  // Two more reports: the event loop has run since, and the window has painted.
  const long long seen = report_head().count;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // Gives up after 10 seconds without failing, and takes the picture with whatever the latest
  // report shows.
  while (report_head().count < seen + 2 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const ReportHead head = report_head();
  display_.screenshot(file, head.frame_x, head.frame_y, head.frame_width, head.frame_height);
}

void RunningProgram::wait_for_window_mapped(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // Uses its own X connection and asks the server whether the reported window is viewable.
  // XGetWindowAttributes returns zero for a window that does not exist or no longer exists, and
  // that case is simply polled again.
  XDisplay x(display_.name());
  for (;;) {
    if (const unsigned long id = window_id(); id != 0) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(x.display, id, &attributes) && attributes.map_state == IsViewable) return;
    }
    if (Clock::now() >= deadline) throw std::runtime_error("The program's window was not mapped");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void RunningProgram::click(const std::string& path) {
  ReportedWidget target = wait_for_widget(path);
  wait_for_window_mapped(std::chrono::seconds(10));
  // A widget that has just been shown may be reported before its layout has
  // placed it: click only where a later report shows it at the same place.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  // Geometry is compared only when the report count has risen. `target` follows each new report,
  // so the loop stops after two reports in a row give the same place and size, or after 5 seconds
  // with the latest place seen.
  long long seen = report_head().count;
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long long count = report_head().count;
    if (count <= seen) continue;
    seen = count;
    const std::optional<ReportedWidget> now = widget(path);
    if (!now) continue;
    const bool settled = now->x == target.x && now->y == target.y && now->width == target.width &&
                         now->height == target.height;
    target = *now;
    if (settled) break;
  }
  // Integer centre: a widget at x 100 with width 81 is clicked at x 140.
  const int x = target.x + target.width / 2;
  const int y = target.y + target.height / 2;
  // Only DISPLAY is added; xdotool otherwise inherits the test's environment.
  const int status = run_tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"},
                              {{"DISPLAY", display_.name()}});
  if (status != 0) throw std::runtime_error("xdotool failed with status " + std::to_string(status));
}

void RunningProgram::close_window() {
  wait_for_window_mapped(std::chrono::seconds(10));
  XDisplay x(display_.name());
  const Window window = window_id();
  XEvent event{};
  // Builds the ICCCM close request: a WM_PROTOCOLS client message whose first data item is the
  // WM_DELETE_WINDOW atom. With no event mask, the event goes to the client that created the
  // window.
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x.display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x.display, window, False, NoEventMask, &event);
  // Waits until the server has processed the send before the connection closes at the end of the
  // scope.
  XSync(x.display, False);
}

// Makes this process the parent of any descendant that is orphaned, so such processes stay
// reapable here.
Subreaper::Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

Subreaper::~Subreaper() {
  // Reaps, without blocking, every child that has already ended, then stops being a subreaper.
  // Children still running are left alone.
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Polls with WNOHANG every 20 ms, so a zero limit makes one check. A child killed by SIGKILL gives
// 137. A pid that is not a child of this process never matches, so the result is std::nullopt once
// `limit` has passed.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Matches the XDG_DATA_HOME that RunningProgram sets below the same home, so these paths point
// where the program writes.
std::filesystem::path InstalledLayout::data() const { return home / ".local/share"; }
std::filesystem::path InstalledLayout::install_base() const { return home / "Applications"; }
std::filesystem::path InstalledLayout::appimage() const { return install_base() / FakeRelease::APPIMAGE; }
std::filesystem::path InstalledLayout::user_data() const { return data() / "Corvantis" / "Corvantis Vantrel"; }
std::filesystem::path InstalledLayout::configuration() const { return user_data() / "configuration.json"; }
std::filesystem::path InstalledLayout::models() const { return user_data() / "components" / "models"; }
std::filesystem::path InstalledLayout::installer() const { return user_data() / "binaries" / FakeRelease::INSTALLER; }
std::filesystem::path InstalledLayout::desktop_entry() const {
  return data() / "applications" / "corvantis.vantrel.desktop";
}
std::filesystem::path InstalledLayout::icon() const { return data() / "icons/hicolor/512x512/apps/vantrel.png"; }
// Lies below the cache folder that RunningProgram passes as XDG_CACHE_HOME.
std::filesystem::path InstalledLayout::temp() const { return home / ".cache" / "CorvantisTemp"; }

}  // namespace orvel::test
