#!/bin/sh
# Configures build-asan, the tree that scripts/test.sh and scripts/fuzz.sh
# share: clang (the test programs compile in about half the time of g++),
# AddressSanitizer and UndefinedBehaviorSanitizer, the tests, and the
# fuzzers' coverage in the libraries they explore.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build-asan"
SETTINGS="-G Ninja -DCMAKE_BUILD_TYPE=Debug -DR7_SANITIZE=ON -DR7_TESTS=ON -DR7_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++"
# A tree this script configured with these settings is left as it is: its
# build runs cmake again by itself when a CMakeLists.txt changes or a test
# folder's comes or goes.  Configuring it again took ten-odd seconds of one
# processor before every test or fuzz run.  The settings of the last
# configure that succeeded are kept in the tree.
STAMP="$BUILD/configure-asan.settings"
# A cmake run by hand on the tree since then with other settings shows in
# its cache.
if [ -f "$BUILD/build.ninja" ] && [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$SETTINGS" ] &&
    [ "$(grep -cxE 'CMAKE_BUILD_TYPE:STRING=Debug|R7_(SANITIZE|TESTS|FUZZ):BOOL=ON' "$BUILD/CMakeCache.txt" 2>/dev/null)" = 4 ]; then
    exit 0
fi
rm -f "$STAMP"
# shellcheck disable=SC2086
cmake -S "$ROOT" -B "$BUILD" $SETTINGS
echo "$SETTINGS" >"$STAMP"
