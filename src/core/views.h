#pragma once
// The records the Core shows to local clients, with their JSON forms.

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/rfc3339.h"

namespace velmora::core {

struct UpdateView {
  std::string Installed;
  std::string Latest;
  bool Required = false;
  bool Available = false;
  std::string URL;
  bool operator==(const UpdateView&) const = default;
};

struct DecisionView {
  std::string GameID;
  std::string RegionID;
  bool UseTunnel = false;
  double GainMs = 0;
  std::string Reason;
  bool operator==(const DecisionView&) const = default;
};

struct RouteView {
  std::string ID;
  std::string Name;
  double PingMs = 0;
  double JitterMs = 0;
  double LossPct = 0;
  std::string Grade;
  bool Chosen = false;
  bool operator==(const RouteView&) const = default;
};

// The automatic connect as the status shows it.
struct AutoView {
  bool Enabled = false;
  int64_t DisconnectAfterS = 0;  // 0: never
  bool Watching = false;         // looking for the chosen games now
  std::string GameID;            // the game that started the connection
  std::string By;                // while connected: "auto" or "user"
  std::optional<Time> DisconnectAt;  // while the grace after the game runs
  bool Offer = false;            // offer the setting on Home
  bool operator==(const AutoView&) const = default;
};

// The automatic connect's setting, as the local API reads and changes it.
struct AutoSetting {
  bool Enabled = false;
  int64_t DisconnectAfterS = 0;  // 0: never
  bool operator==(const AutoSetting&) const = default;
};
// A change of it: what is absent stays.
struct AutoChange {
  std::optional<bool> Enabled;
  std::optional<int64_t> DisconnectAfterS;
};

struct Status {
  std::string State;
  std::vector<std::string> Games;
  int64_t CatalogVersion = 0;
  std::string Relay;
  std::string Engine;
  std::vector<DecisionView> Decisions;
  std::string ErrorCode;
  std::string ErrorFA;
  std::string RouteID;
  std::string Route;
  std::string RouteChoice;
  std::vector<RouteView> Routes;
  std::optional<UpdateView> Update;
  std::string AccountEmail;
  bool OwnGames = false;
  AutoView Auto;
  // Memberwise, so that a member added later is compared too.
  bool operator==(const Status&) const = default;
};

struct RegionView {
  std::string ID;
  std::string Name;
  bool operator==(const RegionView&) const = default;
};

struct GameView {
  std::string ID;
  std::string Name;
  std::string Kind;
  std::string Cover;
  std::string AntiCheat;
  std::string LaunchURI;
  bool FieldTested = false;
  bool Selected = false;
  std::vector<RegionView> Regions;
  bool operator==(const GameView&) const = default;
};

struct LivePoint {
  Time T;
  std::optional<double> RouteMs;  // null when the route gave no usable figure
  double LossPct = 0;
  bool NoLeg = false;
  bool operator==(const LivePoint&) const = default;
};

// One chosen game region while connected: its last live figures beside the
// connect-time decision, and the session's summary so far. The figures are
// absent until a measurement succeeded; a failed one leaves the last ones.
struct LiveRegionView {
  std::string GameID;
  std::string RegionID;
  std::optional<double> DirectMs;
  std::optional<double> DirectLoss;
  std::optional<double> TunnelMs;
  std::optional<double> TunnelLoss;
  std::optional<double> GainMs;     // DirectMs - TunnelMs
  std::string Decision;             // "tunnel" or "direct": what the connect decided
  std::string Verdict;              // "tunnel", "direct", or empty without figures
  std::optional<Time> At;           // when the figures were taken
  Time Since;                       // when the session's measuring began
  std::optional<double> MeanGainMs;    // over the session's samples
  std::optional<double> MedianGainMs;  // over the session's latest samples
  int64_t Samples = 0;
  bool Stale = false;  // the live verdict has differed from the decision three times in a row
  bool operator==(const LiveRegionView&) const = default;
};

struct LiveView {
  std::vector<LivePoint> Points;
  std::string RouteName;
  std::vector<DecisionView> Decisions;
  std::vector<LiveRegionView> Regions;
};

struct Finding {
  std::string Code;
  std::string MessageFA;
  std::string FixFA;
};

void to_json(Json& j, const UpdateView& v);
void to_json(Json& j, const DecisionView& v);
void to_json(Json& j, const RouteView& v);
void to_json(Json& j, const AutoView& v);
void to_json(Json& j, const AutoSetting& v);
void to_json(Json& j, const AutoChange& v);  // the keys present
void to_json(Json& j, const Status& v);
void to_json(Json& j, const RegionView& v);
void to_json(Json& j, const GameView& v);
void to_json(Json& j, const LivePoint& v);
void to_json(Json& j, const LiveRegionView& v);
void to_json(Json& j, const LiveView& v);
void to_json(Json& j, const Finding& v);

// The readers of the same forms, for clients of the local API: unknown keys
// are ignored, missing keys leave the field's zero value.
void from_json(const Json& j, UpdateView& v);
void from_json(const Json& j, DecisionView& v);
void from_json(const Json& j, RouteView& v);
void from_json(const Json& j, AutoView& v);
void from_json(const Json& j, AutoSetting& v);
// Strict, unlike the others: a key it does not know or a value of another
// type throws, since a change the player asked for must not be half done.
void from_json(const Json& j, AutoChange& v);
void from_json(const Json& j, Status& v);
void from_json(const Json& j, RegionView& v);
void from_json(const Json& j, GameView& v);
void from_json(const Json& j, LivePoint& v);
void from_json(const Json& j, LiveRegionView& v);
void from_json(const Json& j, LiveView& v);
void from_json(const Json& j, Finding& v);

}  // namespace velmora::core
