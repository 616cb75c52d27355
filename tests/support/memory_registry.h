#pragma once
// An in-memory HKEY_LOCAL_MACHINE with separate 64-bit and 32-bit views, as a
// 64-bit process on 64-bit Windows sees them: the default view is the 64-bit
// one unless `set_default_view` says otherwise (a 32-bit process, or a third,
// independent tree). Key and value names compare case-insensitively, as in
// the registry. Every call is recorded; failures can be injected per
// operation, view and key. Install it with
//   orvel::platform::ScopedService<orvel::platform::Registry> scope(registry);

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvel/platform/registry.h"

namespace orvel::test {

enum class RegistryOperation { OpenKey, ReadValue, Subkeys, CreateKey, SetValue, DeleteValue, DeleteKey, DeleteTree };

struct RegistryCall {
  RegistryOperation operation;
  orvel::platform::RegistryView view;
  std::string key_path;
  std::string value_name;  // value operations only
};

class MemoryRegistry : public orvel::platform::Registry {
 public:
  using View = orvel::platform::RegistryView;
  using Outcome = orvel::platform::RegistryOutcome;

  // Which tree the default view reaches: Bits64 (the initial setting),
  // Bits32, or Default for a tree of its own.
  void set_default_view(View target);

  // Direct access for arranging and inspecting (not recorded, never failing).
  void put_key(View view, const std::string& key_path);
  void put_value(View view, const std::string& key_path, const std::string& name,
                 const orvel::platform::RegistryValue& value);
  bool has_key(View view, const std::string& key_path) const;
  std::optional<orvel::platform::RegistryValue> value(View view, const std::string& key_path,
                                                      const std::string& name) const;
  // Value names of a key in the order they were first written.
  std::vector<std::string> value_names(View view, const std::string& key_path) const;

  // The next `times` calls (all of them with a negative count) of `operation`
  // that match `view` (any when empty) and `key_path` (any when empty) fail
  // with `status` and `error` instead of acting.
  void inject_failure(RegistryOperation operation, std::optional<View> view, std::string key_path,
                      orvel::platform::RegistryStatus status, std::string error, int times = -1);

  std::vector<RegistryCall> calls() const;

  Outcome open_key(View view, const std::string& key_path) override;
  orvel::platform::RegistryAnswer<orvel::platform::RegistryValue> read_value(View view, const std::string& key_path,
                                                                            const std::string& name) override;
  orvel::platform::RegistryAnswer<std::vector<std::string>> subkeys(View view, const std::string& key_path) override;
  Outcome create_key(View view, const std::string& key_path) override;
  Outcome set_value(View view, const std::string& key_path, const std::string& name,
                    const orvel::platform::RegistryValue& value) override;
  Outcome delete_value(View view, const std::string& key_path, const std::string& name) override;
  Outcome delete_key(View view, const std::string& key_path) override;
  Outcome delete_tree(View view, const std::string& key_path) override;

 private:
  struct Key {
    std::string name;  // as first written
    std::vector<std::pair<std::string, orvel::platform::RegistryValue>> values;
    std::map<std::string, Key> children;  // by lower-cased name
  };
  struct Failure {
    RegistryOperation operation;
    std::optional<View> view;
    std::string key_path;
    orvel::platform::RegistryStatus status;
    std::string error;
    int times;
  };

  Key& tree(View view);
  const Key& tree(View view) const;
  Key* find(View view, const std::string& key_path);
  const Key* find(View view, const std::string& key_path) const;
  Key& make(View view, const std::string& key_path);
  std::optional<Outcome> begin(RegistryOperation operation, View view, const std::string& key_path,
                               const std::string& value_name = {});

  mutable std::mutex mutex_;
  View default_target_ = View::Bits64;
  Key trees_[3];
  std::vector<RegistryCall> calls_;
  std::vector<Failure> failures_;
};

}  // namespace orvel::test
