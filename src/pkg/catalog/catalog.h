#pragma once
// The game catalog the control server publishes, and the rules that go with
// it. Stored whole in the state file, so every field survives a round trip.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace velmora::catalog {

struct PortRange {
  std::string Proto;
  int64_t From = 0;
  int64_t To = 0;
  bool operator==(const PortRange&) const = default;
};

struct Region {
  std::string ID;
  std::string Name;
  std::vector<std::string> Ranges;
  std::vector<PortRange> Ports;
  std::vector<std::string> RefPoints;
  bool operator==(const Region&) const = default;
};

struct Game {
  std::string ID;
  std::string Name;
  std::string Kind;
  std::string Cover;
  std::vector<std::string> Platforms;
  std::vector<std::string> WindowsProcesses;
  std::vector<std::string> AndroidPackages;
  std::vector<std::string> Launchers;
  std::vector<std::string> SanctionDomains;
  std::vector<std::string> DirectDomains;
  std::vector<Region> Regions;
  bool AlwaysTunnel = false;
  std::string AntiCheat;
  bool FieldTested = false;
  std::string LaunchURI;
  bool OpenUDP = false;

  bool IsLauncher() const { return Kind == "launcher"; }
  bool operator==(const Game&) const = default;
};

struct OpenUDP {
  bool Enabled = false;
  int64_t FlowKBytes = 0;
  bool operator==(const OpenUDP&) const = default;
};

struct Catalog {
  int64_t Version = 0;
  std::vector<Game> Games;
  std::optional<catalog::OpenUDP> OpenUDP;

  // Whether open-UDP mode is allowed: the block is present and enabled.
  bool OpenEnabled() const { return OpenUDP && OpenUDP->Enabled; }
  bool operator==(const Catalog&) const = default;
};

// Whether a program of this system may hand `link` to the system to start a game.
bool LaunchURIAllowed(std::string_view link);

// The UDP port ranges the open-UDP rule covers: 1024-65535 minus the ports
// other VPN programs use.
std::vector<PortRange> OpenUDPPorts();

void to_json(Json& j, const PortRange& v);
void from_json(const Json& j, PortRange& v);
void to_json(Json& j, const Region& v);
void from_json(const Json& j, Region& v);
void to_json(Json& j, const Game& v);
void from_json(const Json& j, Game& v);
void to_json(Json& j, const OpenUDP& v);
void from_json(const Json& j, OpenUDP& v);
void to_json(Json& j, const Catalog& v);
void from_json(const Json& j, Catalog& v);

}  // namespace velmora::catalog
