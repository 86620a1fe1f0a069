#!/usr/bin/env bash
# Builds the game if needed and plays it. Arguments go to the game
# (a level set file name, --nomusic, --windowed, --help).
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target hurdlemoor gamedata >/dev/null
if [ -z "${DISPLAY:-}" ]; then
  echo "Hurdlemoor needs a graphical display, and none was found (DISPLAY is not set)." >&2
  echo "Run it from a desktop session, or under a virtual X server such as Xvfb." >&2
  exit 1
fi
# Level set names given on the command line are read from where you stand.
args=()
for a in "$@"; do
  if [[ "$a" != --* && -e "$a" ]]; then args+=("$(realpath "$a")"); else args+=("$a"); fi
done
cd "$root/build/data"
exec ../hurdlemoor "${args[@]}"
