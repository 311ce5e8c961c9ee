// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, for the
// window tests under Wine. Its objects are bare vtables indexed by slot
// number, written without the host's declarations, so that a method declared
// at the wrong slot shows up in the log under another number. Every call is
// appended to the file named by VELMORA_FAKE_WEBVIEW2_LOG, one line each.
// VELMORA_FAKE_WEBVIEW2_MODE: "ok" (default), "silent" (the environment
// completion never comes), "refuse" (the controller completes with E_FAIL).
#include <windows.h>
#include <unknwn.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace {

void Log(const std::string& line) {
  const char* path = std::getenv("VELMORA_FAKE_WEBVIEW2_LOG");
  if (path == nullptr) return;
  if (FILE* f = std::fopen(path, "ab")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::string Mode() {
  const char* mode = std::getenv("VELMORA_FAKE_WEBVIEW2_MODE");
  return mode != nullptr ? mode : "ok";
}

std::string Utf8(const wchar_t* text) {
  if (text == nullptr) return "(null)";
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

struct Object {
  void* const* vtable;
};

constexpr size_t kSlots = 26;
using Vtable = std::array<void*, kSlots>;

enum Kind { kEnvironment, kController, kCore, kSettings, kOptions };
constexpr const char* kKindNames[] = {"environment", "controller", "core", "settings", "options"};

template <class F>
void* Fn(F f) {
  return reinterpret_cast<void*>(f);
}

// Objects live for the life of the process: reference counts do nothing.
HRESULT STDMETHODCALLTYPE QueryInterfaceAny(Object* self, REFIID, void** out) {
  *out = self;
  return S_OK;
}
ULONG STDMETHODCALLTYPE AddRefAny(Object*) { return 1; }
ULONG STDMETHODCALLTYPE ReleaseAny(Object*) { return 1; }

template <Kind K, size_t Slot>
HRESULT STDMETHODCALLTYPE Unexpected(Object*) {
  Log(std::string(kKindNames[K]) + "[" + std::to_string(Slot) + "] unexpected");
  return E_NOTIMPL;
}

template <Kind K, size_t... Slots>
Vtable Unexpecteds(std::index_sequence<Slots...>) {
  return Vtable{Fn(&QueryInterfaceAny), Fn(&AddRefAny), Fn(&ReleaseAny),
                Fn(&Unexpected<K, Slots + 3>)...};
}
template <Kind K>
Vtable BaseTable() {
  Vtable table = Unexpecteds<K>(std::make_index_sequence<kSlots - 3>());
  return table;
}

Object environment, controller, core, settings, controllerOptions;

// A completion handler's only own method, slot 3.
using InvokeFn = HRESULT(STDMETHODCALLTYPE*)(IUnknown* handler, HRESULT result, Object* value);

void Complete(IUnknown* handler, HRESULT result, Object* value) {
  auto invoke = reinterpret_cast<InvokeFn>((*reinterpret_cast<void***>(handler))[3]);
  invoke(handler, result, value);
  handler->Release();
}

// Completions come later on the caller's thread, through its message loop,
// as the real runtime's do.
struct Pending {
  IUnknown* handler = nullptr;
  HRESULT result = S_OK;
  Object* value = nullptr;
};
Pending pending;

void CALLBACK CompleteLater(HWND, UINT, UINT_PTR timer, DWORD) {
  ::KillTimer(nullptr, timer);
  Pending p = std::exchange(pending, Pending{});
  if (p.handler != nullptr) Complete(p.handler, p.result, p.value);
}

void Defer(IUnknown* handler, HRESULT result, Object* value) {
  handler->AddRef();
  pending = Pending{handler, result, value};
  ::SetTimer(nullptr, 0, 20, CompleteLater);
}

HRESULT STDMETHODCALLTYPE CreateController(Object*, HWND parent, IUnknown* handler) {
  Log(std::string("environment[3] parent=") + (::IsWindow(parent) ? "window" : "invalid"));
  bool refuse = Mode() == "refuse";
  Defer(handler, refuse ? E_FAIL : S_OK, refuse ? nullptr : &controller);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CreateControllerOptions(Object*, Object** out) {
  Log("environment[20]");
  *out = &controllerOptions;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CreateControllerWithOptions(Object*, HWND parent, Object* given, IUnknown* handler) {
  Log(std::string("environment[21] parent=") + (::IsWindow(parent) ? "window" : "invalid") +
      " options=" + (given == &controllerOptions ? "ours" : "other"));
  bool refuse = Mode() == "refuse";
  Defer(handler, refuse ? E_FAIL : S_OK, refuse ? nullptr : &controller);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE PutInPrivate(Object*, BOOL enabled) {
  Log("options[6] " + std::to_string(enabled));
  return S_OK;
}

HRESULT STDMETHODCALLTYPE PutIsVisible(Object*, BOOL visible) {
  Log("controller[4] " + std::to_string(visible));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE PutBounds(Object*, RECT r) {
  Log("controller[6] " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
      std::to_string(r.right) + " " + std::to_string(r.bottom));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE MoveFocus(Object*, int reason) {
  Log("controller[12] " + std::to_string(reason));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged(Object*) {
  Log("controller[23]");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE CloseController(Object*) {
  Log("controller[24]");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE GetCore(Object*, Object** out) {
  Log("controller[25]");
  *out = &core;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE GetSettings(Object*, Object** out) {
  Log("core[3]");
  *out = &settings;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE Navigate(Object*, const wchar_t* uri) {
  Log("core[5] " + Utf8(uri));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE PutDevTools(Object*, BOOL enabled) {
  Log("settings[12] " + std::to_string(enabled));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE PutContextMenus(Object*, BOOL enabled) {
  Log("settings[14] " + std::to_string(enabled));
  return S_OK;
}

const Vtable& Table(Kind kind) {
  static const std::array<Vtable, 5> tables = [] {
    std::array<Vtable, 5> t{BaseTable<kEnvironment>(), BaseTable<kController>(), BaseTable<kCore>(),
                            BaseTable<kSettings>(), BaseTable<kOptions>()};
    t[kEnvironment][3] = Fn(&CreateController);
    t[kEnvironment][20] = Fn(&CreateControllerOptions);
    t[kEnvironment][21] = Fn(&CreateControllerWithOptions);
    t[kOptions][6] = Fn(&PutInPrivate);
    t[kController][4] = Fn(&PutIsVisible);
    t[kController][6] = Fn(&PutBounds);
    t[kController][12] = Fn(&MoveFocus);
    t[kController][23] = Fn(&NotifyParentWindowPositionChanged);
    t[kController][24] = Fn(&CloseController);
    t[kController][25] = Fn(&GetCore);
    t[kCore][3] = Fn(&GetSettings);
    t[kCore][5] = Fn(&Navigate);
    t[kSettings][12] = Fn(&PutDevTools);
    t[kSettings][14] = Fn(&PutContextMenus);
    return t;
  }();
  return tables[kind];
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool checkRunningInstance, int runtimeType, const wchar_t* userDataFolder, IUnknown* options,
    IUnknown* handler) {
  environment.vtable = Table(kEnvironment).data();
  controller.vtable = Table(kController).data();
  core.vtable = Table(kCore).data();
  settings.vtable = Table(kSettings).data();
  controllerOptions.vtable = Table(kOptions).data();
  Log("export check=" + std::to_string(checkRunningInstance) + " type=" + std::to_string(runtimeType) +
      " folder=" + Utf8(userDataFolder) + " options=" + (options ? "set" : "null"));
  if (Mode() != "silent") Defer(handler, S_OK, &environment);
  return S_OK;
}
