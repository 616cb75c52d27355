// Win32 backend of the shell-link interface (Windows builds only; plain Win32
// and COM, no Qt): the "WScript.Shell" automation object driven through
// IDispatch, late-bound by member name. Texts cross the interface as UTF-8.

#include "orvel/platform/win32/win32_api.h"

#include <objbase.h>
#include <oleauto.h>

#include <string>
#include <utility>
#include <vector>

#include "orvel/platform/shell_link.h"
#include "orvel/platform/win32/wide_text.h"

namespace orvel::platform {
namespace {

// A failed step: what was attempted and why it failed.
struct ComFailure {
  // The message save_shortcut hands to ShellLinkOutcome::failure; each throw site prefixes it with
  // the step that failed.
  std::string text;
};

// A null pointer gives an empty string; the length is taken as given, so embedded nulls in a BSTR
// are kept.
std::string narrow(const wchar_t* text, size_t length) {
  if (text == nullptr) return {};
  return win32::narrow(std::wstring_view(text, length));
}

// UTF-8 to UTF-16; text that is not UTF-8 fails the step.
std::wstring widen(const std::string& text) {
  auto wide = win32::widen(text);
  // Property names pass through here too, so the message cannot say which text was at fault.
  if (!wide) throw ComFailure{"text is not valid UTF-8: the shortcut's path or a property"};
  return std::move(*wide);
}

// The code is printed as eight upper-case hex digits, so 0x1234 reads "[HRESULT 0x00001234]"
// followed by the system's text or "COM error"; sixteen chars hold "0x", eight digits and the
// terminator.
std::string hresult_text(HRESULT code) {
  const std::string text = win32::error_description(static_cast<DWORD>(code));
  char number[16];
  wsprintfA(number, "0x%08lX", static_cast<unsigned long>(code));
  return std::string("[HRESULT ") + number + "] " + (text.empty() ? "COM error" : text);
}

// Only failure codes throw; success codes such as S_FALSE pass.
void check(HRESULT code, const char* step) {
  if (FAILED(code)) throw ComFailure{std::string(step) + ": " + hresult_text(code)};
}

// COM for the calling thread, for one call. A thread that already runs in
// another apartment keeps it (COM is usable there too).
class ComScope {
 public:
  // RPC_E_CHANGED_MODE (the thread already runs in a multithreaded apartment) is accepted, and
  // being a failure code it skips CoUninitialize in the destructor; S_FALSE counts as success, so
  // that extra initialization is balanced.
  ComScope() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {
    if (FAILED(result_) && result_ != RPC_E_CHANGED_MODE) check(result_, "CoInitializeEx");
  }
  ~ComScope() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT result_;
};

// Owns one IDispatch reference.
class Dispatch {
 public:
  Dispatch() = default;
  explicit Dispatch(IDispatch* object) : object_(object) {}
  ~Dispatch() {
    if (object_) object_->Release();
  }
  Dispatch(const Dispatch&) = delete;
  Dispatch& operator=(const Dispatch&) = delete;
  IDispatch* get() const { return object_; }
  // Hands out the slot for an out-parameter; save uses it only on an empty Dispatch, so no held
  // reference is overwritten.
  IDispatch** out() { return &object_; }

 private:
  IDispatch* object_ = nullptr;
};

// Owns one BSTR.
class Bstr {
 public:
  explicit Bstr(const std::string& text) {
    const std::wstring wide = widen(text);
    // The length is passed explicitly, so the BSTR holds exactly the converted text; widen throws
    // before any allocation on invalid UTF-8.
    value_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (!value_) throw ComFailure{"SysAllocStringLen: out of memory"};
  }
  ~Bstr() { SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return value_; }

