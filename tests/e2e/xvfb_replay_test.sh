# A real game in the window, recorded: the worm turns, steers to the picture and picks it up,
# a name goes into the table; the recording played back headless matches, and the table it
# writes equals the one the live game wrote. The playback window: its title shows "paused"
# and "4x", Page Down and --skip-waits jump through a long key wait, SIGTERM stops it cleanly.
GAME_SRC=$1
WORK=$2
rm -rf "$WORK"
mkdir -p "$WORK"
source "$(dirname "$0")/xvfb_common.sh"

window_game_setup
# Entry 10 is -1: any score takes a place.
{
  for s in 9 8 7 6 5 4 3 2 1; do printf '%s\r\n' "$s"; done
  printf -- '-1\r\n'
  for i in 1 2 3 4 5 6 7 8 9 10; do printf 'Nivalux\r\n'; done
  printf '%s\r\n' $((57 + 56 + 55 + 54 + 53 + 52 + 51 + 50 + 49 + 45 + 780))
} >vaskaro.dat
cp vaskaro.dat table.before

now() { date +%s.%N; }
key() { xdotool key "$1"; }
# Sleeps until $1 seconds after the moment $2.
until_t() { local left; left=$(awk -v t="$1" -v s="$2" -v n="$(now)" 'BEGIN { d = s + t - n; print (d > 0 ? d : 0) }'); sleep "$left"; }

VASKARO_SCALE=1 VASKARO_RECORD=live.replay ./vaskaro </dev/null >stdout.txt 2>stderr.txt &
GAME_PID=$!
WIN=$(wait_window "$GAME_PID" 15) || { cat stdout.txt stderr.txt; fail "no window appeared"; }
sleep 4  # the fade-in
xdotool windowfocus --sync "$WIN" 2>/dev/null || true

# The worm starts at (100, 100) heading right, one pixel every 10 ms. Where is the picture?
key Return
# Pictures of the frame (F12, taken by the window at once and never seen by the game) until
# the picture and the worm are on the field: the picture's box, and the worm's head (its
# rightmost pixel in row 100), which sets the clock of the moves below; three clocks are
# averaged.
# The box (x0 y0 x1 y1) of the lit pixels of a picture in ImageMagick's text form; -1s if none.
lit_box() {
  awk -F'[,:]' '/#FFFFFF/ { if (n++ == 0) { a = c = $1; b = d = $2 } if ($1 < a) a = $1; if ($1 > c) c = $1;
    if ($2 < b) b = $2; if ($2 > d) d = $2 } END { if (n) print a, b, c, d; else print -1, -1, -1, -1 }'
}
box="" worm="" starts="" shot=0
for i in $(seq 1 40); do
  sleep 0.05
  shot=$((shot + 1))
  t0=$(now)
  xdotool key F12
  file=$(printf 'vaskaro-%04d.png' "$shot")
  for j in $(seq 1 50); do [ -s "$file" ] && break; sleep 0.02; done
  [ -s "$file" ] || fail "F12 wrote no picture"
  # The field, the worm's row blacked out: what is left is the picture.
  read -r x0 y0 x1 y1 < <(convert "$file" -fill black -draw 'rectangle 0,96 319,104' \
    -crop 254x136+33+33 +repage -threshold 12% txt:- | lit_box)
  [ $((x1 - x0)) -ge 10 ] && [ $((y1 - y0)) -ge 10 ] || continue
  box="$((33 + x0)),$((33 + y0))-$((33 + x1)),$((33 + y1))"
  # The worm's head: its rightmost pixel in row 100, the picture and a margin blacked out.
  read -r _ _ hx _ < <(convert "$file" -fill black -draw "rectangle $((x0 + 27)),$((y0 + 27)) $((x1 + 39)),$((y1 + 39))" \
    -crop 190x1+101+100 +repage -threshold 5% txt:- | lit_box)
  [ "$hx" -ge 5 ] || continue
  worm=$((101 + hx))
  # The moment the head was in column 100.
  starts="$starts $(awk -v t="$t0" -v x="$worm" 'BEGIN { printf "%.3f", t + 0.01 - (x - 100) / 100 }')"
  [ "$(wc -w <<<"$starts")" -ge 3 ] && break
