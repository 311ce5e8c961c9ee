// velmora-app: the desktop program. With -dev it serves its page to the
// default browser instead of a window.

#include <iostream>

#include "app.h"
#include "app/app.h"
#include "base/flags.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  using namespace velmora;
  app::PrepareProcess();
  platform::UseRawStandardOutput();
  // One instance per user: a later start only brings the first one forward.
  auto instance = app::ClaimInstance();
  if (instance == nullptr) return 0;
  std::vector<std::string> args(argv + 1, argv + argc);
  auto cfg = appcmd::parseFlags(args, appcmd::processEnv, std::cerr);
  if (!cfg) return Is(cfg.error(), HelpRequested()) ? 0 : 2;
  if (auto ran = appcmd::Run(*cfg, instance.get()); !ran) {
    app::ShowFatal(appcmd::fatalText(ran.error()));
    return 1;
  }
  return 0;
}
