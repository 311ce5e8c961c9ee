# The JSON library's main header defines its two string-literal operators
# (_json, _json_pointer) inline, and their bodies make g++ instantiate the
# whole parser of nlohmann::json at the end of every file that includes the
# header: about 0.3 s per file, precompiled header or not. Nothing here uses
# those literals (records are ordered_json, parsed in base/json.cpp), so the
# build reads a copy of the header without them, put ahead of the original.
# A header of another shape is left as it is.

function(velmora_json_header_without_literals)
  get_target_property(dirs nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  find_file(VELMORA_JSON_HPP nlohmann/json.hpp PATHS ${dirs} /usr/include NO_DEFAULT_PATH NO_CACHE)
  if(NOT VELMORA_JSON_HPP)
    return()
  endif()
  file(READ ${VELMORA_JSON_HPP} text)
  set(literals_begin "inline namespace literals\n{\ninline namespace json_literals\n{\n")
  set(literals_end "}  // namespace json_literals\n}  // namespace literals\n")
  string(FIND "${text}" "${literals_begin}" begin)
  string(FIND "${text}" "${literals_end}" end)
  string(REGEX MATCH "#if JSON_USE_GLOBAL_UDLS\n[^#]*#endif\n" global_uses "${text}")
  if(begin EQUAL -1 OR end LESS begin OR NOT global_uses)
    message(STATUS "JSON header kept as it is (its literal operators were not found)")
    return()
  endif()
  string(LENGTH "${literals_end}" end_length)
  math(EXPR after "${end} + ${end_length}")
  string(SUBSTRING "${text}" 0 ${begin} head)
  string(SUBSTRING "${text}" ${after} -1 tail)
  string(REPLACE "${global_uses}" "" tail "${tail}")
  set(dir ${CMAKE_BINARY_DIR}/json-header)
  file(MAKE_DIRECTORY ${dir}/nlohmann)
  # Written only when it changes, so that a new configure rebuilds nothing.
  file(WRITE ${dir}/json.hpp.new "${head}${tail}")
  file(COPY_FILE ${dir}/json.hpp.new ${dir}/nlohmann/json.hpp ONLY_IF_DIFFERENT)
  file(REMOVE ${dir}/json.hpp.new)
  include_directories(BEFORE SYSTEM ${dir})
endfunction()
