# The window on the desktop: the settings file and its override order, the remembered window,
# the pause while the window has no focus, the fit on small and 4K screens with a window
# manager's frame, and F11 without a window manager.
GAME_SRC=$1
WORK=$2
rm -rf "$WORK"
mkdir -p "$WORK"
source "$(dirname "$0")/xvfb_common.sh"

GAME="$WORK/game"
make_game_dir "$GAME"
cd "$GAME" || fail "no game directory"
# A table no short game gets into, so that Esc in a game leads back to the menu.
{
  for i in 1 2 3 4 5 6 7 8 9 10; do printf '100\r\n'; done
  for i in 1 2 3 4 5 6 7 8 9 10; do printf 'Nivalux\r\n'; done
  printf '%s\r\n' $((10 * 49 + 10 * 78))
} >vaskaro.dat
CONF="$XDG_CONFIG_HOME/vaskaro/vaskaro.conf"
STATE="$XDG_STATE_HOME/vaskaro/window"

press() {
  xdotool windowfocus --sync "$WIN" 2>/dev/null || true
  xdotool key --delay 80 "$@"
  sleep 0.3
}

start_game() {  # environment assignments for the program, then "--" and its arguments
  local vars=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  env ${vars[@]+"${vars[@]}"} ./vaskaro "$@" </dev/null >stdout.txt 2>stderr.txt &
  GAME_PID=$!
  WIN=$(wait_window "$GAME_PID" 15) || { cat stdout.txt stderr.txt; fail "no window ($*)"; }
  sleep 0.5
}

quit_game() {
  local i
  for i in 1 2 3; do
    kill -0 "$GAME_PID" 2>/dev/null || break
    press Escape
    sleep 0.5
  done
  wait_exit "$GAME_PID" 10 || fail "the program did not end after Esc"
  GAME_PID=""
  [ "$EXIT_STATUS" -eq 0 ] || { cat stderr.txt; fail "exit status $EXIT_STATUS"; }
}

