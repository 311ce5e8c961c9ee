#pragma once
// Own games: games the user adds by naming their executable file.

#include <string>
#include <string_view>
#include <vector>

#include "pkg/catalog/catalog.h"

namespace velmora::core {

// The most own games one installation keeps.
inline constexpr size_t kMaxOwnGames = 5;

// Lower-case executable names never accepted as an own game: browsers,
// messengers, system programs, launchers, our own programs, other tunnels.
const std::vector<std::string_view>& deniedExes();

// The identifier of the own game run by `exe`: "own:" and the name in lower case.
std::string ownGameID(std::string_view exe);

// The game record of an own game named by its executable on `platform`.
catalog::Game ownGame(std::string_view exe, std::string_view platform);

}  // namespace velmora::core
