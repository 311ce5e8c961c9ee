// Control server answers: every document the service reads from it. What is
// read must survive a write and a second read unchanged, since the service
// stores the configuration whole.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/json.h"
#include "pkg/controlapi/controlapi.h"

namespace {

using namespace velmora;

template <class Doc>
void RoundTrip(std::string_view text) {
  auto doc = json::Parse<Doc>(text);
  if (!doc) return;
  auto again = json::Parse<Doc>(json::Dump(json::From(*doc)));
  if (!again) __builtin_trap();
  if constexpr (requires { *doc == *again; }) {
    if (!(*doc == *again)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  RoundTrip<controlapi::ConfigDoc>(text);
  RoundTrip<controlapi::ProbesDoc>(text);
  RoundTrip<controlapi::LoginResponse>(text);
  RoundTrip<controlapi::VersionDoc>(text);
  RoundTrip<controlapi::ErrorDoc>(text);
  RoundTrip<controlapi::TimeDoc>(text);
  if (auto doc = json::Parse<controlapi::ConfigDoc>(text)) {
    (void)controlapi::EntrySecret(doc->TunnelSecret);
  }
  if (auto v = json::Parse<controlapi::VersionDoc>(text)) {
    (void)controlapi::CompareVersions(v->Version, v->MinVersion);
  }
  return 0;
}
