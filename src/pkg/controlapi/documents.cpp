/*
 * Converts the control API's documents to and from JSON, with a to_json/from_json pair for each
 * type that the JSON library finds by argument type. Writers replace the target with a fresh
 * object and then add keys; readers fill an existing struct field by field through Get. Nested
 * types use their own pairs: a LoginResponse carries a ConfigDoc, which carries relays and
 * entries. Key names are spelled separately in each direction, so a renamed key must change in
 * both.
 */
#include "pkg/controlapi/controlapi.h"

namespace velmora::controlapi {

using json::Get;
using json::PutOmitEmpty;

namespace {

// The keys relays and entries share, in their order.
template <class Endpoint>
void putEndpoint(Json& j, const Endpoint& v) {
  // Replaces whatever `j` held, so callers must add their own keys after this call; keys set
  // earlier would be lost.
  j = Json::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
  j["addr"] = v.Addr;
  j["port"] = v.Port;
  j["protocol"] = v.Protocol;
  PutOmitEmpty(j, "params", v.Params);
}

// Reads echo_port too, which putEndpoint leaves to its callers: a relay writes it after path, an
// entry straight after params. Reading goes by key, so that difference does not matter here.
template <class Endpoint>
void getEndpoint(const Json& j, Endpoint& v) {
  Get(j, "id", v.ID);
  Get(j, "name", v.Name);
  Get(j, "addr", v.Addr);
  Get(j, "port", v.Port);
  Get(j, "protocol", v.Protocol);
  Get(j, "params", v.Params);
  Get(j, "echo_port", v.EchoPort);
}

}  // namespace

void to_json(Json& j, const Relay& v) {
  putEndpoint(j, v);
  j["path"] = v.Path;
  PutOmitEmpty(j, "echo_port", v.EchoPort);
}

void from_json(const Json& j, Relay& v) {
  getEndpoint(j, v);
  Get(j, "path", v.Path);
}

void to_json(Json& j, const Entry& v) {
  putEndpoint(j, v);
  PutOmitEmpty(j, "echo_port", v.EchoPort);
}

void from_json(const Json& j, Entry& v) { getEndpoint(j, v); }

void to_json(Json& j, const ConfigDoc& v) {
  j = Json::object();
  // Plain assignment keeps a key even for an empty list or a zero number; only entries takes the
  // PutOmitEmpty path.
  j["relays"] = v.Relays;
  PutOmitEmpty(j, "entries", v.Entries);
  j["catalog_version"] = v.CatalogVersion;
  j["tunnel_user"] = v.TunnelUser;
  j["tunnel_secret"] = v.TunnelSecret;
  j["min_gain_ms"] = v.MinGainMs;
  j["clock_max_skew_sec"] = v.ClockMaxSkewSec;
  j["probe_interval_sec"] = v.ProbeIntervalSec;
}

void from_json(const Json& j, ConfigDoc& v) {
  Get(j, "relays", v.Relays);
  Get(j, "entries", v.Entries);
  Get(j, "catalog_version", v.CatalogVersion);
  Get(j, "tunnel_user", v.TunnelUser);
  Get(j, "tunnel_secret", v.TunnelSecret);
  Get(j, "min_gain_ms", v.MinGainMs);
  Get(j, "clock_max_skew_sec", v.ClockMaxSkewSec);
  Get(j, "probe_interval_sec", v.ProbeIntervalSec);
}

void to_json(Json& j, const ProbeLeg& v) {
  j = Json::object();
  j["relay_id"] = v.RelayID;
  j["region_id"] = v.RegionID;
  j["rtt_ms"] = v.RTTMs;
  j["loss_pct"] = v.LossPct;
  PutOmitEmpty(j, "jitter_ms", v.JitterMs);
  j["updated_at"] = v.UpdatedAt;
}

void from_json(const Json& j, ProbeLeg& v) {
  Get(j, "relay_id", v.RelayID);
  Get(j, "region_id", v.RegionID);
  Get(j, "rtt_ms", v.RTTMs);
  Get(j, "loss_pct", v.LossPct);
  Get(j, "jitter_ms", v.JitterMs);
  Get(j, "updated_at", v.UpdatedAt);
  // A negative figure would read as a leg faster than light and grade "good".
  for (auto [key, value] : {std::pair{"rtt_ms", v.RTTMs}, {"loss_pct", v.LossPct},
                            {"jitter_ms", v.JitterMs}}) {
    // Zero passes, so a leg without loss is valid; an rtt_ms of -1 throws with that key in the
    // message. The fields are assigned before the check, so after a throw `v` still holds the
    // rejected values.
    if (value < 0) throw json::DocumentError(Cat("negative \"", key, "\" in a probe leg"));
  }
}

void to_json(Json& j, const ProbesDoc& v) {
  j = Json::object();
  j["updated"] = v.Updated;
  j["legs"] = v.Legs;
}

void from_json(const Json& j, ProbesDoc& v) {
  Get(j, "updated", v.Updated);
  // Legs are read by the ProbeLeg overload, so its check for negative figures applies to the
  // entire list.
  Get(j, "legs", v.Legs);
}

void to_json(Json& j, const VersionDoc& v) {
  j = Json::object();
  j["version"] = v.Version;
  j["url"] = v.URL;
  j["sha256"] = v.SHA256;
  j["notes_fa"] = v.NotesFA;
  PutOmitEmpty(j, "min_version", v.MinVersion);
}

void from_json(const Json& j, VersionDoc& v) {
  Get(j, "version", v.Version);
  Get(j, "url", v.URL);
  Get(j, "sha256", v.SHA256);
  Get(j, "notes_fa", v.NotesFA);
  Get(j, "min_version", v.MinVersion);
}

void to_json(Json& j, const LoginRequest& v) {
  j = Json::object();
  j["email"] = v.Email;
  j["password"] = v.Password;
  j["device_id"] = v.DeviceID;
  j["platform"] = v.Platform;
}

void from_json(const Json& j, LoginRequest& v) {
  Get(j, "email", v.Email);
  Get(j, "password", v.Password);
  Get(j, "device_id", v.DeviceID);
  Get(j, "platform", v.Platform);
}

void to_json(Json& j, const LoginResponse& v) {
  j = Json::object();
  j["device_token"] = v.DeviceToken;
  // Nests the whole ConfigDoc, tunnel_user and tunnel_secret included, so a key added to that type
  // also appears in login answers.
  j["config"] = v.Config;
  j["account_email"] = v.AccountEmail;
}

void from_json(const Json& j, LoginResponse& v) {
  Get(j, "device_token", v.DeviceToken);
  Get(j, "config", v.Config);
  Get(j, "account_email", v.AccountEmail);
}

void to_json(Json& j, const ErrorDoc& v) {
  j = Json::object();
  j["error"] = v.Error;
  j["message_fa"] = v.MessageFA;
}

void from_json(const Json& j, ErrorDoc& v) {
  Get(j, "error", v.Error);
  Get(j, "message_fa", v.MessageFA);
}

void to_json(Json& j, const TimeDoc& v) {
  j = Json::object();
  j["unix_ms"] = v.UnixMs;
}

void from_json(const Json& j, TimeDoc& v) { Get(j, "unix_ms", v.UnixMs); }

}  // namespace velmora::controlapi