done
[ -n "$starts" ] || fail "no picture and worm found on the field ($box, $worm)"
start=$(awk '{ s = 0; for (i = 1; i <= NF; i++) s += $i; printf "%.3f", s / NF }' <<<"$starts")
cx=$((33 + (x0 + x1) / 2))
cy=$((33 + (y0 + y1) / 2))
hx=$(awk -v s="$start" -v n="$(now)" 'BEGIN { printf "%d", 100 + (n - s) * 100 }')
echo "picture at $cx,$cy ($box), head at $hx, clocks$starts"
head_x() { awk -v t="$1" 'BEGIN { printf "%d", 100 + t * 100 }'; }
at_x() { awk -v x="$1" 'BEGIN { print (x - 100) / 100 }'; }  # when the head reaches column x
if [ "$cx" -ge $((hx + 30)) ]; then
  # Ahead: on along the row to the picture's column, then up or down through it.
  until_t "$(at_x "$cx")" "$start"
  if [ "$cy" -lt 100 ]; then key Up; else key Down; fi
  # 25 pixels past its middle, short of the walls (rows 30 and 170), then the game is ended.
  end=$((cy < 100 ? cy - 25 : cy + 25))
  [ "$end" -lt 38 ] && end=38
  [ "$end" -gt 162 ] && end=162
  until_t "$(awk -v t="$(at_x "$cx")" -v d="$((end > 100 ? end - 100 : 100 - end))" 'BEGIN { print t + d / 100 }')" "$start"
else
  # Behind: up or down to the picture's row, then left through it.
  turn=$(awk -v x="$hx" 'BEGIN { print (x + 20 - 100) / 100 }')
  until_t "$turn" "$start"
  if [ "$cy" -lt 100 ]; then key Up; else key Down; fi
  dy=$((cy > 100 ? cy - 100 : 100 - cy))
  [ "$dy" -lt 10 ] && dy=10
  until_t "$(awk -v t="$turn" -v d="$dy" 'BEGIN { print t + d / 100 }')" "$start"
  key Left
  end=$((cx - 25 < 38 ? 38 : cx - 25))  # short of the wall in column 30
  until_t "$(awk -v t="$turn" -v d="$dy" -v x="$(head_x "$turn")" -v e="$end" 'BEGIN { print t + d / 100 + (x - e) / 100 }')" "$start"
fi
key Escape
sleep 2
xdotool type --delay 80 Poimi
key Return
sleep 1
key Escape
wait_exit "$GAME_PID" 20 || fail "the program did not end"
GAME_PID=""
[ "$EXIT_STATUS" -eq 0 ] || { cat stderr.txt; fail "exit status $EXIT_STATUS"; }

score=$(tr -d '\r' <vaskaro.dat | awk 'NR <= 10 { s[NR] = $0 } NR > 10 && NR <= 20 && $0 == "Poimi" { print s[NR - 10] }')
[ "${score:-0}" -ge 1 ] || { od -c vaskaro.dat | head; fail "the picture was not picked up (score '${score}')"; }
[ -s live.replay ] || fail "no recording"
grep -qE '^key [0-9]+ 0 (72|75|77|80) ' live.replay || fail "no turn in the recording"
grep -q '^advance ' live.replay || fail "no key wait in the recording"

cp vaskaro.dat table.live
cp table.before vaskaro.dat
out=$(cd "$WORK" && "$GAME_SRC/vaskaro-replay" "$GAME/live.replay" --check --data "$GAME" 2>&1)
status=$?
grep -v '^scores\|^data' live.replay | head -n 30
[ "$status" -eq 0 ] || fail "the playback did not match: $out"
grep -q 'replay matched' <<<"$out" || fail "no result line: $out"
cmp -s vaskaro.dat table.before || fail "the playback touched the game directory's table"
# The table the playback wrote: the same bytes as the live one (the recording holds its hash).
[ "$(sed -n 's/^scores-sha256 //p' live.replay)" = "$(sha256sum <table.live | cut -d' ' -f1)" ] ||
  fail "the recorded hash is not the live table's"

