// velmora-devctl: the dev control server. Serves the control API from a demo
// data set on loopback; prints {"addr":"HOST:PORT","url":"..."} on one line
// once it listens, then serves until interrupted.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <iostream>

#include "base/flags.h"
#include "base/hostport.h"
#include "base/json.h"
#include "base/log.h"
#include "devctl.h"
#include "platform/platform.h"
#include "tls_front.h"

namespace {

using namespace velmora;

constexpr const char* kAbout = R"(velmora-devctl serves the control API (POST /v1/login, GET /v1/config,
/v1/catalog, /v1/probes, /v1/version, /v1/time) from a demo data set, for
tests and demos. It prints {"addr":"HOST:PORT","url":"URL"} on one line once it
listens; point velmora-svc's -control at the url.

  velmora-devctl -email demo@velmora.test -password-file pw.txt -relay-echo-ports 4001,4002
  velmora-devctl -password secret -fail-status 503 -fail-doc -fail-paths /v1/config

The account's password comes from -password, -password-file (first line;
keeps it out of the process list) or the "password" of a -data file; it is
never logged. A -data file is a JSON object whose "email", "password",
"config", "catalog", "legs" and "version" replace the demo's. Fault switches (-fail-status, -fail-doc, -hang, -malformed, -skew,
-fail-paths) can be changed while it runs with POST /dev/faults, for example
{"fail_status":503,"fail_doc":true} or {"reset":true}; GET /dev/faults shows them.
With -tls-cert and -tls-key it serves HTTPS.

)";

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = text.substr(start, comma - start);
    if (!item.empty()) out.push_back(item);
    start = comma + 1;
  }
  return out;
}

Result<std::map<std::string, std::vector<std::string>>> ParseRegionPoints(const std::string& text) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& item : SplitList(text)) {
    size_t eq = item.find('=');
    if (eq == 0 || eq == std::string::npos || eq + 1 == item.size()) {
      return Fail(Cat("invalid item \"", item, "\" in -region-ref-points (want REGION=HOST:PORT)"));
    }
    out[item.substr(0, eq)].push_back(item.substr(eq + 1));
  }
  return out;
}

Result<std::vector<int64_t>> ParsePorts(const std::string& text) {
  std::vector<int64_t> out;
  for (const auto& item : SplitList(text)) {
    size_t used = 0;
    long long v = -1;
    try {
      v = std::stoll(item, &used);
    } catch (const std::exception&) {
    }
    if (used != item.size() || v < 0 || v > 65535) {
      return Fail(Cat("invalid port \"", item, "\" in -relay-echo-ports"));
    }
    out.push_back(v);
  }
  if (out.empty()) return Fail("-relay-echo-ports needs at least one port (0: no echo service)");
  return out;
}

// "127.0.0.1:0" or "[::1]:8080" -> host and port.
Result<std::pair<std::string, uint16_t>> ListenAddress(const std::string& addr) {
  auto split = SplitHostPort(addr);
  if (!split) return Fail(Cat("invalid -addr \"", addr, "\": want HOST:PORT"));
  auto port = ParsePort(split->second);
  if (!port) return Fail(Cat("invalid port in -addr \"", addr, "\""));
  return std::make_pair(split->first, *port);
}

struct Flags {
  std::string addr = "127.0.0.1:0";
  std::string email = "demo@velmora.test";
  std::string password;
  std::string passwordFile;
  std::string dataFile;
  std::string relayAddr = "127.0.0.1";
  std::string relayEchoPorts = "0,0";
  long long entryEchoPort = 0;
  std::string refPoints;
  std::string regionRefPoints;
  std::string tunnelSecret;
  std::string tokens;
  long long lockAfter = 5;
  Duration lockFor = std::chrono::minutes(15);
  std::string latestVersion;
  std::string minVersion;
  long long failStatus = 0;
  bool failDoc = false;
  bool hang = false;
  bool malformed = false;
  Duration skew{};
  std::string failPaths;
  std::string tlsCert;
  std::string tlsKey;
};

