// A stand-in for the tunnel engine in tests: the same command line, a real
// structural check of the configuration file, and a run that lasts until it
// is killed or, when steered by the environment, exits on its own:
//
//   VELMORA_FAKE_ENGINE_EXIT_AFTER  duration ("300ms") after which `run` exits
//   VELMORA_FAKE_ENGINE_EXIT_CODE   status of that exit (default 0)
//   VELMORA_FAKE_ENGINE_PIDFILE     `run` appends its process id and a line feed
//   VELMORA_FAKE_ENGINE_CHECK_SLEEP duration that `check` waits before checking
//   VELMORA_FAKE_ENGINE_CHECK_REMOVE a file that `check` deletes (an engine
//                                    that vanishes between check and run)

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/flags.h"
#include "platform/platform.h"

namespace {

using nlohmann::json;

// Thrown by Complain from any depth of the checks and caught only in main, which prints the text
// and ends with status 1. A check therefore needs no return value for failure.
struct Invalid {
  std::string text;
};

// Being noreturn, it lets callers use a value right after testing it, and lets ReadConfig end in
// its catch block without a return.
[[noreturn]] void Complain(std::string text) { throw Invalid{std::move(text)}; }

// Dumping the text as a JSON string adds the quotes and escapes line feeds and inner quotes, so a
// message stays on one line.
std::string Quote(const std::string& s) { return json(s).dump(); }

// The result refers into obj and must not outlive it. find gives end() on a value that is not an
// object, so such a value is reported as a missing key.
const json& Field(const json& obj, const std::string& where, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end()) Complain(where + ": missing key " + Quote(key));
  return *it;
}

// An empty string passes; callers that need content test for it themselves, as CheckOutbounds does
// for server and method.
std::string Text(const json& obj, const std::string& where, const char* key) {
  const json& v = Field(obj, where, key);
  if (!v.is_string()) Complain(where + "." + key + ": not a string");
  return v.get<std::string>();
}

void Flag(const json& obj, const std::string& where, const char* key) {
  if (!Field(obj, where, key).is_boolean()) Complain(where + "." + key + ": not a boolean");
}

// Checks the type of the list and its items, not the count: an empty list passes.
void TextList(const json& obj, const std::string& where, const char* key) {
  const json& v = Field(obj, where, key);
  if (!v.is_array()) Complain(where + "." + key + ": not a list");
  for (const auto& item : v) {
    if (!item.is_string()) Complain(where + "." + key + ": holds a non-text value");
  }
}

// Rejects what is not allowed but does not demand that an allowed key is present; that is left to
// Field and the helpers built on it. It also proves that obj is an object, so it runs before keys
// are looked up.
void OnlyKeys(const json& obj, const std::string& where, const std::set<std::string>& allowed) {
  if (!obj.is_object()) Complain(where + ": not an object");
  for (const auto& [key, value] : obj.items()) {
    if (!allowed.contains(key)) Complain(where + ": unknown key " + Quote(key));
  }
}

void Port(const json& obj, const std::string& where) {
  const json& v = Field(obj, where, "server_port");
  // The type test comes first because get would throw on a string. 443 passes, while 0, 65536 and
  // the fraction 443.5 do not.
  if (!v.is_number_integer() || v.get<long long>() < 1 || v.get<long long>() > 65535) {
    Complain(where + ".server_port: not a port number");
  }
}