# In the window: Right plays 4x and the replay matches; Esc stops it (status 3). The keys
# never reach the game: a playback that took them would not match.
cd "$WORK" || fail "cd"
"$GAME_SRC/vaskaro-replay" "$GAME/live.replay" --data "$GAME" >window.out 2>&1 &
GAME_PID=$!
WIN=$(xdotool search --sync --onlyvisible --name '^Vaskaro replay$' | head -n 1)
xdotool windowfocus --sync "$WIN" 2>/dev/null || true
xdotool key Right
wait_exit "$GAME_PID" 30 || fail "the window playback did not end"
GAME_PID=""
[ "$EXIT_STATUS" -eq 0 ] && grep -q 'replay matched' window.out || { cat window.out; fail "window playback: status $EXIT_STATUS"; }
"$GAME_SRC/vaskaro-replay" "$GAME/live.replay" --data "$GAME" >window.out 2>&1 &
GAME_PID=$!
WIN=$(xdotool search --sync --onlyvisible --name '^Vaskaro replay$' | head -n 1)
xdotool windowfocus --sync "$WIN" 2>/dev/null || true
xdotool key space
sleep 1
title=$(xdotool getwindowname "$WIN")
[ "$title" = "Vaskaro replay (paused)" ] || fail "the title of a paused playback: '$title'"
xdotool key Right
sleep 0.5
title=$(xdotool getwindowname "$WIN")
[ "$title" = "Vaskaro replay (paused, 4x)" ] || fail "the title of a paused playback at 4x: '$title'"
xdotool key Escape
wait_exit "$GAME_PID" 10 || fail "Esc did not stop the window playback"
GAME_PID=""
[ "$EXIT_STATUS" -eq 3 ] && grep -q 'replay stopped' window.out || { cat window.out; fail "Esc: status $EXIT_STATUS"; }

# A session that waits 30 s in the menu plays in a few seconds with --skip-waits, and jumps
# from the wait at Page Down.
export TMPDIR="$WORK/tmp"
mkdir -p "$TMPDIR"
printf 'wait 30000\nkey Esc\n' >"$GAME/idle.keys"
(cd "$GAME" && VASKARO_HOST=headless VASKARO_KEYS=idle.keys VASKARO_RECORD=idle.replay ./vaskaro >/dev/null 2>&1) ||
  fail "no idle recording"
started=$(date +%s)
"$GAME_SRC/vaskaro-replay" "$GAME/idle.replay" --data "$GAME" --skip-waits >window.out 2>&1 &
GAME_PID=$!
wait_exit "$GAME_PID" 20 || fail "the --skip-waits playback did not end within 20 s"
GAME_PID=""
[ "$EXIT_STATUS" -eq 0 ] && grep -q 'replay matched' window.out || { cat window.out; fail "--skip-waits: status $EXIT_STATUS"; }
echo "--skip-waits: 30 s of waiting played in $(($(date +%s) - started)) s"
"$GAME_SRC/vaskaro-replay" "$GAME/idle.replay" --data "$GAME" >window.out 2>&1 &
GAME_PID=$!
WIN=$(xdotool search --sync --onlyvisible --name '^Vaskaro replay$' | head -n 1)
xdotool windowfocus --sync "$WIN" 2>/dev/null || true
sleep 4  # the fade-in, and into the menu's wait
xdotool key Next
wait_exit "$GAME_PID" 15 || fail "Page Down did not jump from the menu's wait"
GAME_PID=""
[ "$EXIT_STATUS" -eq 0 ] && grep -q 'replay matched' window.out || { cat window.out; fail "Page Down: status $EXIT_STATUS"; }

# SIGTERM stops the window playback the clean way: status 3, no temporary game directory.
"$GAME_SRC/vaskaro-replay" "$GAME/idle.replay" --data "$GAME" >window.out 2>&1 &
GAME_PID=$!
WIN=$(xdotool search --sync --onlyvisible --name '^Vaskaro replay$' | head -n 1)
sleep 1
kill -TERM "$GAME_PID"
wait_exit "$GAME_PID" 10 || fail "SIGTERM did not stop the window playback"
GAME_PID=""
[ "$EXIT_STATUS" -eq 3 ] && tail -n 1 window.out | grep -q 'replay stopped' || { cat window.out; fail "SIGTERM: status $EXIT_STATUS"; }
[ -z "$(ls -A "$TMPDIR")" ] || fail "SIGTERM left a temporary game directory: $(ls "$TMPDIR")"
unset TMPDIR

# SIGTERM in the middle of a game ends it the safe way; the recording holds the quit and
# plays back to the same end.
cd "$GAME" || fail "cd"
cp table.before vaskaro.dat
VASKARO_SCALE=1 VASKARO_RECORD=term.replay ./vaskaro </dev/null >stdout.txt 2>stderr.txt &
GAME_PID=$!
WIN=$(wait_window "$GAME_PID" 15) || fail "no window on the second start"
sleep 3
xdotool windowfocus --sync "$WIN" 2>/dev/null || true
xdotool key Return
sleep 1
kill -TERM "$GAME_PID"
wait_exit "$GAME_PID" 10 || fail "SIGTERM did not end the program"
GAME_PID=""
grep -qE '^quit [0-9]+ 0$' term.replay || fail "no quit in the recording"
out=$("$GAME_SRC/vaskaro-replay" term.replay --check 2>&1) || fail "the playback after SIGTERM did not match: $out"
echo "PASS (score $score)"
