#include "orvel/engine/run_lock.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QString>

#include "orvel/config/config.h"
#include "orvel/platform/platform.h"
#include "orvel/utilities/log.h"

std::string OrvelRunLock::lock_file_path() {
  return OrvelPath::join(orvel::platform::platform_name(),
                         {OrvelPath::APP_USER_DATA_DIR, std::string(OrvelText::APP_ABBREVIATION) + ".lock"});
}

OrvelRunLock::OrvelRunLock() {
  const std::string path = lock_file_path();
  const QString name = QString::fromStdString(path);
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
    const std::string running =
        "Another installation, update or uninstallation of " + std::string(OrvelText::APP_NAME) + " is in progress";
    refusal_ = running + ". Please wait until it has finished, then try again.";
    qint64 pid = 0;
    QString host;
    QString program;
    std::string holder = "'" + path + "' is held";
    if (file->getLockInfo(&pid, &host, &program)) holder += " by process " + std::to_string(pid);
    orvel::log::error(running, holder);
    return;
  }
  refusal_ = "Unable to create the lock file " + path + ".";
  orvel::log::error(refusal_, file->error() == QLockFile::PermissionError ? "permission denied" : "unknown error");
}

OrvelRunLock::~OrvelRunLock() {
  file_.reset();
  for (const auto& folder : made_folders_) {
    if (!QDir().rmdir(QString::fromStdString(folder))) break;
  }
}

bool OrvelRunLock::held() const { return file_ != nullptr; }

const std::string& OrvelRunLock::refusal() const { return refusal_; }