void Define(FlagSet& fs, Flags& f) {
  fs.String(&f.addr, "addr", "address to listen on, HOST:PORT with an IP literal (port 0: any free port)");
  fs.String(&f.email, "email", "the demo account's e-mail address");
  fs.String(&f.password, "password", "the demo account's password (visible to local users; see -password-file)");
  fs.String(&f.passwordFile, "password-file", "file whose first line is the demo account's password");
  fs.String(&f.dataFile, "data", "JSON file with parts of the data set to replace (see above)");
  fs.String(&f.relayAddr, "relay-addr", "address of the demo relays and entry server");
  fs.String(&f.relayEchoPorts, "relay-echo-ports", "comma-separated echo ports, one relay each (0: no echo service)");
  fs.Int(&f.entryEchoPort, "entry-echo-port", "echo port of the entry server (0: none)");
  fs.String(&f.refPoints, "ref-points", "comma-separated TCP reference points of every region (default: this server's address)");
  fs.String(&f.regionRefPoints, "region-ref-points",
            "comma-separated REGION=HOST:PORT: a region's own reference points in place of -ref-points");
  fs.String(&f.tunnelSecret, "tunnel-secret", "the account's tunnel secret, standard base64 (default: random)");
  fs.String(&f.tokens, "tokens", "comma-separated device tokens accepted without a login");
  fs.Int(&f.lockAfter, "lock-after", "consecutive bad passwords that lock the account (0: never)");
  fs.DurationFlag(&f.lockFor, "lock-for", "how long a locked account stays locked");
  fs.String(&f.latestVersion, "latest-version", "version announced by /v1/version (default: the demo's 0.4.0)");
  fs.String(&f.minVersion, "min-version", "oldest version still allowed, announced by /v1/version");
  fs.Int(&f.failStatus, "fail-status", "answer API requests with this HTTP status instead (0: off)");
  fs.Bool(&f.failDoc, "fail-doc", "with -fail-status: send an error document instead of an HTML page");
  fs.Bool(&f.hang, "hang", "never answer API requests");
  fs.Bool(&f.malformed, "malformed", "answer API requests with broken JSON");
  fs.DurationFlag(&f.skew, "skew", "offset added to the clock of /v1/time, e.g. 2m or -1h");
  fs.String(&f.failPaths, "fail-paths", "comma-separated paths the faults apply to (default: every /v1 path)");
  fs.String(&f.tlsCert, "tls-cert", "PEM certificate chain: serve HTTPS (needs -tls-key)");
  fs.String(&f.tlsKey, "tls-key", "PEM private key for -tls-cert");
}

Result<std::string> ReadPassword(const std::string& path) {
  auto text = platform::ReadFile(path);
  if (!text) return Fail(Wrap(text.error(), "reading -password-file"));
  std::string line = text->substr(0, text->find_first_of("\r\n"));
  return line;
}

Result<devctl::DataSet> LoadData(const Flags& f, const std::string& ownAddr) {
  auto ports = ParsePorts(f.relayEchoPorts);
  if (!ports) return Fail(ports.error());
  if (f.entryEchoPort < 0 || f.entryEchoPort > 65535) return Fail("invalid -entry-echo-port");
  auto regionPoints = ParseRegionPoints(f.regionRefPoints);
  if (!regionPoints) return Fail(regionPoints.error());
  devctl::DemoInputs in{.relayAddr = f.relayAddr,
                        .relayEchoPorts = *ports,
                        .entryEchoPort = f.entryEchoPort,
                        .refPoints = SplitList(f.refPoints),
                        .regionRefPoints = std::move(*regionPoints),
                        .tunnelSecret = f.tunnelSecret};
  if (in.refPoints.empty()) in.refPoints = {ownAddr};
  auto data = devctl::DemoData(in);
  if (!data) return data;
  data->email = f.email;
  data->password = f.password;
  if (!f.passwordFile.empty()) {
    auto pw = ReadPassword(f.passwordFile);
    if (!pw) return Fail(pw.error());
    data->password = *pw;
  }
  if (!f.dataFile.empty()) {
    auto text = platform::ReadFile(f.dataFile);
    if (!text) return Fail(Wrap(text.error(), "reading -data"));
    if (auto applied = devctl::ApplyDataFile(*text, *data); !applied) return Fail(applied.error());
  }
  if (!f.latestVersion.empty()) data->version.Version = f.latestVersion;
  if (!f.minVersion.empty()) data->version.MinVersion = f.minVersion;
  if (data->password.empty()) {
    return Fail("an account password is required: -password, -password-file or \"password\" in the -data file");
  }
  return data;
}

