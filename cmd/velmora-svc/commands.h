#pragma once
// The program's commands besides run: under the service control manager the
// service itself, and install, uninstall, start, stop and purge-data.

#include <optional>
#include <string>
#include <vector>

namespace velmora::svc {

// Handles the process's arguments (after the program name) when they are
// not the run command: gives the exit status, or nothing for the run path.
std::optional<int> platformMain(const std::vector<std::string>& args);

}  // namespace velmora::svc
