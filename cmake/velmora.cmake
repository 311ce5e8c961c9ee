# velmora_module(NAME name SOURCES ... DEPS ...): one library per module folder.
function(velmora_module)
  cmake_parse_arguments(M "" "NAME" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(velmora_${M_NAME} STATIC ${M_SOURCES})
  target_include_directories(velmora_${M_NAME} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(velmora_${M_NAME} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  add_library(velmora::${M_NAME} ALIAS velmora_${M_NAME})
endfunction()

# velmora_test(NAME name SOURCES ... DEPS ... [LABELS ...]): one GoogleTest program.
function(velmora_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST PROPERTIES LABELS "${T_LABELS}" TIMEOUT 120)
endfunction()
