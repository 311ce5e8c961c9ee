// A small program that opens the app's window the way the app does, for the
// window tests: window_probe <page address> [completion limit in ms] [no-box].
// With no-box the fatal text goes to standard error only (a box under a
// display would wait for a click).
// Exit codes: 0 after the window closed or when another instance runs,
// 1 on the fatal path, 2 on bad arguments.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"

int main(int argc, char** argv) {
  using namespace velmora;
  app::PrepareProcess();
  auto claim = app::ClaimInstance();
  if (claim.instance == nullptr) return 0;
  if (argc < 2) {
    std::fprintf(stderr, "usage: window_probe <page address> [completion limit ms]\n");
    return 2;
  }
  app::HostSettings settings;
  if (argc > 2) settings.completionLimit = std::chrono::milliseconds(std::atoi(argv[2]));
  auto host = app::NewWindowHost(settings);
  auto r = app::RunWindow(*host, claim.instance.get(), argv[1]);
  if (!r) {
    std::fprintf(stderr, "window_probe: %s\n", r.error().Message().c_str());
    if (argc > 3 && std::string(argv[3]) == "no-box") {
      std::fprintf(stderr, "%s\n", app::kRuntimeMissingMessage);
    } else {
      app::ShowFatal(app::kRuntimeMissingMessage);
    }
    return 1;
  }
  return 0;
}
