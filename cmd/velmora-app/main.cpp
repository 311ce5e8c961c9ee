// velmora-app: the desktop program. With -dev it serves its page to the
// default browser instead of a window.

#include <iostream>

#include "app.h"
#include "base/flags.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  using namespace velmora;
  platform::UseRawStandardOutput();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto cfg = appcmd::parseFlags(args, appcmd::processEnv, std::cerr);
  if (!cfg) return Is(cfg.error(), HelpRequested()) ? 0 : 2;
  if (auto ran = appcmd::Run(*cfg); !ran) {
    std::cerr << appcmd::fatalText(ran.error()) << "\n";
    return 1;
  }
  return 0;
}
