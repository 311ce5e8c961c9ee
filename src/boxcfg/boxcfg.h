#pragma once
// Turns the chosen route, the account's tunnel secret, the selected games and
// the per-region decisions into the tunnel engine's configuration file.

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pkg/catalog/catalog.h"
#include "pkg/controlapi/controlapi.h"
#include "route/route.h"

namespace velmora::boxcfg {

// The engine file's objects: a sorted object, so keys come out in ascending
// byte order whatever order they were added in.
using Object = nlohmann::json;

// Only the use-tunnel flag of a region's decision is read here.
using Decision = route::Decision;

struct Input {
  std::string Platform;  // "windows" or "android"
  controlapi::Relay Relay;
  std::string TunnelSecret;
  std::optional<controlapi::Entry> Entry;  // the entry server in front of the relay, if any
  std::vector<catalog::Game> Games;         // resolved, own games included
  // Keyed by game id, "/", region id; a region without a decision goes direct.
  std::map<std::string, Decision> Decisions;
  bool OpenUDP = false;  // the catalog's open-UDP mode
};

// The configuration as JSON text: two-space indentation, no final newline.
// The same input always gives the same bytes.
Result<std::string> Build(const Input& in);

// The base error of an unusable relay or entry protocol; Is() finds it.
const Error& ErrUnsupportedProtocol();

// The relay outbound (tag "relay") for a hysteria2 or shadowsocks relay.
Result<Object> relayOutbound(std::string_view tunnelSecret, const controlapi::Relay& relay);
// The relay outbound and, with an entry, the entry outbound that it detours through.
Result<std::vector<Object>> tunnelOutbounds(const Input& in);
// "first:last" for each range whose protocol is exactly `network`, in order.
std::vector<std::string> portRanges(const std::vector<catalog::PortRange>& ranges,
                                    std::string_view network);
// The game's process names on the platform followed by its launchers.
std::vector<std::string> apps(const catalog::Game& game, std::string_view platform);

}  // namespace velmora::boxcfg
