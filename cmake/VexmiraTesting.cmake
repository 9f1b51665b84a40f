# vexmira_add_gtest(NAME SOURCES... [LIBS libs...] [INCLUDES dirs...] [DEFINITIONS defs...]
#                   [GUI] [LABELS labels...] [TIMEOUT seconds])
# One GoogleTest executable with a Qt event loop (tests/support/test_main.cpp), registered
# with ctest. GUI tests get a QGuiApplication and the "gui" label; they run under Xvfb and
# are left out when VEXMIRA_GUI is off.
function(vexmira_add_gtest name)
  cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS;LABELS;INCLUDES;DEFINITIONS" ${ARGN})
  if(T_GUI AND NOT VEXMIRA_GUI)
    return()
  endif()
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  if(T_GUI)
    target_link_libraries(${name} PRIVATE vexmira_test_main_gui)
    list(APPEND T_LABELS gui)
  else()
    target_link_libraries(${name} PRIVATE vexmira_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${T_INCLUDES})
  target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${T_LABELS}"
    ENVIRONMENT "VEXMIRA_BIN_DIR=${CMAKE_BINARY_DIR}/bin;VEXMIRA_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# vexmira_add_libfuzzer_tests(TARGET SEEDS_DIR)
# Two tests for a libFuzzer target: every seed once, then VEXMIRA_FUZZ_SECONDS of mutations
# from the seeds (new inputs go to a folder of the build, findings to the build folder).
set(VEXMIRA_FUZZ_SECONDS 10 CACHE STRING "Seconds each libFuzzer target mutates in ctest")
function(vexmira_add_libfuzzer_tests target seeds)
  set(work ${CMAKE_BINARY_DIR}/fuzz-work/${target})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${target}_replay COMMAND ${target} -runs=0 ${seeds})
  add_test(NAME ${target}_mutate COMMAND ${target} -max_total_time=${VEXMIRA_FUZZ_SECONDS} -seed=1
    -max_len=16384 -print_final_stats=1 -artifact_prefix=${CMAKE_BINARY_DIR}/ ${work} ${seeds})
  set_tests_properties(${target}_replay ${target}_mutate PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()
