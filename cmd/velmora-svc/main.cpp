// velmora-svc: the background service. In the foreground: velmora-svc run ...

#include <iostream>

#include "commands.h"
#include "config.h"
#include "platform/interrupt.h"
#include "serve.h"

namespace {

using namespace velmora;

constexpr const char* kUsage = "usage: velmora-svc run -control URL[,URL] [-data DIR] [-engine PATH]";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (auto handled = svc::platformMain(args)) return *handled;
  if (args.empty() || args[0] != "run") {
    std::cerr << kUsage << "\n";
    return 2;
  }
  auto cfg = svc::parseFlags({args.begin() + 1, args.end()}, std::cerr);
  if (!cfg) {
    std::cerr << cfg.error().Message() << "\n";
    return 2;
  }
  platform::InterruptWatch interrupt;
  if (auto served = svc::serve(interrupt.context(), nullptr, *cfg); !served) {
    std::cerr << "velmora-svc: " << served.error().Message() << "\n";
    return 1;
  }
  return 0;
}
