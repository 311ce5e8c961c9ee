#pragma once
// The few WebView2 COM interfaces the window host calls, declared here
// because the SDK's header is not available to this build. Only the order of
// the virtual methods matters to the binary interface: every slot up to the
// last one called is declared, unused ones as placeholders named by their
// slot. The slot test checks each used method's position.

#include <windows.h>
#include <unknwn.h>

namespace velmora::app::webview2 {

// Placeholders keep later methods at their slots; they are never called.
#define VELMORA_WV2_UNUSED(slot) virtual HRESULT STDMETHODCALLTYPE Unused##slot() = 0

struct ICoreWebView2Environment;
struct ICoreWebView2Controller;

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};

struct ICoreWebView2Environment : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};

// Controller options: whether the browser keeps its data in memory only.
struct ICoreWebView2ControllerOptions : IUnknown {
  VELMORA_WV2_UNUSED(3);  // get_ProfileName
  VELMORA_WV2_UNUSED(4);  // put_ProfileName
  VELMORA_WV2_UNUSED(5);  // get_IsInPrivateModeEnabled
  virtual HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL enabled) = 0;
};

// The environment of runtimes that make controllers with options (1.0.1185
// and later); its earlier interfaces' methods fill slots 4 to 19.
struct ICoreWebView2Environment10 : ICoreWebView2Environment {
  VELMORA_WV2_UNUSED(4);
  VELMORA_WV2_UNUSED(5);
  VELMORA_WV2_UNUSED(6);
  VELMORA_WV2_UNUSED(7);
  VELMORA_WV2_UNUSED(8);
  VELMORA_WV2_UNUSED(9);
  VELMORA_WV2_UNUSED(10);
  VELMORA_WV2_UNUSED(11);
  VELMORA_WV2_UNUSED(12);
  VELMORA_WV2_UNUSED(13);
  VELMORA_WV2_UNUSED(14);
  VELMORA_WV2_UNUSED(15);
  VELMORA_WV2_UNUSED(16);
  VELMORA_WV2_UNUSED(17);
  VELMORA_WV2_UNUSED(18);
  VELMORA_WV2_UNUSED(19);
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(
      ICoreWebView2ControllerOptions** options) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parentWindow, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
};

struct ICoreWebView2Settings : IUnknown {
  VELMORA_WV2_UNUSED(3);   // get_IsScriptEnabled
  VELMORA_WV2_UNUSED(4);   // put_IsScriptEnabled
  VELMORA_WV2_UNUSED(5);   // get_IsWebMessageEnabled
  VELMORA_WV2_UNUSED(6);   // put_IsWebMessageEnabled
  VELMORA_WV2_UNUSED(7);   // get_AreDefaultScriptDialogsEnabled
  VELMORA_WV2_UNUSED(8);   // put_AreDefaultScriptDialogsEnabled
  VELMORA_WV2_UNUSED(9);   // get_IsStatusBarEnabled
  VELMORA_WV2_UNUSED(10);  // put_IsStatusBarEnabled
  VELMORA_WV2_UNUSED(11);  // get_AreDevToolsEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
  VELMORA_WV2_UNUSED(13);  // get_AreDefaultContextMenusEnabled
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;
};

struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  VELMORA_WV2_UNUSED(4);  // get_Source
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
};

// The reason given to MoveFocus: a move asked for by the host program.
constexpr int kMoveFocusProgrammatic = 0;

struct ICoreWebView2Controller : IUnknown {
  VELMORA_WV2_UNUSED(3);  // get_IsVisible
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  VELMORA_WV2_UNUSED(5);  // get_Bounds
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  VELMORA_WV2_UNUSED(7);   // get_ZoomFactor
  VELMORA_WV2_UNUSED(8);   // put_ZoomFactor
  VELMORA_WV2_UNUSED(9);   // add_ZoomFactorChanged
  VELMORA_WV2_UNUSED(10);  // remove_ZoomFactorChanged
  VELMORA_WV2_UNUSED(11);  // SetBoundsAndZoomFactor
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  VELMORA_WV2_UNUSED(13);  // add_MoveFocusRequested
  VELMORA_WV2_UNUSED(14);  // remove_MoveFocusRequested
  VELMORA_WV2_UNUSED(15);  // add_GotFocus
  VELMORA_WV2_UNUSED(16);  // remove_GotFocus
  VELMORA_WV2_UNUSED(17);  // add_LostFocus
  VELMORA_WV2_UNUSED(18);  // remove_LostFocus
  VELMORA_WV2_UNUSED(19);  // add_AcceleratorKeyPressed
  VELMORA_WV2_UNUSED(20);  // remove_AcceleratorKeyPressed
  VELMORA_WV2_UNUSED(21);  // get_ParentWindow
  VELMORA_WV2_UNUSED(22);  // put_ParentWindow
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;
};

#undef VELMORA_WV2_UNUSED

// {4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}
constexpr GUID kEnvironmentCompletedHandlerId = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// {EE0EB9DF-6F12-46CE-B53F-3F47B9C928E0}
constexpr GUID kEnvironment10Id = {
    0xee0eb9df, 0x6f12, 0x46ce, {0xb5, 0x3f, 0x3f, 0x47, 0xb9, 0xc9, 0x28, 0xe0}};
// {6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}
constexpr GUID kControllerCompletedHandlerId = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};

// The runtime's own entry point: (checkRunningInstance, runtimeType,
// userDataFolder, options, completion handler).
using CreateEnvironmentFn = HRESULT(STDMETHODCALLTYPE*)(
    bool, int, PCWSTR, IUnknown*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
constexpr char kCreateEnvironmentExport[] = "CreateWebViewEnvironmentWithOptionsInternal";

}  // namespace velmora::app::webview2
