/*
 * Builds registry values, names registry views and picks the registry backend of the build. Only
 * Windows gets a real backend, from the Win32 source. Every other build gets UnavailableRegistry,
 * which answers every call with the Unavailable status and one fixed message; its reads carry no
 * value either.
 */
#include "orvel/platform/registry.h"

namespace orvel::platform {
namespace {

// Every system but Windows: no registry, every call answers so.
class UnavailableRegistry final : public Registry {
 public:
  RegistryOutcome open_key(RegistryView, const std::string&) override { return unavailable(); }
  RegistryAnswer<RegistryValue> read_value(RegistryView, const std::string&, const std::string&) override {
    // Reads pair the outcome with an empty optional, so a caller that checks only the value still
    // finds nothing.
    return {unavailable(), std::nullopt};
  }
  RegistryAnswer<std::vector<std::string>> subkeys(RegistryView, const std::string&) override {
    return {unavailable(), std::nullopt};
  }
  RegistryOutcome create_key(RegistryView, const std::string&) override { return unavailable(); }
  RegistryOutcome set_value(RegistryView, const std::string&, const std::string&, const RegistryValue&) override {
    return unavailable();
  }
  RegistryOutcome delete_value(RegistryView, const std::string&, const std::string&) override {
    return unavailable();
  }
  RegistryOutcome delete_key(RegistryView, const std::string&) override { return unavailable(); }
  RegistryOutcome delete_tree(RegistryView, const std::string&) override { return unavailable(); }

 private:
  // One message for every operation, since none of them can work without a registry.
  static RegistryOutcome unavailable() {
    return {RegistryStatus::Unavailable, "The Windows registry is not available on this system."};
  }
};

}  // namespace

RegistryValue RegistryValue::string(std::string value) {
  RegistryValue result;
  // The type is stored as the enum's number; only text is filled in here, while dword below fills
  // only number.
  result.type = static_cast<std::uint32_t>(RegistryValueType::String);
  result.text = std::move(value);
  return result;
}

RegistryValue RegistryValue::dword(std::uint32_t value) {
  RegistryValue result;
  result.type = static_cast<std::uint32_t>(RegistryValueType::Dword);
  result.number = value;
  return result;
}

// Names a view in text as "Default", "64-bit" or "32-bit".
const char* registry_view_name(RegistryView view) {
  switch (view) {
    case RegistryView::Default:
      return "Default";
    case RegistryView::Bits64:
      return "64-bit";
    case RegistryView::Bits32:
      return "32-bit";
  }
  // Reached only with a value outside the enum, for example one cast from an integer.
  return "unknown";
}

// The Win32 backend lives in win32/registry_win32.cpp, which only Windows
// builds compile; this is the one place that picks it.
#if defined(_WIN32)
Registry& win32_registry();
#endif

Registry& Registry::system() {
#if defined(_WIN32)
  return win32_registry();
#else
  // Built once on first use and shared by every caller; it holds no state.
  static UnavailableRegistry unavailable;
  return unavailable;
#endif
}

}  // namespace orvel::platform
