# Run after a GoogleTest executable is built: lists its tests and writes one CTest test per suite
# (`<module>.<Suite>` running `--gtest_filter=<Suite>.*`), or per case with PER_CASE=ON for
# executables whose cases cannot share a process. One process per suite rather than per case
# keeps the sanitizers' start-up cost from dominating the run.
# Variables: EXE, OUT, MODULE, LABELS (comma-separated), TIMEOUT, WORKDIR, PER_CASE.
cmake_minimum_required(VERSION 3.25)  # a script run by itself starts with old policies
execute_process(COMMAND "${EXE}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc ERROR_VARIABLE err TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${EXE} failed (${rc}): ${err}")
endif()
string(REPLACE "," ";" labels "${LABELS}")
list(REMOVE_ITEM labels "")
string(REPLACE "\n" ";" lines "${listing}")
# The list is read by CTest at run time, so the timeout follows OV_LONG_TESTS as the run has it:
# the long modes (many seeds, sweeps) get six times the quick one.
math(EXPR long_timeout "${TIMEOUT} * 6")
set(content "if(\"\$ENV{OV_LONG_TESTS}\" STREQUAL \"1\")\n  set(ov_timeout ${long_timeout})\nelse()\n  set(ov_timeout ${TIMEOUT})\nendif()\n")
set(suite "")
macro(emit name filter)
  string(APPEND content
    "add_test([=[${name}]=] [=[${EXE}]=] [=[--gtest_filter=${filter}]=])\n"
    "set_tests_properties([=[${name}]=] PROPERTIES LABELS [=[${labels}]=] TIMEOUT \${ov_timeout}"
    " WORKING_DIRECTORY [=[${WORKDIR}]=])\n")
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT PER_CASE)
      emit("${MODULE}.${suite}" "${suite}.*")
    endif()
  elseif(PER_CASE AND line MATCHES "^  ([^ ]+)")
    emit("${MODULE}.${suite}.${CMAKE_MATCH_1}" "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
file(WRITE "${OUT}" "${content}")
