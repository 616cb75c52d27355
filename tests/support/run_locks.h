#pragma once
// The lock that lets one install, update or uninstall run at a time, as the
// tests need it: held by another run, or left behind by a run that was
// killed while it held it.
//
//   orvel::test::HeldRunLock other_run;   // a run in progress
//   orvel::test::leave_lock_of_killed_run();

#include <QLockFile>
#include <memory>

namespace orvel::test {

// Holds the run lock for the object's lifetime, as a run in progress does.
class HeldRunLock {
 public:
  HeldRunLock();
  ~HeldRunLock();
  HeldRunLock(const HeldRunLock&) = delete;
  HeldRunLock& operator=(const HeldRunLock&) = delete;

 private:
  std::unique_ptr<QLockFile> file_;
};

// Writes the lock file as a run writes it, naming a process that has ended
// since (a child of this one, started and reaped here).
void leave_lock_of_killed_run();

}  // namespace orvel::test