 private:
  BSTR value_ = nullptr;
};

// Owns one VARIANT.
class Variant {
 public:
  // VariantInit marks it empty, so VariantClear is harmless when Invoke never filled it; when it
  // holds an object, VariantClear releases that reference.
  Variant() { VariantInit(&value_); }
  ~Variant() { VariantClear(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT* get() { return &value_; }

 private:
  VARIANT value_;
};

DISPID member_id(IDispatch* object, const wchar_t* name) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = 0;
  check(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id),
        ("GetIDsOfNames " + narrow(name, wcslen(name))).c_str());
  return id;
}

// Calls one automation member; the text of an exception raised by the object
// (its description) is preferred to the bare error code.
void invoke(IDispatch* object, const wchar_t* name, WORD flags, DISPPARAMS* parameters, VARIANT* result) {
  // Names are resolved on every call, so a misspelt member fails here with "GetIDsOfNames <name>".
  const DISPID id = member_id(object, name);
  EXCEPINFO exception{};
  UINT argument_error = 0;
  const HRESULT code =
      object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, parameters, result, &exception, &argument_error);
  const std::string step = narrow(name, wcslen(name));
  if (code == DISP_E_EXCEPTION) {
    // The deferred fill-in, when present, must run before the description and codes are read.
    if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
    std::string text =
        exception.bstrDescription
            ? win32::trim_message(narrow(exception.bstrDescription, SysStringLen(exception.bstrDescription)))
            : std::string();
    // An object reports either an scode or a wCode; scode wins when non-zero.
    const HRESULT inner = exception.scode != 0 ? exception.scode : static_cast<HRESULT>(exception.wCode);
    // These strings belong to the caller and are freed before throwing.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    if (text.empty()) text = hresult_text(inner);
    throw ComFailure{step + ": " + text};
  }
  check(code, step.c_str());
}

void save(const std::string& link_path, const ShellLinkProperties& properties) {
  // Declared first so that it is destroyed last, after both Dispatch objects have released their
  // references.
  ComScope com;

  CLSID shell_class{};
  check(CLSIDFromProgID(L"WScript.Shell", &shell_class), "CLSIDFromProgID WScript.Shell");
  Dispatch shell;
  check(CoCreateInstance(shell_class, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IDispatch,
                         reinterpret_cast<void**>(shell.out())),
        "CoCreateInstance WScript.Shell");

  Dispatch shortcut;
  {
    Bstr path(link_path);
    // The argument borrows path's BSTR and is never cleared; path frees it when the block ends.
    VARIANTARG argument;
    VariantInit(&argument);
    argument.vt = VT_BSTR;
    argument.bstrVal = path.get();
    DISPPARAMS parameters{&argument, nullptr, 1, 0};
    Variant result;
    invoke(shell.get(), L"CreateShortcut", DISPATCH_METHOD, &parameters, result.get());
    if (result.get()->vt != VT_DISPATCH || result.get()->pdispVal == nullptr) {
      throw ComFailure{"CreateShortcut: no shortcut object"};
    }
    // The result Variant releases its reference when the block ends, so shortcut takes one of its
    // own.
    result.get()->pdispVal->AddRef();
    *shortcut.out() = result.get()->pdispVal;
  }

  // Each entry sets the member named by its key through a property put, which needs
  // DISPID_PROPERTYPUT as the one named argument; the first failure throws, so Save is never
  // reached.
  for (const auto& [name, value] : properties) {
    const std::wstring member = widen(name);
    Bstr text(value);
    VARIANTARG argument;
    VariantInit(&argument);
    argument.vt = VT_BSTR;
    argument.bstrVal = text.get();
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS parameters{&argument, &named, 1, 1};
    invoke(shortcut.get(), member.c_str(), DISPATCH_PROPERTYPUT, &parameters, nullptr);
  }

  DISPPARAMS none{nullptr, nullptr, 0, 0};
  invoke(shortcut.get(), L"Save", DISPATCH_METHOD, &none, nullptr);
}

class Win32ShellLinks final : public ShellLinks {
 public:
  ShellLinkOutcome save_shortcut(const std::string& link_path, const ShellLinkProperties& properties) override {
    try {
      save(link_path, properties);
      return ShellLinkOutcome::success();
    } catch (const ComFailure& failure) {
      return ShellLinkOutcome::failure(failure.text);
    } catch (...) {
      // Any other exception, such as an allocation failure, becomes this generic outcome, so none
      // leaves save_shortcut.
      return ShellLinkOutcome::failure("Unexpected failure while writing the shortcut");
    }
  }
};

}  // namespace

// One instance, built on the first call; C++ makes that initialization thread-safe.
ShellLinks& win32_shell_links() {
  static Win32ShellLinks links;
  return links;
}

}  // namespace orvel::platform
