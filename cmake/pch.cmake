# Shared precompiled headers: the standard library, JSON and (for tests)
# GoogleTest are parsed once per build instead of once per source file.
# Two headers are built, one for programs and libraries and one for tests,
# and every target reuses one of them.

set(VELMORA_PCH_HEADERS
  <algorithm>
  <atomic>
  <chrono>
  <condition_variable>
  <cstdint>
  <expected>
  <filesystem>
  <fstream>
  <functional>
  <future>
  <map>
  <memory>
  <mutex>
  <optional>
  <set>
  <sstream>
  <string>
  <string_view>
  <thread>
  <utility>
  <vector>
  <nlohmann/json.hpp>)

find_package(nlohmann_json 3.11 REQUIRED)

function(velmora_pch_target name)
  add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch/anchor.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN})
  target_precompile_headers(${name} PRIVATE ${VELMORA_PCH_HEADERS})
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
endfunction()

# Every C++ target below dir and its subfolders.
function(velmora_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    velmora_targets_below(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Whether one of `libs` is a system package that adds compile flags of its
# own (GTK's -pthread); its include folders alone do not matter to the header.
# A package imported in another folder cannot be looked at from here and
# counts as one with flags.
function(velmora_has_package_flags libs out)
  set(${out} OFF PARENT_SCOPE)
  foreach(lib IN LISTS libs)
    if(NOT lib MATCHES "^PkgConfig::")
      continue()
    endif()
    set(flags ON)
    if(TARGET ${lib})
      get_target_property(flags ${lib} INTERFACE_COMPILE_OPTIONS)
    endif()
    if(flags)
      set(${out} ON PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# Gives every static library, object library and program the matching
# header. Left out: shared libraries, compiled position-independent, and
# targets with system packages' flags, which a header compiled otherwise
# cannot serve.
function(velmora_precompile_all)
  velmora_pch_target(velmora_pch nlohmann_json::nlohmann_json Threads::Threads)
  velmora_pch_target(velmora_pch_test nlohmann_json::nlohmann_json Threads::Threads GTest::gtest GTest::gmock)
  # GoogleMock stays out: one test uses it, and every test would load it.
  target_precompile_headers(velmora_pch_test PRIVATE <gtest/gtest.h>)
  velmora_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$" OR pic OR target MATCHES "^velmora_pch")
      continue()
    endif()
    get_target_property(libs ${target} LINK_LIBRARIES)
    velmora_has_package_flags("${libs}" package_flags)
    if(package_flags)
      continue()
    endif()
    if("GTest::gtest" IN_LIST libs)
      target_precompile_headers(${target} REUSE_FROM velmora_pch_test)
    else()
      target_precompile_headers(${target} REUSE_FROM velmora_pch)
    endif()
  endforeach()
endfunction()
