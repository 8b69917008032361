#!/bin/sh
# Runs a libFuzzer program once over every file of its seed corpus (and any
# inputs saved beside it): the ctest replay of a fuzz target in a tree that
# builds the libFuzzer programs (cmake/r7.cmake, r7_fuzz_target).
#   cmake/fuzz_corpus.sh <program> <corpus folder>
# Given only files, the program runs each input once and writes nothing (no
# corpus, no crash artifacts); a sanitizer's report (memory error, undefined
# behaviour, a leak at exit) or a crash fails it.  Anything but a file among
# them would make it fuzz that folder instead, so such a corpus is refused.
set -e
program=$1
corpus=$2
[ -d "$corpus" ] || { echo "fuzz corpus: no folder $corpus" >&2; exit 1; }
set -- "$corpus"/*
for input; do
    [ -f "$input" ] || { echo "fuzz corpus: $input is not a file" >&2; exit 1; }
done
exec "$program" "$@"
