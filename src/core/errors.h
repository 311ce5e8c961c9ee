#pragma once
// The Core's user-facing error: a stable code and its Persian message.

#include <string>

#include "base/error.h"

namespace velmora::core {

struct Error {
  std::string Code;
  std::string MessageFA;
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