// Returns the tags so that CheckDNS and CheckRoute can resolve their references against them.
std::set<std::string> CheckOutbounds(const json& list) {
  if (!list.is_array() || list.empty()) Complain("outbounds: not a non-empty list");
  std::set<std::string> tags;
  for (size_t i = 0; i < list.size(); ++i) {
    const json& ob = list[i];
    std::string where = "outbounds[" + std::to_string(i) + "]";
    // Tested here because OnlyKeys has to wait: the allowed keys depend on the type, which must be
    // read first.
    if (!ob.is_object()) Complain(where + ": not an object");
    std::string type = Text(ob, where, "type");
    std::string tag = Text(ob, where, "tag");
    if (!tags.insert(tag).second) Complain(where + ": duplicate tag " + Quote(tag));
    if (type == "direct") {
      // A direct outbound has no server, port or password, so it skips the shared checks below.
      // Its short key list also means that it cannot have a detour.
      OnlyKeys(ob, where, {"type", "tag"});
      continue;
    }
    if (type == "hysteria2") {
      OnlyKeys(ob, where, {"type", "tag", "server", "server_port", "password", "tls", "detour",
                           "udp_over_tcp"});
      const json& tls = Field(ob, where, "tls");
      OnlyKeys(tls, where + ".tls", {"enabled", "server_name", "certificate_public_key_sha256"});
      Flag(tls, where + ".tls", "enabled");
      Text(tls, where + ".tls", "server_name");
      if (tls.contains("certificate_public_key_sha256")) {
        TextList(tls, where + ".tls", "certificate_public_key_sha256");
      }
    } else if (type == "shadowsocks") {
      OnlyKeys(ob, where, {"type", "tag", "server", "server_port", "method", "password", "detour",
                           "udp_over_tcp"});
      if (Text(ob, where, "method").empty()) Complain(where + ".method: empty");
    } else {
      Complain(where + ": unknown outbound type " + Quote(type));
    }
    // From here on the checks are common to hysteria2 and shadowsocks. The password must be a
    // string but may be empty.
    if (Text(ob, where, "server").empty()) Complain(where + ".server: empty");
    Port(ob, where);
    Text(ob, where, "password");
    if (ob.contains("udp_over_tcp")) {
      const json& uot = ob["udp_over_tcp"];
      OnlyKeys(uot, where + ".udp_over_tcp", {"enabled", "version"});
      Flag(uot, where + ".udp_over_tcp", "enabled");
      if (!Field(uot, where + ".udp_over_tcp", "version").is_number_integer()) {
        Complain(where + ".udp_over_tcp.version: not an integer");
      }
    }
  }
  // A second pass, because a detour may name an outbound further down the list: the first entry
  // may point to the second, whose tag is not yet known while the first is being checked.
  for (size_t i = 0; i < list.size(); ++i) {
    if (!list[i].contains("detour")) continue;
    std::string where = "outbounds[" + std::to_string(i) + "]";
    std::string detour = Text(list[i], where, "detour");
    // The first pass has proved that each entry has a text tag, so the lookup without a test is
    // sound here. An outbound that names itself is refused.
    if (!tags.contains(detour) || detour == list[i]["tag"]) {
      Complain(where + ".detour: no outbound " + Quote(detour));
    }
  }
  if (!tags.contains("direct")) Complain("outbounds: no outbound tagged \"direct\"");
  return tags;
}

void Refers(const json& obj, const std::string& where, const char* key,
            const std::set<std::string>& tags) {
  std::string tag = Text(obj, where, key);
  if (!tags.contains(tag)) Complain(where + "." + key + ": unknown tag " + Quote(tag));
}

// Takes the outbound tags for the servers' detours and returns the server tags for the route's
// resolver. The servers are read first, since final and the rules refer to them.
std::set<std::string> CheckDNS(const json& dns, const std::set<std::string>& outbounds) {
  OnlyKeys(dns, "dns", {"servers", "final", "rules"});
  const json& servers = Field(dns, "dns", "servers");
  if (!servers.is_array() || servers.empty()) Complain("dns.servers: not a non-empty list");
  std::set<std::string> tags;
  for (size_t i = 0; i < servers.size(); ++i) {
    std::string where = "dns.servers[" + std::to_string(i) + "]";
    const json& s = servers[i];
    OnlyKeys(s, where, {"type", "tag", "server", "detour"});
    std::string type = Text(s, where, "type");
    if (type != "udp" && type != "local") Complain(where + ": unknown type " + Quote(type));
    // A local server may leave the address out.
    if (type == "udp") Text(s, where, "server");
    if (s.contains("detour")) Refers(s, where, "detour", outbounds);
    tags.insert(Text(s, where, "tag"));
  }
  Refers(dns, "dns", "final", tags);
  if (dns.contains("rules")) {
    const json& rules = dns["rules"];
    // The rules may be absent, but a list that is present must hold something.
    if (!rules.is_array() || rules.empty()) Complain("dns.rules: not a non-empty list");
    for (size_t i = 0; i < rules.size(); ++i) {
      std::string where = "dns.rules[" + std::to_string(i) + "]";
      OnlyKeys(rules[i], where, {"domain_suffix", "server"});
      TextList(rules[i], where, "domain_suffix");
      Refers(rules[i], where, "server", tags);
    }
  }
  return tags;
}

