#include "orvel/engine/run_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QString>
#include <QSysInfo>
#include <QTemporaryFile>
#include <filesystem>
#include <system_error>

#include "orvel/config/config.h"
#include "orvel/platform/platform.h"
#include "orvel/platform/system_text.h"
#include "orvel/utilities/app_ops_process.h"
#include "orvel/utilities/log.h"

namespace fs = std::filesystem;

namespace {

// The type of the entry at `path` itself, a link not followed; `none` when
// it cannot be examined.
fs::file_type entry_type(const std::string& path) {
  std::error_code error;
  return fs::symlink_status(orvel::platform::path_from_utf8(path), error).type();
}

// An entry that is not a file as the log names it.
std::string kind_of(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::symlink:
      return "a symbolic link";
    case fs::file_type::fifo:
      return "a FIFO";
    case fs::file_type::block:
      return "a block device";
    case fs::file_type::character:
      return "a character device";
    case fs::file_type::socket:
      return "a socket";
    default:
      return "something other than a file";
  }
}

// True when the lock file names a process of this machine that has ended:
// one that QLockFile takes over as left behind.
bool left_by_ended_process(qint64 pid, const QString& host) {
  if (!host.isEmpty() && host != QSysInfo::machineHostName()) return false;
  if (pid == QCoreApplication::applicationPid()) return false;
  const bool windows = orvel::platform::platform_name() == "Windows";
  return orvel::app_ops::usable_pid(pid, windows) && !orvel::app_ops::is_process_running(pid) &&
         !orvel::app_ops::is_process_refusing_access(pid);
}

// Why no file can be written in `folder`, found by writing a small file there
// (removed again); "unknown error" when that works.
std::string why_no_file_can_be_written(const std::string& folder) {
  QTemporaryFile probe(QString::fromStdString(folder) + QStringLiteral("/.lock-probe-XXXXXX"));
  if (!probe.open()) return probe.errorString().toStdString();
  const QByteArray content(256, '0');
  if (probe.write(content) != content.size() || !probe.flush()) return probe.errorString().toStdString();
  return "unknown error";
}

}  // namespace

std::string OrvelRunLock::lock_file_path() {
  return OrvelPath::join(orvel::platform::platform_name(),
                         {OrvelPath::APP_USER_DATA_DIR, std::string(OrvelText::APP_ABBREVIATION) + ".lock"});
}

OrvelRunLock::OrvelRunLock() {
  const std::string path = lock_file_path();
  const QString name = QString::fromStdString(path);
  // QLockFile reads a lock file that it finds, and the one beside it that
  // guards the take-over of a lock left behind (".rmlock", which may have
  // its own): a FIFO there would make it wait for ever, and a folder or a
  // link would never count as left behind. Anything but a file at one of
  // these names ends the run before QLockFile looks at it.
  for (std::string candidate = path;; candidate += ".rmlock") {
    const fs::file_type type = entry_type(candidate);
    if (type != fs::file_type::regular) {
      if (type == fs::file_type::not_found || type == fs::file_type::none) break;
      refusal_ = "Unable to use the lock file " + candidate + ": it is not a file.";
      orvel::log::error("Unable to use the lock file " + candidate, "it is " + kind_of(type) + ", not a file");
      return;
    }
  }
  // The folders that the lock file needs and that are not there yet.
  for (QString folder = QString::fromStdString(OrvelPath::APP_USER_DATA_DIR);
       !folder.isEmpty() && !QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink();) {
    made_folders_.push_back(folder.toStdString());
    const QString parent = QFileInfo(folder).path();
    if (parent == folder) break;
    folder = parent;
  }
  QDir().mkpath(QString::fromStdString(OrvelPath::APP_USER_DATA_DIR));
  auto file = std::make_unique<QLockFile>(name);
  // A run may last as long as its downloads: only a lock whose process is
  // gone counts as left behind, never one that is merely old.
  file->setStaleLockTime(0);
  if (file->tryLock(0)) {
    file_ = std::move(file);
    return;
  }
  if (file->error() == QLockFile::LockFailedError) {
    qint64 pid = 0;
    QString host;
    QString program;
    const bool named = file->getLockInfo(&pid, &host, &program);
    if (named && left_by_ended_process(pid, host)) {
      // QLockFile could not replace it (its own files could not be written):
      // the lock stays as it is, since only QLockFile's take-over keeps two
      // runs from both taking it.
      const std::string reason = why_no_file_can_be_written(OrvelPath::APP_USER_DATA_DIR);
      refusal_ = "Unable to take over the lock file " + path + ", left by a run that has ended: " + reason + ".";
      orvel::log::error("Unable to take over the lock file " + path + ", left by process " + std::to_string(pid) +
                            ", which has ended",
                        reason);
      return;
    }
    const std::string running =
        "Another installation, update or uninstallation of " + std::string(OrvelText::APP_NAME) + " is in progress";
    refusal_ = running + ". Please wait until it has finished, then try again.";
    std::string holder = "'" + path + "' is held";
    if (named) holder += " by process " + std::to_string(pid);
    orvel::log::error(running, holder);
    return;
  }
  refusal_ = "Unable to create the lock file " + path + ".";
  orvel::log::error("Unable to create the lock file " + path,
                    file->error() == QLockFile::PermissionError ? "permission denied" : "unknown error");
}

OrvelRunLock::~OrvelRunLock() {
  file_.reset();
  for (const auto& folder : made_folders_) {
    if (!QDir().rmdir(QString::fromStdString(folder))) break;
  }
}

bool OrvelRunLock::held() const { return file_ != nullptr; }

const std::string& OrvelRunLock::refusal() const { return refusal_; }
