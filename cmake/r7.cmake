# r7_library(<name> SOURCES ... [DEPS ...])
#   One static library per folder.  The folder itself is a public include
#   directory so that platform API headers ("tx_api.h") resolve by name.
function(r7_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  if(A_DEPS)
    target_link_libraries(${name} PUBLIC ${A_DEPS})
  endif()
  # The fuzzers' coverage (edges and comparisons) in the code they explore:
  # the firmware and the host network stack, whose packet parsers are fuzzed
  # too.  The kernel, board and file system stand-ins and the tests' own code
  # run without it: the coverage calls slow every test that runs them.
  if(R7_FUZZ_COVERAGE AND name MATCHES "^(fw_|platform_net$)")
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# r7_test_code_options(<target>)
#   The test programs' own code (tests, fixtures, references) is compiled
#   without optimisation in the sanitizer build: it compiles in about half the
#   time, and the firmware libraries it calls keep their optimised,
#   sanitized code.  Both sanitizers still check the test code.  It has no
#   line tables either (R7_TEST_CODE_DEBUG, unless R7_FULL_DEBUG): a sixth
#   of its compile time; GoogleTest's messages carry their file and line,
#   and a sanitizer's report names the test's functions, the firmware's
#   frames with their lines (but for inline code of a firmware header that
#   a test's own file also compiled: the linker may keep the test's copy).
#   Every test target also takes GoogleTest and the standard headers the
#   tests use from one precompiled header (r7_test_pch): parsing them was
#   about half the compile time of a test file.  A target takes the header
#   only when compiled as the header was, with GoogleTest's usage
#   requirements (its macros), so those come with it (the fuzz harnesses
#   would not have them).
function(r7_test_code_options target)
  if(R7_SANITIZE)
    target_compile_options(${target} PRIVATE -O0 ${R7_TEST_CODE_DEBUG})
  endif()
  if(NOT TARGET r7_test_pch)
    set(source ${CMAKE_BINARY_DIR}/r7_test_pch.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "// The precompiled header's own translation unit.\n")
    endif()
    add_library(r7_test_pch OBJECT ${source})
    target_link_libraries(r7_test_pch PRIVATE GTest::gtest)
    if(R7_SANITIZE)
      target_compile_options(r7_test_pch PRIVATE -O0 ${R7_TEST_CODE_DEBUG})
    endif()
    target_precompile_headers(r7_test_pch PRIVATE
      <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstdlib> <cstring> <functional>
      <map> <memory> <mutex> <set> <sstream> <string> <thread> <vector>)
  endif()
  target_link_libraries(${target} PRIVATE GTest::gtest)
  target_precompile_headers(${target} REUSE_FROM r7_test_pch)
endfunction()

# r7_test_suites(<target> [PREFIX <prefix>] [TIMEOUT <seconds a case>]
#                [ANY_CPU_SUITES <suite>...])
#   Once the GoogleTest program is linked, each of its test suites becomes a
#   ctest test "<prefix><Suite>" that runs the suite's cases in one process
#   (cmake/r7_test_suites.cmake) on one processor (cmake/one_cpu.cpp); its
#   time-out is the cases' time-outs summed.  The ANY_CPU_SUITES (named as
#   --gtest_list_tests lists them, Instance/Suite for a parameterised one;
#   a name it does not list stops the build) run on the wall clock (the
#   kernel in real time, peers on loopback, r7sim in real time): they may
#   move to another processor as before, rather than wait on one beside a
#   busier test.
function(r7_test_suites target)
  cmake_parse_arguments(A "" "PREFIX;TIMEOUT" "ANY_CPU_SUITES" ${ARGN})
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites")
  add_dependencies(${target} r7_one_cpu)
  string(REPLACE ";" "," any_cpu "${A_ANY_CPU_SUITES}")
  add_custom_command(TARGET ${target} POST_BUILD
    BYPRODUCTS "${base}.cmake"
    COMMAND "${CMAKE_COMMAND}" -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "ONE_CPU=${R7_ONE_CPU_PROGRAM}" -D "ONE_CPU_LOCKS=${R7_ONE_CPU_LOCKS}"
            -D "ANY_CPU_SUITES=${any_cpu}"
            -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}" -D "TEST_PREFIX=${A_PREFIX}"
            -D "CASE_TIMEOUT=${A_TIMEOUT}" -D "CTEST_FILE=${base}.cmake"
            -P "${CMAKE_SOURCE_DIR}/cmake/r7_test_suites.cmake"
    VERBATIM)
  file(WRITE "${base}_include.cmake"
    "if(EXISTS \"${base}.cmake\")\n"
    "  include(\"${base}.cmake\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()

# r7_test(<name> SOURCES ... [DEPS ...] [TIMEOUT seconds a case]
#         [ANY_CPU_SUITES <suite>...])
#   One GoogleTest program; each of its test suites becomes a ctest test.
function(r7_test name)
  cmake_parse_arguments(A "" "TIMEOUT" "SOURCES;DEPS;ANY_CPU_SUITES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  r7_test_code_options(${name})
  r7_test_suites(${name} TIMEOUT "${A_TIMEOUT}" ANY_CPU_SUITES ${A_ANY_CPU_SUITES})
endfunction()

# r7_fuzz_target(<name> SOURCES ... [DEPS ...] CORPUS <dir> [DICT <file>])
#   A parser of outside input under fuzzing.  The SOURCES define
#   LLVMFuzzerTestOneInput; they are compiled once (<name>_harness).  The
#   seed corpus is replayed under ctest as "<name>.FuzzReplay".
#   With -DR7_FUZZ=ON under clang: the libFuzzer program <name>, built with
#   the rest and listed in <build>/fuzz_targets.txt for scripts/fuzz.sh, which
#   shares its time budget among every listed target; the replay runs that
#   program over every corpus file (cmake/fuzz_corpus.sh).  Otherwise: a test
#   program <name>_replay that feeds every corpus file to the harness
#   (cmake/fuzz_replay.cpp).  A second program per target only for the
#   replay was a sixth of the fuzzing tree's build.
function(r7_fuzz_target name)
  cmake_parse_arguments(A "" "CORPUS;DICT" "SOURCES;DEPS" ${ARGN})
  if(NOT A_CORPUS)
    message(FATAL_ERROR "r7_fuzz_target(${name}): CORPUS is required")
  endif()
  add_library(${name}_harness OBJECT ${A_SOURCES})
  target_link_libraries(${name}_harness PRIVATE ${A_DEPS})
  r7_test_code_options(${name}_harness)
  if(R7_FUZZ_COVERAGE)
    add_executable(${name} $<TARGET_OBJECTS:${name}_harness>)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${A_DEPS} Threads::Threads)
    set(line "${name}|$<TARGET_FILE:${name}>|${A_CORPUS}|${A_DICT}")
    set_property(GLOBAL APPEND PROPERTY R7_FUZZ_TARGET_LINES "${line}")
    if(R7_TESTS)
      add_test(NAME ${name}.FuzzReplay
               COMMAND sh ${CMAKE_SOURCE_DIR}/cmake/fuzz_corpus.sh $<TARGET_FILE:${name}> ${A_CORPUS})
      set_tests_properties(${name}.FuzzReplay PROPERTIES
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} TIMEOUT 300)
    endif()
  elseif(R7_TESTS)
    # The replay is compiled once for every target; each target only names
    # its corpus in a one-line file of its own.
    if(NOT TARGET r7_fuzz_replay)
      add_library(r7_fuzz_replay OBJECT ${CMAKE_SOURCE_DIR}/cmake/fuzz_replay.cpp)
      target_link_libraries(r7_fuzz_replay PRIVATE GTest::gtest)
      r7_test_code_options(r7_fuzz_replay)
    endif()
    set(corpus_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus.cpp)
    file(GENERATE OUTPUT ${corpus_file}
         CONTENT "extern const char r7FuzzCorpus[];\nconst char r7FuzzCorpus[] = \"${A_CORPUS}\";\n")
    add_executable(${name}_replay $<TARGET_OBJECTS:r7_fuzz_replay> ${corpus_file}
                   $<TARGET_OBJECTS:${name}_harness>)
    target_link_libraries(${name}_replay PRIVATE ${A_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
    r7_test_code_options(${name}_replay)
    r7_test_suites(${name}_replay PREFIX "${name}." TIMEOUT 300)
  endif()
endfunction()

# r7_player_downloads_double(<target>...)
#   Links tests/services/PlayerDownloadsDouble.cpp (compiled once) into the
#   targets and sends the content player's GetFile, FileNeedsUpdate and
#   DownloadError calls of other objects through it (link-time wrap).
function(r7_player_downloads_double)
  if(NOT TARGET r7_player_downloads_double_objects)
    add_library(r7_player_downloads_double_objects OBJECT
                ${CMAKE_SOURCE_DIR}/tests/services/PlayerDownloadsDouble.cpp)
    target_link_libraries(r7_player_downloads_double_objects PRIVATE fw_services)
    r7_test_code_options(r7_player_downloads_double_objects)
  endif()
  foreach(t ${ARGN})
    if(TARGET ${t})
      target_link_libraries(${t} PRIVATE r7_player_downloads_double_objects)
      target_link_options(${t} PRIVATE
        -Wl,--wrap=_ZN17CZ9PlayerAppLayer7GetFileEPcimS0_h
        -Wl,--wrap=_ZN17CZ9PlayerAppLayer15FileNeedsUpdateEPcimS0_b
        -Wl,--wrap=_ZN17CZ9PlayerAppLayer13DownloadErrorEh)
    endif()
  endforeach()
endfunction()
