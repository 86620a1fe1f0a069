#!/usr/bin/env bash
# A clean full run: the real game under valgrind's memcheck, in its own X
# server, with music on (played into a file through ALSA), driven by scripted
# keys through a small level set that it completes. Fails on any invalid
# access or uninitialised read, and on memory definitely lost, outside the
# X, sound and game-library internals listed in tests/fullrun.supp.
#
#   scripts/fullrun.sh [BUILD_DIR] [LEVELS]
#
# BUILD_DIR defaults to build/; LEVELS (default 2) is how many of the
# fixture's levels to play. The valgrind log is kept in the printed folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
levels="${2:-2}"
game="$build/hurdlemoor"
[ -x "$game" ] || { echo "fullrun: no $game; build first" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "fullrun: valgrind is not installed" >&2; exit 2; }

tmp="$(mktemp -d "${TMPDIR:-/tmp}/hurdlemoor-fullrun-XXXXXX")"
mkdir -p "$tmp/home" "$tmp/bin" "$tmp/work"
xpid="" gpid=""
cleanup() {
    [ -n "$gpid" ] && kill -9 "$gpid" 2>/dev/null || true
    [ -n "$xpid" ] && kill "$xpid" 2>/dev/null || true
}
trap cleanup EXIT

# Messages are recorded instead of shown.
cat >"$tmp/bin/xmessage" <<EOS
#!/bin/sh
for last; do :; done
printf '%s\n' "\$last" >> '$tmp/messages'
exit 101
EOS
chmod +x "$tmp/bin/xmessage"

# The default sound device writes to a file.
cat >"$tmp/home/.asoundrc" <<EOS
pcm.!default {
  type plug
  slave { pcm "to_file" format S16_LE rate 44100 channels 1 }
}
pcm.to_file {
  type file
  slave.pcm "null"
  file "$tmp/sound.raw"
  format "raw"
}
EOS

# Levels whose sheep roll into a pen by themselves, so that the script only
# has to start each one; meanwhile the cursor turns, tilts and drops blocks
# beside the sheep's path (dropping allocates, and the frames show it).
level() {
    cat <<EOS
Size (4, 3)
1021
1111
1111
0000
0000
0000
0000
0000
0000
0100
0000
0000
Blowers 1
(0, 0, 1) 1
Sheep 2 Sheep Needed 2 Initial Sheep Delay 51 Sheep Interval 120
Player (3, 2) 3
EOS
}
{
    echo "A full run"
    echo "Levels $levels"
    for _ in $(seq "$levels"); do level; done
} >"$tmp/work/fullrun.hmr"
cp "$build/data/hurdlemoor.dat" "$build/data/music.ogg" "$tmp/work/"
printf '[graphics]\ngfx_w = 320\ngfx_h = 240\n' >"$tmp/work/hurdlemoor.ini"

exec 3< <(Xvfb -displayfd 1 -screen 0 640x480x24 -nolisten tcp -noreset 2>/dev/null & echo "pid $!"; wait)
read -r _ xpid <&3
read -r -t 30 display <&3 || { echo "fullrun: no X server" >&2; exit 2; }
export DISPLAY=":$display"

start=$(date +%s)
(
    cd "$tmp/work"
    HOME="$tmp/home" PATH="$tmp/bin:$PATH" exec valgrind --tool=memcheck --error-exitcode=99 \
        --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite \
        --track-origins=yes --num-callers=30 -s --suppressions="$root/tests/fullrun.supp" \
        --gen-suppressions=all --log-file="$tmp/valgrind.log" "$game" --windowed fullrun.hmr
) >"$tmp/stdout" 2>&1 &
gpid=$!

win=""
for _ in $(seq 240); do
    win="$(xdotool search --name '^Hurdlemoor$' 2>/dev/null | head -n1 || true)"
    [ -n "$win" ] && break
    kill -0 "$gpid" 2>/dev/null || break
    sleep 0.5
done
[ -n "$win" ] || { echo "fullrun: the game never opened its window"; cat "$tmp/stdout"; exit 1; }

# Enter starts each level and finally leaves the completion screen; during
# play it is ignored, while the other keys work the cursor.
keys=(Left Up space Right Down space)
i=0
deadline=$((start + ${FULLRUN_TIMEOUT:-900}))
while kill -0 "$gpid" 2>/dev/null; do
    if [ "$(date +%s)" -gt "$deadline" ]; then
        echo "fullrun: the game did not finish in time"
        kill -9 "$gpid"
        break
    fi
    xdotool key --window "$win" Return 2>/dev/null || true
    k="${keys[$((i % ${#keys[@]}))]}"
    xdotool keydown --window "$win" "$k" 2>/dev/null || true
    sleep 0.4
    xdotool keyup --window "$win" "$k" 2>/dev/null || true
    sleep 0.6
    i=$((i + 1))
done
status=0
wait "$gpid" || status=$?
gpid=""
took=$(($(date +%s) - start))

sound_bytes=$(stat -c %s "$tmp/sound.raw" 2>/dev/null || echo 0)
loud=$(od -An -v -td2 -w2 "$tmp/sound.raw" 2>/dev/null | awk '$1 > 64 || $1 < -64 {n++} END {print n + 0}')
errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$tmp/valgrind.log" | tail -n1)
lost=$(sed -n 's/.*definitely lost: \([0-9,]*\) bytes.*/\1/p' "$tmp/valgrind.log" | tail -n1)
echo "fullrun: status $status after ${took}s; valgrind errors ${errors:-?}, definitely lost ${lost:-0} bytes"
echo "fullrun: sound $((sound_bytes / 2)) samples, $loud of them audible; winners.txt $([ -f "$tmp/work/winners.txt" ] && echo written || echo missing)"
echo "fullrun: messages: $(tr '\n' ' ' <"$tmp/messages" 2>/dev/null | cut -c1-60)..."
echo "fullrun: log in $tmp/valgrind.log"
rm -f "$tmp/sound.raw"
if [ "$status" -ne 0 ] || [ ! -f "$tmp/work/winners.txt" ] || [ "$loud" -eq 0 ]; then
    grep -A30 '^==[0-9]*== [A-Z].*\(Invalid\|uninitialised\|definitely\)' "$tmp/valgrind.log" | head -n 80 || true
    echo "fullrun: FAILED"
    trap - EXIT; cleanup
    exit 1
fi
trap - EXIT; cleanup
echo "fullrun: clean"
