# Helpers that give every component the same shape:
#   include/<component_name>/  public headers
#   src/                       sources (and private headers)
#   testing/{include,src}/     test support, linked only into tests (optional)
#   tests/                     GoogleTest sources, one test executable per component

# zezi_component(<name> [DEPS <public deps>...] [PRIVATE_DEPS <deps>...])
function(zezi_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(sources)
    add_library(${name} ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    zezi_library_unity(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zezi_testing(<name> [DEPS <deps>...]): the component's test-support library <name>-testing.
# Benchmarks reuse it (temporary folders, loopback servers), so a release build with
# benchmarks and without tests has it too, minus GoogleTest, which it does not need.
function(zezi_testing name)
  if(NOT ZEZI_TESTS AND NOT ZEZI_BENCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  if(NOT ZEZI_TESTS)
    list(FILTER ARG_DEPS EXCLUDE REGEX "^GTest::")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testing/src/*.cpp)
  if(sources)
    add_library(${name}-testing ${sources})
    target_include_directories(${name}-testing PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/testing/include
                                               PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/testing/src)
    target_link_libraries(${name}-testing PUBLIC ${name} ${ARG_DEPS})
    zezi_library_unity(${name}-testing)
  else()
    add_library(${name}-testing INTERFACE)
    target_include_directories(${name}-testing INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/testing/include)
    target_link_libraries(${name}-testing INTERFACE ${name} ${ARG_DEPS})
  endif()
endfunction()

# zezi_tests(<name> [DEPS <deps>...] [LABELS <labels>...] [ISOLATED <Suite.Case>...]):
# builds tests/*.cpp into <name>-tests and registers its test suites with CTest
# (zezi_discover_tests; ISOLATED cases run in a process of their own).
function(zezi_tests name)
  if(NOT ZEZI_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS;ISOLATED" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}-tests ${sources})
  target_include_directories(${name}-tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(${name}-tests PRIVATE ${name} ${ARG_DEPS} GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name}-tests PRIVATE
    ZEZI_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
  zezi_test_pch(${name}-tests)
  zezi_unity(${name}-tests)
  # A suite runs all its cases in one process: the longest (the news core's undo
  # cases, 80 s alone) take four times that on a machine loaded twice over.
  zezi_discover_tests(${name}-tests LABELS ${name} ${ARG_LABELS} ISOLATED ${ARG_ISOLATED}
                      PROPERTIES TIMEOUT 900)
endfunction()

# zezi_test_pch(<target>): GoogleTest's headers dominate a test file's compile time; the
# target reuses the one precompiled header of zezi-test-pch (top-level CMakeLists.txt)
# instead of building its own. Only for targets compiled without -pthread (GTK's flags
# define _REENTRANT, which makes GCC refuse the shared header).
function(zezi_test_pch target)
  if(TARGET zezi-test-pch)
    target_precompile_headers(${target} REUSE_FROM zezi-test-pch)
  endif()
endfunction()

# zezi_unity(<target>): compiles a test executable's sources in batches, one
# translation unit each. A test file's own code is small beside what its headers
# instantiate and emit again in every file (variants, formatting, containers,
# GoogleTest's matchers); in a batch that is done once, about half the CPU time of
# the target. The files of a target therefore name their file-local helpers apart.
# ZEZI_UNITY_BATCH_SIZE=1 compiles every file on its own again.
set(ZEZI_UNITY_BATCH_SIZE 16 CACHE STRING "Test sources per translation unit")
function(zezi_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZEZI_UNITY_BATCH_SIZE})
endfunction()

# zezi_library_unity(<target>): the same for a library's sources, for the same reason
# (the headers' instantiations are most of a source file's compile time). The files of
# a library share one namespace per batch, so their file-local helpers are named apart
# too; a helper two files need alike lives once in a private header of the library.
# ZEZI_LIBRARY_UNITY_BATCH_SIZE=1 compiles every file on its own again.
set(ZEZI_LIBRARY_UNITY_BATCH_SIZE 16 CACHE STRING "Library sources per translation unit")
function(zezi_library_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZEZI_LIBRARY_UNITY_BATCH_SIZE})
endfunction()

# zezi_own_display(<target>): every CTest test of the test executable <target> runs on
# an X server of its own, started for it and ended with it (cmake/own-display), so
# that no test sees another's windows, input focus or pointer; a test that needs a
# window manager starts it on that display. Called before the executable's tests are
# registered. CMake 3.25 has no test launcher property: the emulator property is what
# add_test and gtest_discover_tests put before a test's command (gtest_discover_tests
# also before the listing of its cases), and zezi_discover_tests reads it too.
set(ZEZI_OWN_DISPLAY ${CMAKE_CURRENT_LIST_DIR}/own-display)
function(zezi_own_display target)
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${ZEZI_OWN_DISPLAY})
endfunction()

# How CTest runs the test cases of an executable (zezi_discover_tests). By default one
# process per GoogleTest suite: a sanitized process costs a fraction of a second to
# start and end, which summed over every case was most of the suite's time. With
# ZEZI_TESTS_PER_CASE=ON every case is its own CTest test again (ctest -R <Suite.Case>).
option(ZEZI_TESTS_PER_CASE "Register every GoogleTest case as its own CTest test" OFF)
set(ZEZI_ADD_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ZeziAddSuites.cmake)

# zezi_discover_tests(<target> [PER_CASE] [ISOLATED <Suite.Case>...] [LABELS <labels>...]
#                     [PROPERTIES <name> <value>...]):
# registers the GoogleTest cases of <target> with CTest after each build of it, one
# CTest test per suite, named <target without -tests>:Suite (ctest -R Suite), whose
# failures name their cases in the output (ctest --output-on-failure). A single case
# runs with the executable's --gtest_filter=Suite.Case. PER_CASE: one test per case, named Suite.Case,
# for executables whose cases need a process each (a main window, a display). The
# ISOLATED cases need a process of their own (they look at process-wide state before
# anything set it): each is its own test, and its suite runs without it.
# Labels may be a list. (gtest_discover_tests flattens its PROPERTIES into one
# argument list, so a second label would be read as a property name and shift every
# property after it.) The labels are set by a file CTest reads after the discovered
# tests, over the list of test names discovery leaves in <target>_TESTS.
function(zezi_discover_tests target)
  cmake_parse_arguments(ARG "PER_CASE" "" "ISOLATED;LABELS;PROPERTIES" ${ARGN})
  if(ARG_PER_CASE OR ZEZI_TESTS_PER_CASE)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES ${ARG_PROPERTIES})
  else()
    set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    string(REGEX REPLACE "-tests$" "" prefix ${target})
    add_custom_command(TARGET ${target} POST_BUILD
      BYPRODUCTS ${tests_file}
      COMMAND ${CMAKE_COMMAND}
              -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
              -D TEST_PREFIX=${prefix}
              -D TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}
              -D TEST_LAUNCHER=$<TARGET_PROPERTY:${target},CROSSCOMPILING_EMULATOR>
              -D "TEST_PROPERTIES=${ARG_PROPERTIES}"
              -D "TEST_ISOLATED=${ARG_ISOLATED}"
              -D TEST_LIST=${target}_TESTS
              -D CTEST_FILE=${tests_file}
              -D TEST_DISCOVERY_TIMEOUT=120
              -P ${ZEZI_ADD_SUITES_SCRIPT}
      VERBATIM)
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake @ONLY CONTENT [==[
if(EXISTS [[@tests_file@]])
  include([[@tests_file@]])
else()
  add_test(@target@_NOT_BUILT @target@_NOT_BUILT)
endif()
]==])
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  endif()
  if(ARG_LABELS)
    list(REMOVE_DUPLICATES ARG_LABELS)
    set(labels "${ARG_LABELS}")
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake @ONLY CONTENT [==[
if(DEFINED @target@_TESTS)
  set_tests_properties(${@target@_TESTS} PROPERTIES LABELS [[@labels@]])
endif()
]==])
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  endif()
endfunction()
