#include "core/views.h"

namespace velmora::core {

using json::PutOmitEmpty;

void to_json(Json& j, const UpdateView& v) {
  j = Json::object();
  j["installed"] = v.Installed;
  j["latest"] = v.Latest;
  j["required"] = v.Required;
  j["available"] = v.Available;
  PutOmitEmpty(j, "url", v.URL);
}

void to_json(Json& j, const DecisionView& v) {
  j = Json::object();
  j["game_id"] = v.GameID;
  j["region_id"] = v.RegionID;
  j["use_tunnel"] = v.UseTunnel;
  j["gain_ms"] = v.GainMs;
  j["reason"] = v.Reason;
}

void to_json(Json& j, const RouteView& v) {
  j = Json::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
  j["ping_ms"] = v.PingMs;
  j["jitter_ms"] = v.JitterMs;
  j["loss_pct"] = v.LossPct;
  j["grade"] = v.Grade;
  j["chosen"] = v.Chosen;
}

void to_json(Json& j, const Status& v) {
  j = Json::object();
  j["state"] = v.State;
  j["games"] = v.Games;
  j["catalog_version"] = v.CatalogVersion;
  PutOmitEmpty(j, "relay", v.Relay);
  j["engine"] = v.Engine;
  j["decisions"] = v.Decisions;
  PutOmitEmpty(j, "error_code", v.ErrorCode);
  PutOmitEmpty(j, "error_fa", v.ErrorFA);
  PutOmitEmpty(j, "route_id", v.RouteID);
  PutOmitEmpty(j, "route", v.Route);
  j["route_choice"] = v.RouteChoice;
  j["routes"] = v.Routes;
  if (v.Update) j["update"] = *v.Update;
  PutOmitEmpty(j, "account_email", v.AccountEmail);
  j["own_games"] = v.OwnGames;
}

void to_json(Json& j, const RegionView& v) {
  j = Json::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
}

void to_json(Json& j, const GameView& v) {
  j = Json::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
  j["kind"] = v.Kind;
  j["cover"] = v.Cover;
  j["anti_cheat"] = v.AntiCheat;
  j["launch_uri"] = v.LaunchURI;
  j["field_tested"] = v.FieldTested;
  j["selected"] = v.Selected;
  j["regions"] = v.Regions;
}

void to_json(Json& j, const LivePoint& v) {
  j = Json::object();
  j["t"] = v.T;
  j["route_ms"] = v.RouteMs ? Json(*v.RouteMs) : Json(nullptr);
  j["loss_pct"] = v.LossPct;
  PutOmitEmpty(j, "no_leg", v.NoLeg);
}

void to_json(Json& j, const LiveView& v) {
  j = Json::object();
  j["points"] = v.Points;
  j["route_name"] = v.RouteName;
  j["decisions"] = v.Decisions;
}

void to_json(Json& j, const Finding& v) {
  j = Json::object();
  j["code"] = v.Code;
  j["message_fa"] = v.MessageFA;
  j["fix_fa"] = v.FixFA;
}

}  // namespace velmora::core
