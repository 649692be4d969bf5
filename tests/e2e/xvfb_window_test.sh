# The real program in an X window: it opens with mode 13h at the largest 320 x 240 multiple
# that fits, shows the picture scaled to the window (drawn on the CPU, as this display has no
# GPU, and through the renderer), letterboxed in fullscreen, toggles fullscreen and back,
# saves an F12 picture, takes a Finnish "ä" into a name, closes at the end with the table
# saved, and ends the safe way on SIGTERM. An X protocol error on the program's connection is
# reported and the program goes on; a window destroyed under it ends it the safe way.
GAME_SRC=$1
WORK=$2
rm -rf "$WORK"
mkdir -p "$WORK"
source "$(dirname "$0")/xvfb_common.sh"

window_game_setup

press() {
  xdotool windowfocus --sync "$WIN" 2>/dev/null || true
  xdotool key --delay 80 "$@"
  sleep 0.3
}

# The window shows picture $1 at $2 (WxH+X+Y): the picture scaled up, within what smooth
# scaling changes at the edges of its pixels. $3 names the case.
shows_picture() {
  import -window "$WIN" "$WORK/window.png" || fail "no capture of the window ($3)"
  convert "$WORK/window.png" -crop "$2" +repage "$WORK/shown.png"
  convert "$1" -filter point -resize "${2%%+*}!" "$WORK/want.png"
  local rmse
  rmse=$(compare -metric RMSE "$WORK/shown.png" "$WORK/want.png" null: 2>&1 | sed 's/.*(\(.*\)).*/\1/')
  awk -v e="$rmse" 'BEGIN { exit !(e < 0.06) }' || fail "the window does not show the picture ($3): RMSE $rmse"
}

# The window's columns $1 (WxH+X+Y) are all black: the letterbox in colour 0.
letterbox_black() {
  local peak
  peak=$(convert "$WORK/window.png" -crop "$1" +repage -format '%[fx:maxima.r+maxima.g+maxima.b]' info:)
  [ "$peak" = "0" ] || fail "the letterbox $1 is not black ($2)"
}

# A table whose entry 10 is -1, so that a game ended at once with score 0 earns a place.
{
  for s in 9 8 7 6 5 4 3 2 1; do printf '%s\r\n' "$s"; done
  printf -- '-1\r\n'
  for i in 1 2 3 4 5 6 7 8 9 10; do printf 'Nivalux\r\n'; done
  # first characters: '9'..'1' (57..49), '-' (45), ten 'N' (78)
  printf '%s\r\n' $((57 + 56 + 55 + 54 + 53 + 52 + 51 + 50 + 49 + 45 + 780))
} >vaskaro.dat
cp vaskaro.dat table.before

# The first session carries a helper that makes one X protocol error on the program's own
# connection once $WORK/x-error exists: a request on a window that is gone.
[ -f "${VASKARO_X_ERROR_SHIM:-}" ] || fail "no X error helper (VASKARO_X_ERROR_SHIM)"
LD_PRELOAD=$VASKARO_X_ERROR_SHIM VASKARO_TEST_X_ERROR="$WORK/x-error" ./vaskaro </dev/null >stdout.txt 2>stderr.txt &
GAME_PID=$!

WIN=$(wait_window "$GAME_PID" 15) || { cat stdout.txt stderr.txt; fail "no window appeared"; }
[ "$(xdotool getwindowname "$WIN")" = "Vaskaro" ] || fail "window title"
size=$(window_size "$WIN")
[ "$size" = "1280x960" ] || fail "window size $size, expected 1280x960 on a 1920x1080 screen"
sleep 4  # the fade-in

# The X error comes with the next key: reported, and the program goes on (the rest of this
# session, up to its safe end, is the proof).
: >"$WORK/x-error"
# F12: a 320 x 200 picture of the screen; the key does not reach the program.
press F12
for i in $(seq 1 30); do [ -s vaskaro-0001.png ] && break; sleep 0.1; done
kill -0 "$GAME_PID" 2>/dev/null || { cat stderr.txt; fail "the program ended on an X error"; }
grep -q "vaskaro: X error: BadWindow .* in X_SendEvent .*; going on" stderr.txt || { cat stderr.txt; fail "the X error was not reported"; }
[ -s vaskaro-0001.png ] || fail "F12 wrote no picture"
[ "$(identify -format '%wx%h' vaskaro-0001.png)" = "320x200" ] || fail "picture size"
shows_picture vaskaro-0001.png 1280x960+0+0 "window"
press F12
[ -s vaskaro-0002.png ] || fail "a second F12 did not take the next number"

