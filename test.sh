#!/usr/bin/env bash
# Builds everything and runs every test. Warnings are errors here (and only
# here). In order: the Release build that players and packagers make, with
# gcc, running every test; a bounded fuzzing run; the same Release build with
# clang, compiled only, so that neither compiler's warnings creep in; and the
# unit tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/deps.sh"
jobs="$(nproc)"
started=$SECONDS

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DHM_WERROR=ON
cmake --build "$root/build" -j"$jobs"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

# Bounded runs of the level set and data file fuzzers (ASan, UBSan, leaks); fail on any find.
"$root/scripts/fuzz.sh" 60

cmake -S "$root" -B "$root/build-clang" -DCMAKE_BUILD_TYPE=Release -DHM_WERROR=ON \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build "$root/build-clang" -j"$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions="$root/tests/lsan.supp"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DHM_SANITIZE=ON -DHM_WERROR=ON
cmake --build "$root/build-asan" -j"$jobs"
ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs" -L unit

echo "test.sh: everything passed in $((SECONDS - started)) s"