# The window and its frame lie within the screen ($1, WxH); prints the window's geometry.
fits_screen() {
  local sw=${1%x*} sh=${1#*x} x y w h left right top bottom
  read -r x y w h < <(xwininfo -id "$WIN" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 }
    /Width:/ { w = $2 } /Height:/ { h = $2 } END { print x, y, w, h }')
  IFS=', ' read -r left right top bottom < <(xprop -id "$WIN" _NET_FRAME_EXTENTS | sed 's/.*= //')
  [ "${top:-0}" -gt 0 ] || fail "no window frame on the $1 screen"
  echo "window ${w}x${h}+$x+$y, frame $left $right $top $bottom on $1"
  [ $((x - left)) -ge 0 ] && [ $((y - top)) -ge 0 ] && [ $((x + w + right)) -le "$sw" ] &&
    [ $((y + h + bottom)) -le "$sh" ] || fail "the window ${w}x${h}+$x+$y with its frame does not fit $1"
  SHOWN="${w}x${h}"
}

start_x 1920x1080x24
start_wm

# ---- The settings file: written on the first start, read, overridden by the environment.
start_game
[ -f "$CONF" ] || fail "no settings file written at $CONF"
grep -qx '# scale = auto' "$CONF" && grep -qx '# focus_pause = 1' "$CONF" || { cat "$CONF"; fail "settings file template"; }
[ -z "$(grep -v '^#' "$CONF" | tr -d '[:space:]')" ] || fail "the template sets something"
quit_game
printf 'scale = 2\nwrong line\npixel_perfect = maybe\n' >"$CONF"
rm -f "$STATE"
start_game
[ "$(window_size "$WIN")" = "640x480" ] || fail "scale = 2 in the file gave $(window_size "$WIN")"
grep -q "^vaskaro: .*vaskaro.conf line 2: 'wrong line' is not 'key = value'; ignored" stderr.txt &&
  grep -q "^vaskaro: .*vaskaro.conf line 3: pixel_perfect = 'maybe' is not 0 or 1" stderr.txt ||
  { cat stderr.txt; fail "no warnings naming the bad lines"; }
[ "$(grep -c '^vaskaro: .*vaskaro.conf line' stderr.txt)" -eq 2 ] || fail "not one warning a bad line"
quit_game
start_game VASKARO_SCALE=3 VASKARO_SCREENSHOT_AS_SHOWN=1
[ "$(window_size "$WIN")" = "960x720" ] || fail "VASKARO_SCALE=3 over the file gave $(window_size "$WIN")"
# The window's icon, and F12's note in the title with the second picture as shown.
xprop -id "$WIN" _NET_WM_ICON | grep -q 'Icon (64 x 64)' || fail "no 64 x 64 window icon"
press F12
[ "$(xdotool getwindowname "$WIN")" = "Vaskaro - saved vaskaro-0001.png" ] ||
  fail "F12's title: $(xdotool getwindowname "$WIN")"
[ "$(identify -format '%wx%h' vaskaro-0001.png)" = "320x200" ] || fail "the F12 picture"
[ "$(identify -format '%wx%h' vaskaro-0001-shown.png)" = "960x720" ] || fail "the picture as shown"
sleep 2.2
[ "$(xdotool getwindowname "$WIN")" = "Vaskaro" ] || fail "the note stays in the title"
quit_game

# ---- The remembered window: size and place, and fullscreen.
: >"$CONF"
rm -f "$STATE"
start_game
xdotool windowsize --sync "$WIN" 800 700
xdotool windowmove --sync "$WIN" 300 200
sleep 0.5
before=$(xwininfo -id "$WIN" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }')
quit_game
grep -q '^window 800x700' "$STATE" || { cat "$STATE"; fail "the window was not remembered"; }
start_game
[ "$(window_size "$WIN")" = "800x700" ] || fail "the remembered size came back as $(window_size "$WIN")"
after=$(xwininfo -id "$WIN" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x, y }')
[ "$after" = "$before" ] || fail "the remembered place $before came back as $after"
press F11
sleep 0.5
quit_game
start_game
[ "$(window_size "$WIN")" = "1920x1080" ] || fail "fullscreen was not remembered: $(window_size "$WIN")"
press F11
sleep 0.5
[ "$(window_size "$WIN")" = "800x700" ] || fail "after a remembered fullscreen, F11 gave $(window_size "$WIN")"
quit_game
# The remembered window comes last: the command line, the environment and the settings file
# all win over it, and a chosen size is a window of that size, not the fullscreen left last.
start_game -- --fullscreen
[ "$(window_size "$WIN")" = "1920x1080" ] || fail "--fullscreen gave $(window_size "$WIN")"
quit_game
start_game -- --window
[ "$(window_size "$WIN")" = "800x700" ] || fail "--window after a remembered fullscreen gave $(window_size "$WIN")"
quit_game
start_game -- --fullscreen
quit_game
printf 'scale = 2  # a window of 640 x 480\n' >"$CONF"
start_game
[ "$(window_size "$WIN")" = "640x480" ] || fail "scale = 2 after a remembered fullscreen gave $(window_size "$WIN")"
quit_game
start_game VASKARO_SCALE=3 -- --scale 2
[ "$(window_size "$WIN")" = "640x480" ] || fail "--scale 2 over VASKARO_SCALE=3 gave $(window_size "$WIN")"
quit_game
: >"$CONF"

# A window state that is no file: one warning naming it, the window as set, the FIFO kept.
rm -f "$STATE"
mkfifo "$STATE"
start_game
[ "$(window_size "$WIN")" = "1280x960" ] || fail "with a FIFO for the window state: $(window_size "$WIN")"
grep -qx "vaskaro: $STATE is a FIFO, not a file; the window opens as set" stderr.txt || { cat stderr.txt; fail "no warning naming the FIFO"; }
quit_game
[ -p "$STATE" ] || fail "the FIFO in place of the window state was replaced"
rm -f "$STATE"

# ---- Focus: the game's clock stands still while the window has no focus, and goes on from
# there when it is back; a quit goes on without the focus; focus_pause = 0 keeps the game going.

# Another window takes the focus, or gives it back.
take_focus() {
  if [ -z "${OTHER_PID:-}" ] || ! kill -0 "$OTHER_PID" 2>/dev/null; then
    xmessage -title other-window "another window" &
    OTHER_PID=$!
  fi
  local i other=""
  for i in $(seq 1 50); do
    other=$(xdotool search --onlyvisible --name '^other-window$' 2>/dev/null | head -n 1)
    [ -n "$other" ] && break
    sleep 0.1
  done
  [ -n "$other" ] || fail "no other window to take the focus"
  xdotool windowactivate --sync "$other" 2>/dev/null || xdotool windowfocus --sync "$other"
}
give_focus() { xdotool windowactivate --sync "$WIN" 2>/dev/null || xdotool windowfocus --sync "$WIN"; }

# The game column of the worm's head on game row 100 (where it starts, heading right) in a
# capture of the 1280 x 960 window: the rightmost worm-green pixel there with black above and
# below (a picture's green has colour round it); -1 when there is none.
head_x() {
  local f=$1 y
  for y in 477 482 487; do  # game rows 99, 100 and 101
    convert "$f" -crop 1280x1+0+$y +repage -sample 320x1! -depth 8 rgb:- | od -An -v -tu1 -w3 >"$f.$y"
  done
  paste -d' ' "$f.477" "$f.482" "$f.487" | awk '
    function dark(r, g, b) { return r + g + b < 24 }
    { x = NR - 1
      if (x >= 100 && x < 291 && $5 > 15 && $5 > $4 && $5 > $6 && dark($1, $2, $3) && dark($7, $8, $9)) head = x }
    END { print (head == "" ? -1 : head) }'
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }

rm -f "$STATE"
start_game VASKARO_RECORD="$WORK/focus.replay"
sleep 3  # the fade-in
entered=$(now_ms)
press Return
# The focus goes right after the game starts, long before the worm could reach the wall.
left=$(now_ms)
take_focus
sleep 0.3
[ "$(xdotool getwindowname "$WIN")" = "Vaskaro (paused)" ] || fail "the title does not say paused: $(xdotool getwindowname "$WIN")"
import -window "$WIN" "$WORK/paused-1.png"
sleep 1.2
import -window "$WIN" "$WORK/paused-2.png"
[ "$(compare -metric AE "$WORK/paused-1.png" "$WORK/paused-2.png" null: 2>&1)" = "0" ] || fail "the worm moved without the focus"
paused_at=$(head_x "$WORK/paused-2.png")
[ "$paused_at" -gt 100 ] || fail "no worm in the paused window (head at $paused_at)"
back=$(now_ms)
give_focus
sleep 0.5
[ "$(xdotool getwindowname "$WIN")" = "Vaskaro" ] || fail "the title still says paused"
import -window "$WIN" "$WORK/resumed.png"
resumed_at=$(head_x "$WORK/resumed.png")
# The worm goes on from where it stood (0.5 s: about 50 cells), not from where it would be
# had it run on unseen.
[ "$resumed_at" -gt "$paused_at" ] && [ "$resumed_at" -lt $((paused_at + 100)) ] ||
  fail "the worm went on from $resumed_at, having stood at $paused_at"
escaped=$(now_ms)
press Escape  # the game ends; the table has no place for it: back in the menu
# Esc in the menu quits; the focus taken away at once does not hold the fade-out.
xdotool key Escape
take_focus
wait_exit "$GAME_PID" 3 || fail "the quit did not end the program within 3 s without the focus"
GAME_PID=""
[ "$EXIT_STATUS" -eq 0 ] || { cat stderr.txt; fail "exit status $EXIT_STATUS"; }
# In machine time: the pause is a lag the clock let go, and the game's time from Enter to
# Esc is the wall time without it.
read -r enter_ns esc_ns pause_ns < <(awk '$1 == "key" && $3 == 13 && !e { e = $2 } $1 == "key" && $3 == 27 && !x { x = $2 }
  $1 == "lag" && $3 > p { p = $3 } END { print e, x, p }' "$WORK/focus.replay")
[ "$(awk '$1 == "lag" && $3 > 1000000000' "$WORK/focus.replay" | wc -l)" -eq 1 ] ||
  { grep '^lag' "$WORK/focus.replay"; fail "the pause is not one lag let go in the recording"; }
awk -v p="$pause_ns" -v away=$((back - left)) 'BEGIN { exit !(p / 1e6 > away - 400 && p / 1e6 < away + 400) }' ||
  fail "the recording's pause is $pause_ns ns; the focus was away $((back - left)) ms"
awk -v m=$(((esc_ns - enter_ns) / 1000000)) -v w=$((escaped - entered)) -v p=$((pause_ns / 1000000)) \
  'BEGIN { exit !(m > w - p - 400 && m < w - p + 400) }' ||
  fail "from Enter to Esc the game ran $(((esc_ns - enter_ns) / 1000000)) ms; the wall clock $((escaped - entered)) ms with a pause of $((pause_ns / 1000000)) ms"

# focus_pause = 0: the game goes on without the focus, and the recording has no pause.
start_game VASKARO_FOCUS_PAUSE=0 VASKARO_RECORD="$WORK/no-pause.replay"
sleep 3
press Return
take_focus
sleep 0.3
[ "$(xdotool getwindowname "$WIN")" = "Vaskaro" ] || fail "focus_pause = 0: the title says $(xdotool getwindowname "$WIN")"
import -window "$WIN" "$WORK/unpaused-1.png"
sleep 0.5
import -window "$WIN" "$WORK/unpaused-2.png"
[ "$(head_x "$WORK/unpaused-2.png")" -gt "$(head_x "$WORK/unpaused-1.png")" ] || fail "focus_pause = 0: the worm stood still"
give_focus
kill "$OTHER_PID" && wait "$OTHER_PID" 2>/dev/null
OTHER_PID=""
quit_game
awk '$1 == "lag" && $3 > 300000000 { found = 1 } END { exit found }' "$WORK/no-pause.replay" ||
  fail "focus_pause = 0: the recording has a pause"

# ---- F11 without a window manager fills the screen, and comes back.
kill "$WM_PID" && wait "$WM_PID" 2>/dev/null
WM_PID=""
start_game
press F11
sleep 0.5
[ "$(window_size "$WIN")" = "1920x1080" ] || fail "F11 without a window manager gave $(window_size "$WIN")"
pos=$(xwininfo -id "$WIN" | awk '/Absolute upper-left X/ { x = $4 } /Absolute upper-left Y/ { y = $4 } END { print x "," y }')
[ "$pos" = "0,0" ] || fail "the fullscreen window is at $pos"
press F11
sleep 0.5
[ "$(window_size "$WIN")" = "1280x960" ] || fail "F11 back without a window manager gave $(window_size "$WIN")"
quit_game
cleanup
XVFB_PID=""

# ---- Small and 4K screens with a window manager: the window and its frame fit.
for screen in 1366x768 3840x2160; do
  rm -f "$STATE"
  start_x "${screen}x24"
  start_wm
  start_game
  fits_screen "$screen"
  case $screen in
    1366x768) [ "$SHOWN" = "960x720" ] || fail "on 1366x768 the window is $SHOWN, expected 960x720" ;;
    3840x2160) [ "$SHOWN" = "2560x1920" ] || fail "on 3840x2160 the window is $SHOWN, expected 2560x1920"
      sleep 3
      import -window root "$WORK/screen-4k.png" ;;
  esac
  quit_game
  cleanup
  XVFB_PID="" WM_PID=""
done
echo "PASS"
