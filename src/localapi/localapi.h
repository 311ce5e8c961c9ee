#pragma once
// The app's client of the service's local API: finds the service through its
// discovery file and makes one request per operation with its bearer token.
// Each call makes exactly one attempt; finding the service again after a
// restart belongs to the caller.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/errors.h"
#include "core/views.h"

namespace velmora::localapi {

// A non-200 answer without a usable error document.
struct StatusError {
  std::string Method;
  std::string Path;
  int Code = 0;
  std::string Text() const;  // "ipc: GET /v1/status: status 401"
};

// How a request failed on the wire, so that callers can tell a service that
// is not there from one that went away or one that is too slow.
enum class TransportKind {
  Dial,     // nothing accepted the connection
  Lost,     // the connection ended or was reset before the answer was complete
  Timeout,  // the operation's own time limit ran out
  Other,
};

struct TransportError {
  TransportKind Kind = TransportKind::Other;
  std::string Message;
  std::string Text() const { return Message; }
};

// Immutable once made; share it freely between tasks.
class Client {
 public:
  Client(std::string base, std::string token);

  const std::string& Base() const { return base_; }
  const std::string& Token() const { return token_; }

  Result<core::Status> Status(const Context& ctx) const;
  Result<std::vector<core::GameView>> Games(const Context& ctx) const;
  Result<void> SetGames(const Context& ctx, const std::vector<std::string>& ids) const;
  Result<void> SetOwnGame(const Context& ctx, const std::string& exe, bool add) const;
  Result<void> Login(const Context& ctx, const std::string& email, const std::string& password) const;
  Result<void> Sync(const Context& ctx) const;
  Result<void> Connect(const Context& ctx) const;
  Result<void> Disconnect(const Context& ctx) const;
  Result<void> Logout(const Context& ctx) const;
  Result<std::vector<core::RouteView>> TestRoutes(const Context& ctx, bool full) const;
  Result<void> SetRoute(const Context& ctx, const std::string& id) const;
  Result<core::LiveView> Live(const Context& ctx) const;
  Result<std::vector<core::Finding>> Diagnose(const Context& ctx) const;

  // Idle kept-alive connections for reads; copies of a client share them.
  struct Pool;
  Pool& ConnectionPool() const { return *pool_; }

 private:
  std::string base_;
  std::string token_;
  std::shared_ptr<Pool> pool_;
};

// Reads DIR/ipc.json. A missing or unreadable file gives the file error, text
// that is not JSON the parser's error. The service is not contacted.
Result<Client> Dial(const std::filesystem::path& dir);

}  // namespace velmora::localapi
