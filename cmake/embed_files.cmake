# cmake -DROOT=<folder> -DOUT=<file.cpp> -P embed_files.cmake
# Writes every file under ROOT as a byte array and a table of (path, bytes)
# for velmora::appcmd::EmbeddedFiles(). Binary files are fine.
file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/*")
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS files)
  file(READ "${ROOT}/${name}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  # A trailing zero keeps empty files legal arrays; the size excludes it.
  string(APPEND arrays "const unsigned char file${index}[] = {\n${bytes}0};\n")
  string(APPEND entries "      {\"${name}\", Bytes(file${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated from ui/ by cmake/embed_files.cmake; do not edit.
#include \"ui_files.h\"

namespace velmora::appcmd {
namespace {
std::string_view Bytes(const unsigned char* data, size_t size) {
  return std::string_view(reinterpret_cast<const char*>(data), size);
}
${arrays}}  // namespace

std::span<const EmbeddedFile> EmbeddedFiles() {
  static const EmbeddedFile files[] = {
${entries}      {\"\", {}},
  };
  return std::span<const EmbeddedFile>(files, std::size(files) - 1);
}

}  // namespace velmora::appcmd
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
