#pragma once
// The product mark as a PNG image, built into the program (the Linux window
// icon; Windows takes its icons from the executable's resources).
#include <string_view>

namespace velmora::app {

std::string_view IconPng();

}  // namespace velmora::app
