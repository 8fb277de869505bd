# Writes the CTest file that runs each GoogleTest suite of a test binary in one process
# (cmake/TavikComponent.cmake says when and why).
#
#   cmake -DEXECUTABLE=<binary> -DWORKING_DIRECTORY=<dir> -DOUTPUT=<file> -DTIMEOUT=<seconds>
#         -P cmake/TestSuites.cmake
#
# Each suite becomes the test "<Suite>.*", run with that filter. A suite whose cases all skip
# reports as skipped; one that skips some and passes the others passes (a case that fails still
# fails the suite: the skip pattern names the suite's whole count). A disabled suite, or one
# whose cases are all disabled, is registered disabled, as CTest shows disabled cases.

cmake_minimum_required(VERSION 3.25)

foreach(arg EXECUTABLE WORKING_DIRECTORY OUTPUT TIMEOUT)
  if(NOT DEFINED ${arg})
    message(FATAL_ERROR "TestSuites: pass -D${arg}=...")
  endif()
endforeach()

execute_process(
  COMMAND ${EXECUTABLE} --gtest_list_tests
  WORKING_DIRECTORY ${WORKING_DIRECTORY}
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "TestSuites: ${EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()

# Type and value parameters follow a '#'; suite and case names are identifiers, '/' and digits,
# so once the comments are gone nothing in a line can upset a CMake list.
string(REGEX REPLACE "#[^\n]*" "" listing "${listing}")
string(REPLACE ";" "" listing "${listing}")
string(REGEX MATCHALL "[^\n]+" lines "${listing}")

set(suites "")
set(suite "")
foreach(line ${lines})
  if(line MATCHES "^  +([^ ]+)")
    if(suite STREQUAL "")
      continue()
    endif()
    if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_" AND NOT suite MATCHES "(^|/)DISABLED_")
      math(EXPR cases_${key} "${cases_${key}} + 1")
    endif()
  elseif(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\. *$")
    set(suite ${CMAKE_MATCH_1})
    string(MAKE_C_IDENTIFIER "${suite}" key)
    list(APPEND suites ${suite})
    set(cases_${key} 0)
  else()
    set(suite "")  # gtest_main's greeting
  endif()
endforeach()

set(script "")
foreach(suite ${suites})
  string(MAKE_C_IDENTIFIER "${suite}" key)
  set(name "${suite}.*")
  string(APPEND script "add_test([=[${name}]=] [=[${EXECUTABLE}]=] [=[--gtest_filter=${suite}.*]=])\n")
  if(cases_${key} EQUAL 0)
    string(APPEND script "set_tests_properties([=[${name}]=] PROPERTIES DISABLED TRUE)\n")
  endif()
  if(cases_${key} EQUAL 1)
    set(count "1 test")
  else()
    set(count "${cases_${key}} tests")
  endif()
  string(APPEND script "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [=[${WORKING_DIRECTORY}]=]"
                       " TIMEOUT ${TIMEOUT} SKIP_REGULAR_EXPRESSION [=[\\[  SKIPPED \\] ${count}, listed below]=])\n")
endforeach()
file(WRITE ${OUTPUT} "${script}")
