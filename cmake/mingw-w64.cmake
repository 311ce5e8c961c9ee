# Cross-compiles the Windows programs with mingw-w64 (the posix thread model,
# which std::thread and std::jthread need). Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Without -static the programs need libwinpthread-1.dll and die silently.
# GCC 12 makes std::type_info::operator== inline in C++23 while its static
# libstdc++ still holds an out-of-line copy; both are the same code.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--allow-multiple-definition")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DUNICODE -D_UNICODE")
# Line tables only: crash addresses still resolve to file and line, and the
# static test programs link faster at about half the size.
set(CMAKE_C_FLAGS_DEBUG "-g1" CACHE STRING "")
set(CMAKE_CXX_FLAGS_DEBUG "-g1" CACHE STRING "")
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/wine)

# The header-only libraries and GoogleTest come from the Linux system through
# small package files of our own (never -I/usr/include: glibc headers break mingw).
set(CMAKE_FIND_PACKAGE_PREFER_CONFIG TRUE)
foreach(package Boost nlohmann_json GTest)
  set(${package}_DIR ${CMAKE_CURRENT_LIST_DIR}/windows CACHE PATH "")
endforeach()
