// The declared WebView2 interfaces against the runtime's binary layout: each
// method the host calls must sit at the runtime's vtable slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "app/windows/webview2.h"

namespace velmora::app::webview2 {
namespace {

// With the Itanium C++ ABI that mingw g++ uses, a pointer to a virtual member
// function holds 1 + the method's byte offset in the vtable.
template <class Method>
size_t Slot(Method method) {
  static_assert(sizeof(Method) == 2 * sizeof(uintptr_t));
  uintptr_t raw = 0;
  std::memcpy(&raw, &method, sizeof raw);
  EXPECT_EQ(raw % sizeof(void*), 1u) << "not a virtual method";
  return (raw - 1) / sizeof(void*);
}

TEST(WebView2, VtableSlots) {
  struct Case {
    const char* method;
    size_t slot;
    size_t want;
  };
  const Case cases[] = {
      {"environment.CreateCoreWebView2Controller",
       Slot(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
      {"environment10.CreateCoreWebView2ControllerOptions",
       Slot(&ICoreWebView2Environment10::CreateCoreWebView2ControllerOptions), 20},
      {"environment10.CreateCoreWebView2ControllerWithOptions",
       Slot(&ICoreWebView2Environment10::CreateCoreWebView2ControllerWithOptions), 21},
      {"controllerOptions.put_IsInPrivateModeEnabled",
       Slot(&ICoreWebView2ControllerOptions::put_IsInPrivateModeEnabled), 6},
      {"controller.put_IsVisible", Slot(&ICoreWebView2Controller::put_IsVisible), 4},
      {"controller.put_Bounds", Slot(&ICoreWebView2Controller::put_Bounds), 6},
      {"controller.MoveFocus", Slot(&ICoreWebView2Controller::MoveFocus), 12},
      {"controller.NotifyParentWindowPositionChanged",
       Slot(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23},
      {"controller.Close", Slot(&ICoreWebView2Controller::Close), 24},
      {"controller.get_CoreWebView2", Slot(&ICoreWebView2Controller::get_CoreWebView2), 25},
      {"core.get_Settings", Slot(&ICoreWebView2::get_Settings), 3},
      {"core.Navigate", Slot(&ICoreWebView2::Navigate), 5},
      {"settings.put_AreDevToolsEnabled", Slot(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12},
      {"settings.put_AreDefaultContextMenusEnabled",
       Slot(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled), 14},
      {"environment handler.Invoke",
       Slot(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3},
      {"controller handler.Invoke",
       Slot(&ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke), 3},
      {"IUnknown.Release", Slot(&IUnknown::Release), 2},
  };
  for (const auto& c : cases) EXPECT_EQ(c.slot, c.want) << c.method;
}

std::string Text(const GUID& id) {
  wchar_t buffer[64] = {};
  int n = ::StringFromGUID2(id, buffer, 64);
  return std::string(buffer, buffer + (n > 0 ? n - 1 : 0));
}

TEST(WebView2, HandlerInterfaceIds) {
  EXPECT_EQ(Text(kEnvironmentCompletedHandlerId), "{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}");
  EXPECT_EQ(Text(kControllerCompletedHandlerId), "{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}");
  EXPECT_EQ(Text(kEnvironment10Id), "{EE0EB9DF-6F12-46CE-B53F-3F47B9C928E0}");
}

}  // namespace
}  // namespace velmora::app::webview2
