#pragma once
// Host-name lookups that end when their context ends, whatever the system's
// resolver does: a lookup runs on one of a few process-wide threads, and a
// caller whose context ends walks away from it; its late answer is dropped
// and nobody waits for it, not even at exit.

#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace velmora {

// A blocking lookup of the addresses of `host`, as text ("192.0.2.1", "2001:db8::1").
using LookupFunc = std::function<Result<std::vector<std::string>>(const std::string& host)>;

// The system's resolver; blocks as long as it likes.
Result<std::vector<std::string>> SystemLookup(const std::string& host);

// The addresses of `host`: an address literal at once, a name through `lookup`
// (SystemLookup when empty). Fails with an error that wraps ctx's error once
// `ctx` ends first.
Result<std::vector<std::string>> LookupHost(const Context& ctx, const std::string& host,
                                            const LookupFunc& lookup = {});

// Lookups that may run at once; more wait for a free thread (or their context).
inline constexpr size_t kLookupThreads = 8;

}  // namespace velmora
