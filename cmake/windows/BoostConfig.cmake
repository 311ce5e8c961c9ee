include(${CMAKE_CURRENT_LIST_DIR}/shared_headers.cmake)
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
  target_include_directories(Boost::headers SYSTEM INTERFACE ${VELMORA_WINDOWS_HEADERS})
  # Asio and Beast on Windows: sockets and the extension functions.
  target_link_libraries(Boost::headers INTERFACE ws2_32 mswsock)
  add_library(Boost::boost ALIAS Boost::headers)
endif()
set(Boost_FOUND TRUE)
