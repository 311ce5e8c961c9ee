#pragma once
// The dev control server: serves the control API from a demo data set, with
// switches that make it fail the way a real server can, for tests and demos.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "httpserver/httpserver.h"
#include "pkg/catalog/catalog.h"
#include "pkg/controlapi/controlapi.h"

namespace velmora::devctl {

// What a demo data set holds. The account's password stays in memory only.
struct DataSet {
  std::string email;
  std::string password;
  controlapi::ConfigDoc config;
  catalog::Catalog catalog;
  std::vector<controlapi::ProbeLeg> legs;  // updated_at is stamped when served
  controlapi::VersionDoc version;
};

// Inputs of the built-in demo data set.
struct DemoInputs {
  std::string relayAddr = "127.0.0.1";
  std::vector<int64_t> relayEchoPorts;  // one relay per entry; 0: no echo service
  int64_t entryEchoPort = 0;
  std::vector<std::string> refPoints;   // "host:port" TCP addresses
  // Region id -> its own reference points in place of refPoints.
  std::map<std::string, std::vector<std::string>> regionRefPoints;
  std::string tunnelSecret;             // standard base64; empty: random
};

Result<DataSet> DemoData(const DemoInputs& in);

// Replaces the parts of `base` that a JSON data file names: "email",
// "password", "config", "catalog", "legs", "version".
Result<void> ApplyDataFile(std::string_view text, DataSet& base);

// Ways to misbehave, switchable at start and at run time (POST /dev/faults).
struct Faults {
  int64_t failStatus = 0;   // answer with this status instead (0: off)
  bool failDoc = false;     // ... with an error document, else an HTML page
  bool hang = false;        // never answer; the request ends when the client leaves
  bool malformed = false;   // answer 200 with broken JSON
  Duration skew{};          // added to the clock of /v1/time
  std::vector<std::string> paths;  // the paths these apply to; empty: every /v1 path
};
void to_json(Json& j, const Faults& f);
Result<Faults> ParseFaults(std::string_view text, Faults base);

struct Options {
  int64_t lockAfter = 5;              // consecutive bad passwords that lock the account
  Duration lockFor = std::chrono::minutes(15);
  std::vector<std::string> extraTokens;  // bearer tokens accepted without a login
  std::function<std::chrono::system_clock::time_point()> now;  // default: system clock
};

class ControlServer {
 public:
  ControlServer(DataSet data, Options options, Faults faults);

  // The request handler with every route; the server must outlive it.
  httpserver::Handler Handler();

 private:
  httpserver::Response Login(const httpserver::Request& req);
  httpserver::Response Config(const httpserver::Request& req);
  httpserver::Response CatalogDoc(const httpserver::Request& req);
  httpserver::Response Probes(const httpserver::Request& req);
  httpserver::Response Version(const httpserver::Request& req);
  httpserver::Response TimeDoc(const httpserver::Request& req);
  httpserver::Response GetFaults(const httpserver::Request& req);
  httpserver::Response SetFaults(const httpserver::Request& req);

  // A fault answer for this request, or nothing when it is served normally.
  std::optional<httpserver::Response> Misbehave(const Context& ctx, const httpserver::Request& req);
  bool Authorized(const httpserver::Request& req);
  std::chrono::system_clock::time_point Now() const;

  struct LockState {
    int64_t failures = 0;
    std::chrono::system_clock::time_point lockedUntil{};
  };

  const DataSet data_;
  const Options options_;
  httpserver::Router router_;
  // Lock order: mu_ only; never held across a handler's I/O.
  std::mutex mu_;
  Faults faults_;
  std::vector<std::string> tokens_;
  std::map<std::string, LockState> locks_;  // by lower-cased e-mail
};

}  // namespace velmora::devctl