# F11 and Alt+Enter: desktop fullscreen and back to the same window size.
press F11
sleep 0.5
size=$(window_size "$WIN")
[ "$size" = "1920x1080" ] || fail "fullscreen size $size"
shows_picture vaskaro-0001.png 1440x1080+240+0 "fullscreen"
letterbox_black 240x1080+0+0 "fullscreen"
letterbox_black 240x1080+1680+0 "fullscreen"
press F11
sleep 0.5
size=$(window_size "$WIN")
[ "$size" = "1280x960" ] || fail "size after leaving fullscreen $size"
press alt+Return
sleep 0.5
[ "$(window_size "$WIN")" = "1920x1080" ] || fail "Alt+Enter did not go fullscreen"
press alt+Return
sleep 0.5
[ "$(window_size "$WIN")" = "1280x960" ] || fail "Alt+Enter did not come back"
kill -0 "$GAME_PID" 2>/dev/null || fail "a host key reached the program"

# Play a game, end it with Esc at once, and type a name with a Finnish keyboard.
setxkbmap -display "$DISPLAY" fi || fail "setxkbmap fi"
press Return
sleep 2
press Escape
sleep 3
press adiaeresis odiaeresis aring Return
sleep 1
press Escape

wait_exit "$GAME_PID" 20 || fail "the program did not end after Esc"
GAME_PID=""
[ "$EXIT_STATUS" -eq 0 ] || { cat stderr.txt; fail "exit status $EXIT_STATUS"; }
xdotool search --name '^Vaskaro$' >/dev/null 2>&1 && fail "the window is still there"
grep -q "Antakaa palautetta t" stdout.txt || fail "no farewell lines"

LC_ALL=C grep -q $'\x84\x94\x86' vaskaro.dat || { od -c vaskaro.dat; fail "the name does not hold 132 148 134"; }
# Drawn through the renderer, the window shows the same. SIGTERM while the window is open
# ends the safe way: the fade-out runs at once, the window closes, the table is saved as it
# was.
cp vaskaro.dat table.before
VASKARO_DRAW=gpu ./vaskaro </dev/null >stdout.txt 2>stderr.txt &
GAME_PID=$!
WIN=$(wait_window "$GAME_PID" 15) || fail "no window on the second start"
sleep 4
press F12
for i in $(seq 1 30); do [ -s vaskaro-0003.png ] && break; sleep 0.1; done
[ -s vaskaro-0003.png ] || fail "F12 wrote no picture through the renderer"
shows_picture vaskaro-0003.png 1280x960+0+0 "renderer"
press F11
sleep 0.5
shows_picture vaskaro-0003.png 1440x1080+240+0 "renderer, fullscreen"
letterbox_black 240x1080+0+0 "renderer, fullscreen"
kill -TERM "$GAME_PID"
wait_exit "$GAME_PID" 5 || fail "SIGTERM did not end the program within 5 s"
GAME_PID=""
[ "$EXIT_STATUS" -eq 0 ] || fail "exit status $EXIT_STATUS after SIGTERM"
grep -q "Antakaa palautetta t" stdout.txt || fail "no farewell lines after SIGTERM"
cmp -s vaskaro.dat table.before || fail "the table changed on SIGTERM"

# The window destroyed under the program (as another client could): the safe end, status 0.
rm -f "$WORK/x-error"
LD_PRELOAD=$VASKARO_X_ERROR_SHIM VASKARO_TEST_X_ERROR="$WORK/x-error" ./vaskaro </dev/null >stdout.txt 2>stderr.txt &
GAME_PID=$!
WIN=$(wait_window "$GAME_PID" 15) || fail "no window on the third start"
sleep 1
printf '%d\n' "$WIN" >"$WORK/x-error"
xdotool mousemove --window "$WIN" 10 10 mousemove --window "$WIN" 20 20  # wakes the program
wait_exit "$GAME_PID" 5 || fail "the program did not end once its window was destroyed"
GAME_PID=""
[ "$EXIT_STATUS" -eq 0 ] || { cat stderr.txt; fail "exit status $EXIT_STATUS after the window was destroyed"; }
grep -q "the window was destroyed; saving the table and ending" stderr.txt || { cat stderr.txt; fail "no word of the window's end"; }
grep -q "Antakaa palautetta t" stdout.txt || fail "no farewell lines after the window was destroyed"
cmp -s vaskaro.dat table.before || fail "the table changed when the window was destroyed"
echo "PASS"
