#pragma once
// The documents exchanged with the control server, shared by the service and
// the dev control server. Every field survives a read and a write, including
// those no operation reads, because the configuration is stored whole.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/rfc3339.h"

namespace velmora::controlapi {

using Params = std::map<std::string, std::string>;

struct Relay {
  std::string ID;
  std::string Name;
  std::string Addr;
  int64_t Port = 0;
  std::string Protocol;
  controlapi::Params Params;
  std::vector<std::string> Path;
  int64_t EchoPort = 0;
  bool operator==(const Relay&) const = default;
};

struct Entry {
  std::string ID;
  std::string Name;
  std::string Addr;
  int64_t Port = 0;
  std::string Protocol;
  controlapi::Params Params;
  int64_t EchoPort = 0;
  bool operator==(const Entry&) const = default;
};

struct ConfigDoc {
  std::vector<Relay> Relays;
  std::vector<Entry> Entries;
  int64_t CatalogVersion = 0;
  std::string TunnelUser;
  std::string TunnelSecret;
  double MinGainMs = 0;
  double ClockMaxSkewSec = 0;
  int64_t ProbeIntervalSec = 0;
  bool operator==(const ConfigDoc&) const = default;
};

struct ProbeLeg {
  std::string RelayID;
  std::string RegionID;
  double RTTMs = 0;
  double LossPct = 0;
  double JitterMs = 0;
  Time UpdatedAt;
  bool operator==(const ProbeLeg&) const = default;
};

struct ProbesDoc {
  Time Updated;
  std::vector<ProbeLeg> Legs;
};

struct VersionDoc {
  std::string Version;
  std::string URL;
  std::string SHA256;
  std::string NotesFA;
  std::string MinVersion;
  bool operator==(const VersionDoc&) const = default;
};

struct LoginRequest {
  std::string Email;
  std::string Password;
  std::string DeviceID;
  std::string Platform;
};

struct LoginResponse {
  std::string DeviceToken;
  ConfigDoc Config;
  std::string AccountEmail;
};

struct ErrorDoc {
  std::string Error;
  std::string MessageFA;
};

struct TimeDoc {
  int64_t UnixMs = 0;
};

// The label from which entry passwords are derived; the control server uses
// the same 16 bytes.
inline constexpr std::string_view kEntrySecretLabel = "velmora-entry-v1";
static_assert(kEntrySecretLabel.size() == 16);

// The entry server's password for the account: the first 16 bytes of
// HMAC-SHA-256(base64-decoded tunnel secret, label), base64 encoded.
Result<std::string> EntrySecret(std::string_view tunnelSecret);

// (-1, 0 or +1, ok); ok is false when either text is not a version.
std::pair<int, bool> CompareVersions(std::string_view a, std::string_view b);

// Largest control answer read; the rest is ignored.
inline constexpr size_t kMaxBody = 4u << 20;

// Whether `base` may serve as a control server base: https anywhere, plain
// http only to a loopback address (tests and the development stack), since
// sign-in passwords and device tokens travel over it.
Result<void> CheckBase(std::string_view base);

// "relay:" + id: the region id of a leg measured from an entry to that relay.
std::string RelayLegRegion(std::string_view relayID);

void to_json(Json& j, const Relay& v);
void from_json(const Json& j, Relay& v);
void to_json(Json& j, const Entry& v);
void from_json(const Json& j, Entry& v);
void to_json(Json& j, const ConfigDoc& v);
void from_json(const Json& j, ConfigDoc& v);
void to_json(Json& j, const ProbeLeg& v);
void from_json(const Json& j, ProbeLeg& v);
void to_json(Json& j, const ProbesDoc& v);
void from_json(const Json& j, ProbesDoc& v);
void to_json(Json& j, const VersionDoc& v);
void from_json(const Json& j, VersionDoc& v);
void to_json(Json& j, const LoginRequest& v);
void from_json(const Json& j, LoginRequest& v);
void to_json(Json& j, const LoginResponse& v);
void from_json(const Json& j, LoginResponse& v);
void to_json(Json& j, const ErrorDoc& v);
void from_json(const Json& j, ErrorDoc& v);
void to_json(Json& j, const TimeDoc& v);
void from_json(const Json& j, TimeDoc& v);

}  // namespace velmora::controlapi
