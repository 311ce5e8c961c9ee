#pragma once
// The web interface's files, compiled into the program at build time.

#include <span>
#include <string_view>

namespace velmora::appcmd {

struct EmbeddedFile {
  std::string_view path;  // relative to ui/, with forward slashes
  std::string_view bytes;
};

std::span<const EmbeddedFile> EmbeddedFiles();

}  // namespace velmora::appcmd