void PortRanges(const json& rule, const std::string& where) {
  TextList(rule, where, "port_range");
  for (const auto& item : rule["port_range"]) {
    std::string text = item.get<std::string>();
    std::istringstream in(text);
    long first = 0, last = 0;
    char colon = 0;
    // "1000:2000" reads as 1000, a colon and 2000, ending at the end of the text. "1000-2000"
    // fails on the separator, "80:90x" leaves a character unread, and "90:80" is out of order. A
    // single port is written "80:80".
    if (!(in >> first >> colon >> last) || colon != ':' || !in.eof() || first < 1 ||
        last > 65535 || first > last) {
      Complain(where + ".port_range: bad range " + Quote(text));
    }
  }
}

// A rule either has an action and is judged by that alone, or sends matching traffic to an
// outbound.
void CheckRule(const json& rule, const std::string& where, const std::set<std::string>& outbounds) {
  OnlyKeys(rule, where, {"action", "protocol", "outbound", "domain_suffix", "process_name",
                         "package_name", "network", "ip_cidr", "port_range"});
  if (rule.contains("action")) {
    std::string action = Text(rule, where, "action");
    if (action == "hijack-dns" && Text(rule, where, "protocol") == "dns") return;
    // A size of one means that action is the sole key, so sniff takes no conditions.
    if (action == "sniff" && rule.size() == 1) return;
    Complain(where + ": unexpected action " + Quote(action));
  }
  Refers(rule, where, "outbound", outbounds);
  // Refers has just proved that outbound is present, so a size of one means there is no condition
  // beside it.
  if (rule.size() == 1) Complain(where + ": a rule that matches everything");
  for (const char* key : {"domain_suffix", "process_name", "package_name", "ip_cidr"}) {
    // A null counts as no list for these four keys; port_range below has no such allowance.
    if (rule.contains(key) && !rule[key].is_null()) TextList(rule, where, key);
  }
  if (rule.contains("network")) {
    std::string net = Text(rule, where, "network");
    if (net != "udp" && net != "tcp") Complain(where + ".network: unknown " + Quote(net));
  }
  if (rule.contains("port_range")) PortRanges(rule, where);
}

void CheckRoute(const json& route, const std::set<std::string>& outbounds,
                const std::set<std::string>& resolvers) {
  OnlyKeys(route, "route", {"rules", "final", "default_domain_resolver", "auto_detect_interface",
                            "override_android_vpn"});
  const json& rules = Field(route, "route", "rules");
  if (!rules.is_array()) Complain("route.rules: not a list");
  for (size_t i = 0; i < rules.size(); ++i) {
    CheckRule(rules[i], "route.rules[" + std::to_string(i) + "]", outbounds);
  }
  Refers(route, "route", "final", outbounds);
  Refers(route, "route", "default_domain_resolver", resolvers);
  for (const char* key : {"auto_detect_interface", "override_android_vpn"}) {
    if (route.contains(key)) Flag(route, "route", key);
  }
}

void CheckInbounds(const json& list) {
  if (!list.is_array() || list.size() != 1) Complain("inbounds: not a list of one");
  const json& tun = list[0];
  OnlyKeys(tun, "inbounds[0]", {"type", "tag", "address", "auto_route", "strict_route"});
  if (Text(tun, "inbounds[0]", "type") != "tun") Complain("inbounds[0]: not a tun interface");
  Text(tun, "inbounds[0]", "tag");
  TextList(tun, "inbounds[0]", "address");
  Flag(tun, "inbounds[0]", "auto_route");
  Flag(tun, "inbounds[0]", "strict_route");
}

