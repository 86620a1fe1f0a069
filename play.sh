#!/usr/bin/env bash
# Builds the game if needed and plays it. Arguments go to the game
# (a level set file name and its flags; see docs/man/hurdlemoor.6).
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target hurdlemoor gamedata theme >/dev/null
if [ -z "${DISPLAY:-}" ]; then
  echo "Hurdlemoor needs a graphical display, and none was found (DISPLAY is not set)." >&2
  echo "Run it from a desktop session, or under a virtual X server such as Xvfb." >&2
  exit 1
fi
# Level set names given on the command line are read from where you stand
# (the values of --level and --record are not names of level sets).
args=()
value_next=0
for a in "$@"; do
  if [ "$value_next" = 1 ]; then value_next=0
  elif [[ "$a" == --level || "$a" == --record ]]; then value_next=1
  elif [[ "$a" != --* && -e "$a" ]]; then a="$(realpath "$a")"
  fi
  args+=("$a")
done
cd "$root/build/data"
exec ../hurdlemoor "${args[@]}"
