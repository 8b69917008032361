#!/bin/sh
# Configures build-asan, the tree that scripts/test.sh and scripts/fuzz.sh
# share: clang (the test programs compile in about half the time of g++),
# AddressSanitizer and UndefinedBehaviorSanitizer, the tests, and the
# fuzzers' coverage in the libraries they explore.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build-asan"
# A tree already configured so is left as it is: its build runs cmake again
# by itself when a CMakeLists.txt changes.  Configuring it again took ten-odd
# seconds of one processor before every test or fuzz run.
if [ -f "$BUILD/build.ninja" ] && [ -f "$BUILD/CMakeCache.txt" ]; then
    configured=0
    for setting in CMAKE_BUILD_TYPE:STRING=Debug R7_SANITIZE:BOOL=ON R7_TESTS:BOOL=ON R7_FUZZ:BOOL=ON \
        CMAKE_C_COMPILER:UNINITIALIZED=clang CMAKE_CXX_COMPILER:UNINITIALIZED=clang++ CMAKE_GENERATOR:INTERNAL=Ninja; do
        grep -qx "$setting" "$BUILD/CMakeCache.txt" && configured=$((configured + 1))
    done
    [ "$configured" -eq 7 ] && exit 0
fi
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DR7_SANITIZE=ON -DR7_TESTS=ON \
    -DR7_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
