#!/usr/bin/env bash
# Takes the README's pictures of the menu: the title screen and the level
# choice, from the game built in BUILD_DIR, run in a window of its own X
# server on the shipped set (two levels marked as passed).
#
#     scripts/menu-shots.sh BUILD_DIR OUT_DIR     # writes menu.png and levels.png
set -euo pipefail
build=$(cd "${1:?usage: menu-shots.sh BUILD_DIR OUT_DIR}" && pwd)
out=$(cd "${2:?usage: menu-shots.sh BUILD_DIR OUT_DIR}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/hurdlemoor-shots.XXXXXX")
xvfb=
game=
cleanup() {
    if [ -n "$game" ]; then
        kill "$game" 2>/dev/null || true
        wait "$game" 2>/dev/null || true
    fi
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    rm -rf -- "$work"
}
trap cleanup EXIT

cp -- "$build/data/hurdlemoor.dat" "$build/data/levels.hmr" "$build/data/hurdlemoor.ini" "$work/"
printf 'hurdlemoor progress 1\n2\tlevels.hmr\tSheep of Hurdlemoor\n' >"$work/progress.txt"

exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -t 10 number <&3
export DISPLAY=:$number
(cd "$work" && exec "$build/hurdlemoor" --menu --nomusic --windowed) &
game=$!
window=
for _ in $(seq 100); do
    window=$(xdotool search --name '^Hurdlemoor$' 2>/dev/null | tail -1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "menu-shots.sh: the game's window did not appear" >&2; exit 1; }

shot() {
    sleep 1
    xwd -silent -id "$window" | convert xwd:- -strip "$out/$1"
}
key() { xdotool windowfocus --sync "$window" key "$1" 2>/dev/null; }

shot menu.png
key Down
key Down
key Return
shot levels.png
echo "wrote $out/menu.png and $out/levels.png"
