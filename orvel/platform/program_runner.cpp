/*
 * Runs other programs through QProcess, converting the argument lists to QStrings and reading
 * standard input from the null device. run starts the program and waits for it, either without
 * limit or until the time-out. When the time-out runs out it kills the program. It then collects
 * both output streams and how the program ended. start_detached hands the program to
 * QProcess::startDetached and returns at once.
 */
#include "orvel/platform/program_runner.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace orvel::platform {
namespace {

QStringList to_qt(const std::vector<std::string>& arguments) {
  QStringList list;
  list.reserve(static_cast<qsizetype>(arguments.size()));
  for (const auto& argument : arguments) list << QString::fromStdString(argument);
  return list;
}

class QtProgramRunner final : public ProgramRunner {
 public:
  ProgramResult run(const std::string& program, const std::vector<std::string>& arguments,
                    std::optional<std::chrono::milliseconds> timeout) override {
    ProgramResult result;
    QProcess process;
    process.setProgram(QString::fromStdString(program));
    process.setArguments(to_qt(arguments));
    process.setStandardInputFile(QProcess::nullDevice());
    // Opened ReadOnly: the program's input is the null device, so nothing is written to it.
    process.start(QIODevice::ReadOnly);
    // -1 waits without limit for the start to succeed or fail; a missing program ends here with
    // started false and Qt's error text.
    if (!process.waitForStarted(-1)) {
      result.error = process.errorString().toStdString();
      return result;
    }
    result.started = true;
    // Example: a 5000 ms time-out waits 5000 ms, and no time-out passes -1, which waits as long as
    // the program runs.
    const int wait_ms = timeout ? static_cast<int>(timeout->count()) : -1;
    // waitForFinished also returns false when the program has already ended, so the state check
    // keeps a finished program from being counted as timed out.
    if (!process.waitForFinished(wait_ms) && process.state() != QProcess::NotRunning) {
      process.kill();
      // After the kill, waiting without limit lets the process end fully before its output and
      // status are read.
      process.waitForFinished(-1);
      result.timed_out = true;
      result.error = "timed out";
    }
    // Output is read only after the end, so a timed-out result still carries what the program
    // wrote before it was killed.
    result.standard_output = process.readAllStandardOutput().toStdString();
    result.standard_error = process.readAllStandardError().toStdString();
    if (!result.timed_out) {
      // The exit code is stored only for a normal exit; a crash leaves it at -1, so succeeded() is
      // false.
      if (process.exitStatus() == QProcess::CrashExit) {
        result.crashed = true;
        result.error = process.errorString().toStdString();
      } else {
        result.exit_code = process.exitCode();
      }
    }
    return result;
  }

  bool start_detached(const std::string& program, const std::vector<std::string>& arguments,
                      std::string* error) override {
    QProcess process;
    process.setProgram(QString::fromStdString(program));
    process.setArguments(to_qt(arguments));
    process.setStandardInputFile(QProcess::nullDevice());
    if (process.startDetached()) return true;
    if (error) *error = process.errorString().toStdString();
    return false;
  }
};

}  // namespace

ProgramRunner& ProgramRunner::system() {
  static QtProgramRunner runner;
  return runner;
}

}  // namespace orvel::platform