// OnlyKeys and the loop together demand exactly these five keys. The loop must precede the lookups
// below, as operator[] on a const object requires the key to exist. Outbounds come before DNS, and
// both before the route, because each step uses the tags gathered earlier.
void CheckConfig(const json& cfg) {
  OnlyKeys(cfg, "config", {"dns", "inbounds", "log", "outbounds", "route"});
  for (const char* key : {"dns", "inbounds", "log", "outbounds", "route"}) Field(cfg, "config", key);
  OnlyKeys(cfg["log"], "log", {"level"});
  Text(cfg["log"], "log", "level");
  CheckInbounds(cfg["inbounds"]);
  auto outbounds = CheckOutbounds(cfg["outbounds"]);
  auto resolvers = CheckDNS(cfg["dns"], outbounds);
  CheckRoute(cfg["route"], outbounds, resolvers);
}

// Parser errors become Invalid, so main reports them like any other complaint. An empty file opens
// but fails to parse.
json ReadConfig(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Complain("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  try {
    return json::parse(text.str());
  } catch (const std::exception& e) {
    Complain(std::string("decode config: ") + e.what());
  }
}

// An unset variable and an empty one look the same to callers.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Text that does not parse as a duration causes no wait.
void SleepFromEnv(const char* name) {
  std::string text = Env(name);
  if (text.empty()) return;
  if (auto d = velmora::ParseDuration(text)) std::this_thread::sleep_for(*d);
}

// A bad configuration leaves by exception, so the file is removed only after a check that passed.
int Check(const std::string& path) {
  SleepFromEnv("VELMORA_FAKE_ENGINE_CHECK_SLEEP");
  CheckConfig(ReadConfig(path));
  if (std::string victim = Env("VELMORA_FAKE_ENGINE_CHECK_REMOVE"); !victim.empty()) {
    std::error_code ec;
    // A running program cannot be deleted on every system, but it can be
    // moved away: either way the path is gone for the next start.
    if (!std::filesystem::remove(victim, ec)) {
      // The error code keeps a failure from throwing: if the path was already missing, both calls
      // fail quietly and the status is still 0.
      std::filesystem::rename(victim, victim + ".gone", ec);
    }
  }
  return 0;
}

// Only parses the file and drops the result; the structural checks belong to Check. An unreadable
// file ends the run before a process id is written.
int Run(const std::string& path) {
  ReadConfig(path);
  if (std::string pidFile = Env("VELMORA_FAKE_ENGINE_PIDFILE"); !pidFile.empty()) {
    // The temporary stream closes at the end of this statement, so the line is written out before
    // the endless wait below. Appending keeps one line per run.
    std::ofstream(pidFile, std::ios::app) << velmora::platform::CurrentProcessId() << "\n";
  }
  if (Env("VELMORA_FAKE_ENGINE_EXIT_AFTER").empty()) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  SleepFromEnv("VELMORA_FAKE_ENGINE_EXIT_AFTER");
  std::string code = Env("VELMORA_FAKE_ENGINE_EXIT_CODE");
  // atoi yields 0 for text that does not start with a number.
  return code.empty() ? 0 : std::atoi(code.c_str());
}

}  // namespace

// Status 1 means a rejected configuration, with the reason on standard output; status 2 means
// wrong usage, reported on standard error.
int main(int argc, char** argv) {
  // Line ends as the real engine writes them.
  velmora::platform::UseRawStandardOutput();
  if (argc != 4 || std::string(argv[2]) != "-c") {
    std::cerr << "usage: velmora-fake-engine check|run -c PATH\n";
    return 2;
  }
  std::string verb = argv[1];
  try {
    if (verb == "check") return Check(argv[3]);
    if (verb == "run") return Run(argv[3]);
  } catch (const Invalid& bad) {
    std::cout << bad.text << std::endl;
    return 1;
  }
  std::cerr << "velmora-fake-engine: unknown command " << Quote(verb) << "\n";
  return 2;
}
