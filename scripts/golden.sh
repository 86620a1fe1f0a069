#!/usr/bin/env bash
# Fingerprints what the game computes and draws, so that a refactor or a
# speed-up can be shown to change nothing: every shipped level along its
# proof (the trace of every tick, and frames every 100 ticks at 640x480 and
# every 300 at 1024x768) and generated moors of 16 to 255 cells looking
# around. Prints one "NAME MD5" line per trace or frame; compare two runs
# with diff.
#
#   scripts/golden.sh BUILD_DIR > before.txt    (then again after; diff)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: golden.sh BUILD_DIR}" && pwd)"
sim="$build/hurdlemoor-sim"
dat="$build/data/hurdlemoor.dat"
work="$(mktemp -d "${TMPDIR:-/tmp}/hurdlemoor-golden.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# frames NAME LEVELSET LEVEL KEYS LAST STEP SIZE: one frame every STEP ticks.
frames() {
  local name=$1 set=$2 level=$3 keys=$4 last=$5 step=$6 size=$7 args=() t
  for ((t = step; t <= last; t += step)); do args+=(--shot "$t:$work/$t.bmp"); done
  [ ${#args[@]} -eq 0 ] && return 0
  "$sim" "$set" --level "$level" --keys "$keys" --max-ticks "$last" --size "$size" \
    --data "$dat" "${args[@]}" >/dev/null || true
  for ((t = step; t <= last; t += step)); do
    [ -f "$work/$t.bmp" ] || { echo "$name@$t missing"; continue; }
    echo "$name@$t $(md5sum < "$work/$t.bmp" | cut -c1-32)"
    rm -f "$work/$t.bmp"
  done
}

set="$root/data/levels.hmr"
for keys in "$root"/data/solutions/*.keys; do
  n=$((10#$(basename "$keys" .keys)))
  result=$("$sim" "$set" --level "$n" --keys "$keys")
  ticks=$(sed -n 's/.* ticks \([0-9]*\) .*/\1/p' <<<"$result")
  echo "level$n-result $result"
  echo "level$n-trace $("$sim" "$set" --level "$n" --keys "$keys" --trace | md5sum | cut -c1-32)"
  frames "level$n-640" "$set" "$n" "$keys" "$ticks" 100 640x480
  frames "level$n-1024" "$set" "$n" "$keys" "$ticks" 300 1024x768
done

# The moors: turn on the spot, walk, tilt, drop and dig, then stand still.
cat > "$work/look.keys" <<'KEYS'
1 L
200 A
330 R
500 U
560 D
620 S
700 -
KEYS
for size in 16 32 64 128 255; do
  "$build/hurdlemoor-mkmoor" "$size" > "$work/moor.hmr"
  trace_ticks=900
  [ "$size" -ge 128 ] && trace_ticks=300
  echo "moor$size-trace $("$sim" "$work/moor.hmr" --keys "$work/look.keys" --max-ticks "$trace_ticks" --trace | md5sum | cut -c1-32)"
  frames "moor$size-640" "$work/moor.hmr" 1 "$work/look.keys" 900 30 640x480
  frames "moor$size-1024" "$work/moor.hmr" 1 "$work/look.keys" 900 90 1024x768
done
