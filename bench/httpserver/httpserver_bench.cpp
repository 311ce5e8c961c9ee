// Serves a trivial handler for load generators (bench/httpserver/run-wrk):
// prints {"addr":"127.0.0.1:PORT"} and serves until standard input closes.

#include <iostream>
#include <string>

#include "base/flags.h"
#include "httpserver/httpserver.h"

using namespace velmora;

int main(int argc, char** argv) {
  FlagSet flags("httpserver_bench");
  std::string host = "127.0.0.1";
  long long port = 0;
  flags.String(&host, "host", "IP address to listen on");
  flags.Int(&port, "port", "port to listen on (0: any free port)");
  if (!flags.Parse(std::vector<std::string>(argv + 1, argv + argc))) return 2;

  httpserver::Router router;
  router.Handle("GET", "/hello", [](const Context&, const httpserver::Request&) {
    return httpserver::Response::Json(200, R"({"ok":true})");
  });
  auto listener = httpserver::Listener::Open(host, static_cast<uint16_t>(port));
  if (!listener) {
    std::cerr << listener.error().Message() << "\n";
    return 1;
  }
  httpserver::Server server(std::move(*listener), router.AsHandler());
  if (auto started = server.Start(); !started) {
    std::cerr << started.error().Message() << "\n";
    return 1;
  }
  std::cout << R"({"addr":")" << server.Address() << "\"}" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server.Close();
  return 0;
}
