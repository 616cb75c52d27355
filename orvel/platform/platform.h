#pragma once
// The platform seam. Every per-platform branch in the program is chosen at run
// time from one name: "Windows", "Darwin" or "Linux". The running program takes
// it from the build; tests override it for a scope.
//
// Operating-system services that are not available everywhere (registry,
// shell links, process table, program runner, ...) are interfaces in this
// folder. Each interface `I` provides `static I& system()`, the real backend of
// the build. `Service<I>::get()` returns the backend in force: the system one,
// or a stand-in installed for a scope with `ScopedService<I>`.

#include <atomic>
#include <cstdint>
#include <string>

namespace orvel::platform {

// Name of the platform the program was built for.
std::string build_platform_name();

// Name in force: the scoped override if one is set, else the build's.
std::string platform_name();

// Folder that holds the running executable, with symbolic links resolved.
// Throws std::runtime_error when the system does not report it.
std::string executable_folder();

// The current user's home (profile) folder as the system reports it; empty
// when it reports none.
std::string home_folder();

// Id of the running process.
std::int64_t current_process_id();

// Replaces the platform name for the lifetime of the object (tests only).
// Scopes nest; the previous name is restored on destruction.
class ScopedPlatformName {
 public:
  explicit ScopedPlatformName(std::string name);
  ~ScopedPlatformName();
  ScopedPlatformName(const ScopedPlatformName&) = delete;
  ScopedPlatformName& operator=(const ScopedPlatformName&) = delete;

 private:
  std::string previous_;
  bool had_previous_;
};

template <class Interface>
class Service {
 public:
  static Interface& get() {
    Interface* replacement = slot().load(std::memory_order_acquire);
    return replacement ? *replacement : Interface::system();
  }

 private:
  template <class>
  friend class ScopedService;
  static std::atomic<Interface*>& slot() {
    static std::atomic<Interface*> value{nullptr};
    return value;
  }
};

// Installs a stand-in for one service for the lifetime of the object. The
// stand-in must outlive the scope. Scopes nest.
template <class Interface>
class ScopedService {
 public:
  explicit ScopedService(Interface& replacement)
      : previous_(Service<Interface>::slot().exchange(&replacement, std::memory_order_acq_rel)) {}
  ~ScopedService() { Service<Interface>::slot().store(previous_, std::memory_order_release); }
  ScopedService(const ScopedService&) = delete;
  ScopedService& operator=(const ScopedService&) = delete;

 private:
  Interface* previous_;
};

}  // namespace orvel::platform
