#pragma once
// One install, update or uninstall at a time. Each run holds a lock file
// beside configuration.json in the per-user data folder for as long as it
// runs; a second run that finds it held ends at once and touches nothing. A
// lock left by a run that was killed (its process is gone) is taken over.
// Anything but a file at the lock's names (a FIFO, a folder, a link) ends the
// run at once with an error, as does a lock left behind that cannot be taken
// over (a full disk), with its reason.
// Folders made for the lock file go again with it when they are still empty,
// so that a run that ends without doing anything leaves nothing behind.
//
//   const OrvelRunLock lock;
//   if (!lock.held()) return failure(lock.refusal());

#include <memory>
#include <string>
#include <vector>

class QLockFile;

class OrvelRunLock {
 public:
  // Takes the lock at once, without waiting; prints an error line when it
  // cannot.
  OrvelRunLock();
  ~OrvelRunLock();
  OrvelRunLock(const OrvelRunLock&) = delete;
  OrvelRunLock& operator=(const OrvelRunLock&) = delete;

  bool held() const;
  // The text for the page when the lock is not held: another run holds it,
  // something that is not a file stands at its name, a lock left behind
  // cannot be taken over, or the lock file cannot be made.
  const std::string& refusal() const;

  // The lock file: APP_ABBREVIATION + ".lock" in the per-user data folder.
  static std::string lock_file_path();

 private:
  std::unique_ptr<QLockFile> file_;
  std::string refusal_;
  std::vector<std::string> made_folders_;  // the deepest first
};
