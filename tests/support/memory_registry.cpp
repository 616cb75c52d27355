/*
 * Models a registry in memory: one tree of keys per view, with key and value names matched without
 * regard to case but stored as first spelled. Test setup goes through put_key and put_value and is
 * read back with has_key, value and value_names, none of which log a call or fail. The platform
 * operations first pass through begin, which records the call and may answer with an injected
 * failure, and only then read or change the tree. Every public method takes mutex_ before the
 * private helpers run.
 */
#include "support/memory_registry.h"

#include <algorithm>
#include <cctype>

namespace orvel::test {
namespace {

using orvel::platform::RegistryAnswer;
using orvel::platform::RegistryStatus;
using orvel::platform::RegistryValue;

std::string lower(std::string text) {
  // Lowers ASCII letters byte by byte; the unsigned char cast keeps bytes above 127 valid for
  // std::tolower.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Splits on backslashes and drops empty parts, so "\\A\\\\B\\" gives A and B, and an empty path
// gives no parts, which the callers read as the root of the view.
std::vector<std::string> split_key(const std::string& key_path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : key_path) {
    if (c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

MemoryRegistry::Outcome not_found() {
  // The status and text the platform reports for a missing key or value.
  return {RegistryStatus::NotFound, "[WinError 2] The system cannot find the file specified"};
}

}  // namespace

void MemoryRegistry::set_default_view(View target) {
  std::lock_guard lock(mutex_);
  default_target_ = target;
}

MemoryRegistry::Key& MemoryRegistry::tree(View view) {
  // View::Default resolves to the target set by set_default_view at the moment of each call.
  if (view == View::Default) view = default_target_;
  return trees_[static_cast<int>(view)];
}

const MemoryRegistry::Key& MemoryRegistry::tree(View view) const {
  if (view == View::Default) view = default_target_;
  return trees_[static_cast<int>(view)];
}

// Walks children by lowercased part names and returns null at the first missing part; a path with
// no parts gives the root of the view.
MemoryRegistry::Key* MemoryRegistry::find(View view, const std::string& key_path) {
  Key* key = &tree(view);
  for (const auto& part : split_key(key_path)) {
    auto child = key->children.find(lower(part));
    if (child == key->children.end()) return nullptr;
    key = &child->second;
  }
  return key;
}

const MemoryRegistry::Key* MemoryRegistry::find(View view, const std::string& key_path) const {
  // Reuses the non-const walk, which changes nothing.
  return const_cast<MemoryRegistry*>(this)->find(view, key_path);
}

MemoryRegistry::Key& MemoryRegistry::make(View view, const std::string& key_path) {
  Key* key = &tree(view);
  for (const auto& part : split_key(key_path)) {
    // operator[] creates any missing key on the way; its name is set only on creation, so after
    // make("A\\Run") a later make("a\\RUN") leaves the names A and Run.
    Key& child = key->children[lower(part)];
    if (child.name.empty()) child.name = part;
    key = &child;
  }
  return *key;
}

void MemoryRegistry::put_key(View view, const std::string& key_path) {
  std::lock_guard lock(mutex_);
  make(view, key_path);
}

// Bypasses begin: no call is logged and no injected failure applies. An existing value with the
// same name in another case is replaced but keeps its first spelling.
void MemoryRegistry::put_value(View view, const std::string& key_path, const std::string& name,
                               const RegistryValue& value) {
  std::lock_guard lock(mutex_);
  Key& key = make(view, key_path);
  for (auto& [existing, stored] : key.values) {
    if (lower(existing) == lower(name)) {
      stored = value;
      return;
    }
  }
  key.values.emplace_back(name, value);
}

bool MemoryRegistry::has_key(View view, const std::string& key_path) const {
  std::lock_guard lock(mutex_);
  return find(view, key_path) != nullptr;
}

std::optional<RegistryValue> MemoryRegistry::value(View view, const std::string& key_path,
                                                   const std::string& name) const {
  std::lock_guard lock(mutex_);
  const Key* key = find(view, key_path);
  if (!key) return std::nullopt;
  for (const auto& [existing, stored] : key->values) {
    if (lower(existing) == lower(name)) return stored;
  }
  return std::nullopt;
}

std::vector<std::string> MemoryRegistry::value_names(View view, const std::string& key_path) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  if (const Key* key = find(view, key_path)) {
    for (const auto& entry : key->values) names.push_back(entry.first);
  }
  return names;
}

// `times` counts matching calls to fail; a negative count never runs down and fails every match,
// no view matches any view, and an empty key path matches any key.
void MemoryRegistry::inject_failure(RegistryOperation operation, std::optional<View> view, std::string key_path,
                                    RegistryStatus status, std::string error, int times) {
  std::lock_guard lock(mutex_);
  failures_.push_back({operation, view, std::move(key_path), status, std::move(error), times});
}

std::vector<RegistryCall> MemoryRegistry::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<MemoryRegistry::Outcome> MemoryRegistry::begin(RegistryOperation operation, View view,
                                                             const std::string& key_path,
                                                             const std::string& value_name) {
  // The call is logged even when an injected failure answers it.
  calls_.push_back({operation, view, key_path, value_name});
  // The first matching failure in injection order answers; one whose count has reached 0 is
  // skipped, so a failure with times 2 fails two matching calls and then lets them through.
  for (auto& failure : failures_) {
    if (failure.operation != operation || failure.times == 0) continue;
    if (failure.view && *failure.view != view) continue;
    if (!failure.key_path.empty() && lower(failure.key_path) != lower(key_path)) continue;
    if (failure.times > 0) --failure.times;
    return Outcome{failure.status, failure.error};
  }
  return std::nullopt;
}

MemoryRegistry::Outcome MemoryRegistry::open_key(View view, const std::string& key_path) {
  std::lock_guard lock(mutex_);
  if (auto failed = begin(RegistryOperation::OpenKey, view, key_path)) return *failed;
  // Success only when every part of the path exists in that view.
  return find(view, key_path) ? Outcome::success() : not_found();
}

RegistryAnswer<RegistryValue> MemoryRegistry::read_value(View view, const std::string& key_path,
                                                         const std::string& name) {
  std::lock_guard lock(mutex_);
  if (auto failed = begin(RegistryOperation::ReadValue, view, key_path, name)) return {*failed, std::nullopt};
  const Key* key = find(view, key_path);
  if (!key) return {not_found(), std::nullopt};
  for (const auto& [existing, stored] : key->values) {
    if (lower(existing) == lower(name)) return {Outcome::success(), stored};
  }
  return {not_found(), std::nullopt};
}

RegistryAnswer<std::vector<std::string>> MemoryRegistry::subkeys(View view, const std::string& key_path) {
  std::lock_guard lock(mutex_);
  if (auto failed = begin(RegistryOperation::Subkeys, view, key_path)) return {*failed, std::nullopt};
  const Key* key = find(view, key_path);
  if (!key) return {not_found(), std::nullopt};
  std::vector<std::string> names;
  // Subkey names are returned as first spelled, not lowercased.
  for (const auto& entry : key->children) names.push_back(entry.second.name);
  return {Outcome::success(), std::move(names)};
}

MemoryRegistry::Outcome MemoryRegistry::create_key(View view, const std::string& key_path) {
  std::lock_guard lock(mutex_);
  if (auto failed = begin(RegistryOperation::CreateKey, view, key_path)) return *failed;
  // Creates any missing parents too, and succeeds when the key already exists.
  make(view, key_path);
  return Outcome::success();
}

MemoryRegistry::Outcome MemoryRegistry::set_value(View view, const std::string& key_path, const std::string& name,
                                                  const RegistryValue& value) {
  std::lock_guard lock(mutex_);
  if (auto failed = begin(RegistryOperation::SetValue, view, key_path, name)) return *failed;
  // Unlike put_value, the key must already exist; a missing key answers NotFound.
  Key* key = find(view, key_path);
  if (!key) return not_found();
  for (auto& [existing, stored] : key->values) {
    if (lower(existing) == lower(name)) {
      stored = value;
      return Outcome::success();
    }
  }
  key->values.emplace_back(name, value);
  return Outcome::success();
}

MemoryRegistry::Outcome MemoryRegistry::delete_value(View view, const std::string& key_path,
                                                     const std::string& name) {
  std::lock_guard lock(mutex_);
  if (auto failed = begin(RegistryOperation::DeleteValue, view, key_path, name)) return *failed;
  Key* key = find(view, key_path);
  if (!key) return not_found();
  auto found = std::find_if(key->values.begin(), key->values.end(),
                            [&](const auto& entry) { return lower(entry.first) == lower(name); });
  if (found == key->values.end()) return not_found();
  key->values.erase(found);
  return Outcome::success();
}

MemoryRegistry::Outcome MemoryRegistry::delete_key(View view, const std::string& key_path) {
  std::lock_guard lock(mutex_);
  if (auto failed = begin(RegistryOperation::DeleteKey, view, key_path)) return *failed;
  const auto parts = split_key(key_path);
  // The root of a view cannot be deleted.
  if (parts.empty()) return {RegistryStatus::AccessDenied, "[WinError 5] Access is denied"};
  std::string parent_path;
  // The parent path keeps a trailing backslash, which split_key drops again, so "A\\B\\C" looks
  // for C below "A\\B\\".
  for (size_t i = 0; i + 1 < parts.size(); ++i) parent_path += parts[i] + "\\";
  Key* parent = find(view, parent_path);
  if (!parent) return not_found();
  auto child = parent->children.find(lower(parts.back()));
  if (child == parent->children.end()) return not_found();
  // A key with subkeys is refused with AccessDenied; values alone do not block deletion.
  if (!child->second.children.empty()) return {RegistryStatus::AccessDenied, "[WinError 5] Access is denied"};
  parent->children.erase(child);
  return Outcome::success();
}

MemoryRegistry::Outcome MemoryRegistry::delete_tree(View view, const std::string& key_path) {
  {
    std::lock_guard lock(mutex_);
    // Clears children and values under the lock, then drops it because delete_key takes mutex_
    // itself; delete_key logs a second call, DeleteKey, and DeleteKey failures apply to it.
    if (auto failed = begin(RegistryOperation::DeleteTree, view, key_path)) return *failed;
    Key* key = find(view, key_path);
    if (!key) return not_found();
    key->children.clear();
    key->values.clear();
  }
  return delete_key(view, key_path);
}

}  // namespace orvel::test
