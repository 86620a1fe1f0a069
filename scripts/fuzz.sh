#!/usr/bin/env bash
# Fuzzes the level set loader (tests/fuzz_load.cpp) and the data file's
# check and load (tests/fuzz_datafile.cpp) under AddressSanitizer,
# UndefinedBehaviorSanitizer and leak checking, SECONDS each.
#
#   scripts/fuzz.sh [SECONDS] [extra libFuzzer options...]
#
# SECONDS defaults to 60; 0 fuzzes until interrupted. The fuzzers are built
# by CMake in build-fuzz/ (-DHM_FUZZ=ON, with clang). The seeds are the
# shipped level set and tests/fuzz_corpus/, and tests/fuzz_datafile_corpus/;
# both folders also keep every input that once found a fault. New
# interesting inputs collect in build-fuzz/corpus/ and
# build-fuzz/corpus-datafile/. Any crash, leak, sanitizer report or
# loader/checker disagreement ends the run with a non-zero status and leaves
# the input in build-fuzz/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
out="$root/build-fuzz"
mkdir -p "$out/corpus" "$out/corpus-datafile"

cxx="${FUZZ_CXX:-clang++-14}"
command -v "$cxx" >/dev/null || cxx=clang++
cc="${cxx/clang++/clang}"
if ! cmake -S "$root" -B "$out" -DHM_FUZZ=ON -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$out/configure.log" 2>&1 ||
   ! cmake --build "$out" --target fuzz_load fuzz_datafile -j"$(nproc)" >"$out/build.log" 2>&1; then
    tail -n 40 "$out/configure.log" "$out/build.log" 2>/dev/null
    echo "fuzz: the fuzzers did not build"
    exit 1
fi

cp "$root/data/levels.hmr" "$out/corpus/shipped.hmr"

# Accepted levels are also drawn, with the game's own pictures.
export HM_FUZZ_DATAFILE="${HM_FUZZ_DATAFILE:-$root/build/data/hurdlemoor.dat}"
if [ ! -f "$HM_FUZZ_DATAFILE" ]; then
    cmake -S "$root" -B "$root/build" >/dev/null
    cmake --build "$root/build" --target gamedata >/dev/null
fi

# A file that asks for billions of levels (or a picture of 65535 x 65535)
# makes the loader request that much memory at once; an allocator that
# refuses (as a real one does) must leave the loader answering null, not
# crash.
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:max_allocation_size_mb=64${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cd "$out"
# fuzz NAME LOG OPTIONS... CORPUS...: the full log is long; it goes to
# build-fuzz/LOG (follow it with tail -f).
fuzz() {
    local name="$1" log="$2"
    shift 2
    local status=0
    "./$name" -max_total_time="$seconds" -timeout=20 -print_final_stats=1 -artifact_prefix="$out/" \
        "$@" >"$out/$log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$out/$log"
        echo "fuzz: $name FAILED (status $status); the input is in $out/ (crash-*, leak-*, timeout-*, oom-*)"
        exit "$status"
    fi
    local runs
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$log")"
    echo "fuzz: $name: $runs inputs in ${seconds}s, no crash or leak"
}

fuzz fuzz_load fuzz.log -max_len=16384 -dict="$root/tests/fuzz_load.dict" "${@}" \
    "$out/corpus" "$root/tests/fuzz_corpus"
echo "fuzz: (level sets: no loader/checker disagreement; corpus $(ls "$out/corpus" | wc -l) files)"
# Data files up to 80 KiB: every kind of header fits, and so does a packed
# copy of a valid file (eleven objects of plain colours).
fuzz fuzz_datafile fuzz-datafile.log -max_len=81920 -dict="$root/tests/fuzz_datafile.dict" "${@}" \
    "$out/corpus-datafile" "$root/tests/fuzz_datafile_corpus"
echo "fuzz: (data files: corpus $(ls "$out/corpus-datafile" | wc -l) files)"