void WaitForSignal() {
  boost::asio::io_context waiter;
  boost::asio::signal_set signals(waiter, SIGINT, SIGTERM);
  signals.async_wait([](const boost::system::error_code&, int) {});
  waiter.run();
}

int Run(const std::vector<std::string>& args) {
  Flags f;
  FlagSet fs("velmora-devctl");
  Define(fs, f);
  bool help = std::find(args.begin(), args.end(), "-help") != args.end() ||
              std::find(args.begin(), args.end(), "-h") != args.end() ||
              std::find(args.begin(), args.end(), "--help") != args.end();
  if (help) std::cerr << kAbout;
  if (auto parsed = fs.Parse(args); !parsed) return help ? 0 : 2;
  if (f.tlsCert.empty() != f.tlsKey.empty()) {
    std::cerr << "velmora-devctl: -tls-cert and -tls-key go together\n";
    return 2;
  }
  auto where = ListenAddress(f.addr);
  if (!where) {
    std::cerr << "velmora-devctl: " << where.error().Message() << "\n";
    return 2;
  }

  // With TLS the HTTP server sits behind the TLS front on an internal port.
  std::unique_ptr<devctl::TlsFront> front;
  auto listener = f.tlsCert.empty() ? httpserver::Listener::Open(where->first, where->second)
                                    : httpserver::Listener::Open("127.0.0.1", 0);
  if (!listener) {
    std::cerr << "velmora-devctl: " << listener.error().Message() << "\n";
    return 1;
  }
  std::string publicAddr = listener->Address();
  if (!f.tlsCert.empty()) {
    auto opened = devctl::TlsFront::Open(where->first, where->second, f.tlsCert, f.tlsKey);
    if (!opened) {
      std::cerr << "velmora-devctl: " << opened.error().Message() << "\n";
      return 1;
    }
    front = std::move(*opened);
    publicAddr = front->Address();
  }

  auto data = LoadData(f, publicAddr);
  if (!data) {
    std::cerr << "velmora-devctl: " << data.error().Message() << "\n";
    return 2;
  }
  devctl::Faults faults{.failStatus = f.failStatus,
                        .failDoc = f.failDoc,
                        .hang = f.hang,
                        .malformed = f.malformed,
                        .skew = f.skew,
                        .paths = SplitList(f.failPaths)};
  auto checked = devctl::ParseFaults("{}", faults);
  if (!checked) {
    std::cerr << "velmora-devctl: " << checked.error().Message() << "\n";
    return 2;
  }
  devctl::ControlServer control(std::move(*data),
                                devctl::Options{.lockAfter = f.lockAfter,
                                                .lockFor = f.lockFor,
                                                .extraTokens = SplitList(f.tokens)},
                                *checked);
  uint16_t backendPort = listener->Port();
  httpserver::Server server(std::move(*listener), control.Handler());
  if (auto started = server.Start(); !started) {
    std::cerr << "velmora-devctl: " << started.error().Message() << "\n";
    return 1;
  }
  if (front) front->Start("127.0.0.1", backendPort);

  std::string url = (front ? "https://" : "http://") + publicAddr;
  std::cout << json::Dump(Json{{"addr", publicAddr}, {"url", url}}) << std::endl;
  log::Print(Cat("devctl: serving ", url));

  WaitForSignal();
  log::Print("devctl: stopping");
  if (front) front->Close();
  server.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
