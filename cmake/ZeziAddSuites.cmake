# Script mode (cmake -P), run after a test executable is built (zezi_discover_tests in
# Zezi.cmake): lists the executable's GoogleTest cases and writes CTEST_FILE with one
# CTest test per test suite, named TEST_PREFIX:Suite, which runs the suite's cases in
# one process; each case of TEST_ISOLATED (Suite.Case) is a test of its own instead,
# TEST_PREFIX:Suite.Case. (Suite names repeat between executables.) TEST_LIST names
# the variable that receives the test names (for the labels).
# TEST_LAUNCHER, when set, comes before each test's command (not before the listing,
# which needs no display).
#   -D TEST_EXECUTABLE=... -D TEST_PREFIX=... -D TEST_WORKING_DIR=... -D TEST_LAUNCHER=...
#   -D TEST_PROPERTIES=<name;value;...>
#   -D TEST_ISOLATED=<Suite.Case;...> -D TEST_LIST=... -D CTEST_FILE=...
#   -D TEST_DISCOVERY_TIMEOUT=<seconds>
cmake_minimum_required(VERSION 3.25)

execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${TEST_DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE output
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${output}${errors}")
endif()

# A suite line starts in the first column and ends with "." (typed suites add
# "  # TypeParam = ..."); its cases follow, indented (parameterized ones add
# "  # GetParam() = ..."). Names are C++ identifiers, with "/" for instantiations.
set(suites)
set(cases)
set(suite "")
string(REPLACE "\n" ";" lines "${output}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    list(APPEND suites "${suite}")
  elseif(suite AND line MATCHES "^  ([A-Za-z0-9_/]+)( .*)?$")
    list(APPEND cases "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
list(REMOVE_DUPLICATES suites)
foreach(case IN LISTS TEST_ISOLATED)
  if(NOT case IN_LIST cases)
    message(FATAL_ERROR "${TEST_EXECUTABLE} has no test case ${case} to run on its own")
  endif()
endforeach()

set(script "")
set(tests)
set(launcher "")
if(TEST_LAUNCHER)
  set(launcher "[==[${TEST_LAUNCHER}]==] ")
endif()
set(properties "")
foreach(item IN LISTS TEST_PROPERTIES)
  string(APPEND properties " [==[${item}]==]")
endforeach()
function(add_one name filter extra)
  set(name "${TEST_PREFIX}:${name}")
  string(APPEND script
    "add_test([==[${name}]==] ${launcher}[==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]${extra}${properties})\n")
  list(APPEND tests "${name}")
  set(script "${script}" PARENT_SCOPE)
  set(tests "${tests}" PARENT_SCOPE)
endfunction()
foreach(suite IN LISTS suites)
  # Disabled suites stay out, as in a run of the whole executable.
  if(suite MATCHES "(^|/)DISABLED_")
    continue()
  endif()
  set(filter "${suite}.*")
  set(separator ":-")
  foreach(case IN LISTS TEST_ISOLATED)
    if(case MATCHES "^(.*)\\.[^.]*$" AND CMAKE_MATCH_1 STREQUAL suite)
      # A skipped case shows as skipped; in a suite it would hide the suite's failures.
      add_one("${case}" "${case}" " SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==]")
      string(APPEND filter "${separator}${case}")
      set(separator ":")
    endif()
  endforeach()
  add_one("${suite}" "${filter}" "")
endforeach()
string(APPEND script "set(${TEST_LIST} [==[${tests}]==])\n")
file(WRITE "${CTEST_FILE}" "${script}")
