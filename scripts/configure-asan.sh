#!/bin/sh
# Configures build-asan, the tree that scripts/test.sh and scripts/fuzz.sh
# share: clang (the test programs compile in about half the time of g++),
# AddressSanitizer and UndefinedBehaviorSanitizer, the tests, and the
# fuzzers' coverage in the libraries they explore.
set -e
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$ROOT" -B "$ROOT/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DR7_SANITIZE=ON -DR7_TESTS=ON \
    -DR7_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
