#!/usr/bin/env bash
# Fuzzes the level set loader (tests/fuzz_load.cpp) under AddressSanitizer,
# UndefinedBehaviorSanitizer and leak checking.
#
#   scripts/fuzz.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS defaults to 60; 0 fuzzes until interrupted. The seeds are the
# shipped level set and tests/fuzz_corpus/ (which also keeps every input that
# once found a fault); new interesting inputs collect in build-fuzz/corpus/.
# Any crash, leak, sanitizer report or loader/checker disagreement ends the
# run with a non-zero status and leaves the input in build-fuzz/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build-fuzz"
mkdir -p "$out/corpus"

cxx="${FUZZ_CXX:-clang++-14}"
command -v "$cxx" >/dev/null || cxx=clang++
"$cxx" -std=c++20 -g -O1 -Wall -Wextra -Werror \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src" -I"$root/tools" \
    "$root/tests/fuzz_load.cpp" \
    "$root/src/load.cpp" "$root/src/alloc.cpp" "$root/src/logic.cpp" \
    "$root/src/block.cpp" "$root/src/player.cpp" "$root/src/sheep.cpp" "$root/src/draw.cpp" \
    $(pkg-config --cflags --libs allegro) -lm \
    -o "$out/fuzz_load"

cp "$root/data/levels.hmr" "$out/corpus/shipped.hmr"

# Accepted levels are also drawn, with the game's own pictures.
export HM_FUZZ_DATAFILE="${HM_FUZZ_DATAFILE:-$root/build/data/hurdlemoor.dat}"
if [ ! -f "$HM_FUZZ_DATAFILE" ]; then
    cmake -S "$root" -B "$root/build" >/dev/null
    cmake --build "$root/build" --target gamedata >/dev/null
fi

# A file that asks for billions of levels makes the loader request that much
# memory at once; an allocator that refuses (as a real one does) must leave
# the loader answering null, not crash.
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=64${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cd "$out"
# The full log is long; it goes to build-fuzz/fuzz.log (follow it with tail -f).
status=0
./fuzz_load -max_total_time="$seconds" -max_len=16384 -timeout=20 -print_final_stats=1 \
    -dict="$root/tests/fuzz_load.dict" -artifact_prefix="$out/" "$@" \
    "$out/corpus" "$root/tests/fuzz_corpus" >"$out/fuzz.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    tail -n 60 "$out/fuzz.log"
    echo "fuzz: FAILED (status $status); the input is in $out/ (crash-*, leak-*, timeout-*, oom-*)"
    exit "$status"
fi
runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/fuzz.log")"
echo "fuzz: $runs inputs in ${seconds}s, no crash, leak or disagreement (corpus $(ls "$out/corpus" | wc -l) files)"
