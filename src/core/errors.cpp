/*
 * Builds the errors shown to users by pairing a code with its message, and reduces control API
 * failures to such a pair. wrapAPI tests the most specific cause first and falls back to
 * "network".
 */
#include "core/errors.h"

#include "controlapi/controlapi.h"
#include "core/messages.h"

namespace velmora::core {

velmora::Error newError(std::string_view code) {
  return velmora::Error::Of(Error{std::string(code), msgFA(code)});
}

velmora::Error newError(std::string_view code, velmora::Error cause) {
  return velmora::Error::Of(Error{std::string(code), msgFA(code)}, std::move(cause));
}

Error wrapAPI(const velmora::Error& err) {
  if (const auto* api = As<controlapi::APIError>(err)) {
    return {api->Code, api->MessageFA.empty() ? msgFA(api->Code) : api->MessageFA};
  }
  // A request its caller gave up on says nothing about the network.
  if (Is(err, Canceled())) return {"cancelled", msgFA("cancelled")};
  // Skew is tested first, so a failure flagged with both reports clock_skew; with neither flag it
  // falls through to network.
  if (const auto* down = As<controlapi::UnreachableError>(err)) {
    if (down->ClockSkew) return {"clock_skew", msgFA("clock_skew")};
    if (down->ServerError) return {"server_error", msgFA("server_error")};
  }
  return {"network", msgFA("network")};
}

}  // namespace velmora::core
