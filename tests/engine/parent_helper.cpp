// Stands in for the service in the lifetime test: starts the engine through
// the supervisor and then waits to be killed.
#include <iostream>
#include <thread>

#include "engine/engine.h"
#include "engine_test_util.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: parent_helper ENGINE DIR PIDFILE\n";
    return 2;
  }
  velmora::engine::Options o;
  o.Exe = argv[1];
  o.Dir = argv[2];
  o.Env = {std::string("VELMORA_FAKE_ENGINE_PIDFILE=") + argv[3]};
  auto p = velmora::engine::NewProcess(std::move(o));
  if (auto started = p->Start(velmora::engine::testing::kValidConfig); !started) {
    std::cerr << started.error().Message() << "\n";
    return 1;
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
