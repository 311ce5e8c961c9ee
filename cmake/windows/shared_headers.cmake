# One include folder of links to the Linux system's header-only libraries, so
# that the cross compiler sees them without the rest of /usr/include.
set(VELMORA_WINDOWS_HEADERS ${CMAKE_BINARY_DIR}/windows-headers)
foreach(lib boost nlohmann)
  if(NOT EXISTS ${VELMORA_WINDOWS_HEADERS}/${lib})
    file(MAKE_DIRECTORY ${VELMORA_WINDOWS_HEADERS})
    file(CREATE_LINK /usr/include/${lib} ${VELMORA_WINDOWS_HEADERS}/${lib} SYMBOLIC)
  endif()
endforeach()
