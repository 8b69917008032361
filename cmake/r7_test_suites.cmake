# Run after a GoogleTest program is linked (cmake -P): lists its test suites
# and writes one ctest test for each suite, which runs the suite's cases in
# one process.  A process per case paid the sanitizers' start and their leak
# check at exit over a thousand times, about a third of the test run.
#   -D TEST_EXECUTABLE=<program> -D TEST_WORKING_DIR=<dir> -D TEST_PREFIX=<prefix>
#   -D CASE_TIMEOUT=<seconds a case> -D CTEST_FILE=<file to write>
#   -D ONE_CPU=<cmake/one_cpu.cpp's program> -D ONE_CPU_LOCKS=<its lock folder>
#   -D ANY_CPU_SUITES=<suites left to any processor, comma-separated>

# A listing allocates nothing worth a leak check (half a sanitized program's
# start and exit).
set(ENV{ASAN_OPTIONS} "detect_leaks=0")
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT 60
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listing}\n${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(current "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    # "Suite." or "Instance/Suite.  # TypeParam = ..."
    set(current "${CMAKE_MATCH_1}")
    list(APPEND suites "${current}")
    set(count_${current} 0)
  elseif(current AND line MATCHES "^  [^ ]")
    math(EXPR count_${current} "${count_${current}} + 1")
  endif()
endforeach()

string(REPLACE "," ";" any_cpu "${ANY_CPU_SUITES}")
foreach(suite IN LISTS any_cpu)
  list(FIND suites "${suite}" at)
  if(at EQUAL -1)
    file(REMOVE "${CTEST_FILE}")
    message(FATAL_ERROR "${TEST_EXECUTABLE} has no test suite ${suite} (ANY_CPU_SUITES): the names are those "
                        "--gtest_list_tests lists, Instance/Suite for a parameterised one")
  endif()
endforeach()
set(script "")
foreach(suite IN LISTS suites)
  math(EXPR timeout "${CASE_TIMEOUT} * ${count_${suite}}")
  if(timeout LESS CASE_TIMEOUT)
    set(timeout ${CASE_TIMEOUT})
  endif()
  set(name "${TEST_PREFIX}${suite}")
  set(launch "[==[${ONE_CPU}]==] [==[${ONE_CPU_LOCKS}]==] ")
  list(FIND any_cpu "${suite}" at)
  if(at GREATER -1)
    set(launch "")
  endif()
  string(APPEND script
    "add_test([==[${name}]==] ${launch}[==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
    "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
    " TIMEOUT ${timeout})\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
