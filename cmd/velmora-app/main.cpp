// velmora-app: the desktop program. With -dev it serves its page to the
// default browser instead of a window.

#include <iostream>

#include "app.h"
#include "app/app.h"
#include "base/flags.h"
#include "base/log.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  using namespace velmora;
  app::PrepareProcess();
  platform::UseRawStandardOutput();
  std::vector<std::string> args(argv + 1, argv + argc);
  auto cfg = appcmd::parseFlags(args, appcmd::processEnv, std::cerr);
  if (!cfg) return Is(cfg.error(), HelpRequested()) ? 0 : 2;
  // One window per user (one -dev app per data folder): a later start only
  // brings the first one forward, and says what it did.
  auto claim = app::ClaimInstance(appcmd::instanceScope(*cfg));
  if (claim.instance == nullptr) {
    log::Print(appcmd::otherInstanceText(*cfg, claim.raised));
    return 0;
  }
  if (auto ran = appcmd::Run(*cfg, claim.instance.get()); !ran) {
    app::ShowFatal(appcmd::fatalText(ran.error()));
    return 1;
  }
  return 0;
}
