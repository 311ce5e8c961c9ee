#pragma once
// The Core's user-facing error: a stable code and its Persian message.

#include <string>

#include "base/error.h"

namespace velmora::core {

struct Error {
  std::string Code;
  std::string MessageFA;
  // The diagnosis row that explains this failure when it is not the code's
  // own (a missing engine is an engine_failed that only a reinstall mends).
  std::string Finding;
  // The text form is the code alone.
  std::string Text() const { return Code; }
};

// An Error with the message msgFA gives for `code`.
velmora::Error newError(std::string_view code);
// The same, keeping `cause` (such as a cancellation) findable behind it.
velmora::Error newError(std::string_view code, velmora::Error cause);

// Turns a failure of the control API client into an Error: the server's code
// and message, else clock_skew, server_error or network.
Error wrapAPI(const velmora::Error& err);

}  // namespace velmora::core
