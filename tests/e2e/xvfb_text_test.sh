# The text screen in the window, for a program started with no terminal (standard input and
# output not one), as from a desktop's menu: a damaged table and a missing picture leave their
# report in the window, drawn in the text-mode font, until a key or a click, and in the log
# file; the "/top10" question is answered in the window; a normal session keeps one window
# from the loading line to its end, which closes at once. With a terminal (tmux), the text
# stays on the terminal and the window opens for the graphics only.
GAME_SRC=$1
WORK=$2
rm -rf "$WORK"
mkdir -p "$WORK"
source "$(dirname "$0")/xvfb_common.sh"

TMUX_SOCKET="$WORK/tmux.socket"
trap 'tmux -S "$TMUX_SOCKET" kill-server 2>/dev/null; cleanup' EXIT
window_game_setup
TEXT_PNG="$(dirname "$GAME_SRC")/tests/tools/text_screen_png"
[ -x "$TEXT_PNG" ] || fail "no $TEXT_PNG"
LOG="$XDG_STATE_HOME/vaskaro/vaskaro.log"
# A window of 640 x 400 with square pixels shows the text screen's pixels one to one.
export VASKARO_SCALE=2 VASKARO_ASPECT=0

press() {
  xdotool windowfocus --sync "$WIN" 2>/dev/null || true
  xdotool key --delay 80 "$@"
  sleep 0.3
}

# The window shows the text screen of the lines on standard input exactly, drawn with $1
# (--close, --cursor, or "" for neither); $2 names the case.
shows_text() {
  local option=$1 what=$2 lines differ
  lines=$(cat)
  import -window "$WIN" "$WORK/window.png" || fail "no capture of the window ($what)"
  [ "$(identify -format '%wx%h' "$WORK/window.png")" = "640x400" ] || fail "window size ($what)"
  printf '%s\n' "$lines" | "$TEXT_PNG" "$WORK/want.png" $option || fail "text_screen_png ($what)"
  differ=$(compare -metric AE "$WORK/window.png" "$WORK/want.png" null: 2>&1)
  [ "$differ" = "0" ] && return 0
  cp "$WORK/window.png" "$WORK/failed-$(tr ' /' '__' <<<"$what").png"
  return 1
}

start() {  # the program with no terminal; its arguments follow
  ./vaskaro "$@" </dev/null >stdout.txt 2>stderr.txt &
  GAME_PID=$!
  WIN=$(wait_window "$GAME_PID" 15) || { cat stdout.txt stderr.txt; fail "no window ($*)"; }
}

# Ended by the program itself: the report stays until a key ($2: a key or "click"), then the
# status $3; the window showed the lines on standard input with the host's last line.
stays_then_ends() {
  local what=$1 how=$2 status=$3 lines
  lines=$(cat)
  sleep 1.5
  kill -0 "$GAME_PID" 2>/dev/null || { cat stderr.txt; fail "$what: the window did not stay"; }
  printf '%s\n' "$lines" | shows_text --close "$what" || fail "$what: the window does not show the report"
  if [ "$how" = click ]; then
    xdotool mousemove --window "$WIN" 100 100 click 1
  else
    press "$how"
  fi
  wait_exit "$GAME_PID" 5 || fail "$what: still there after the $how"
  GAME_PID=""
  [ "$EXIT_STATUS" -eq "$status" ] || {
    cat stdout.txt stderr.txt
    tail -n 20 "$WORK/xvfb.log" "$WORK/wm.log"
    fail "$what: status $EXIT_STATUS, expected $status"
  }
}

# A score line that is not a number: the loading line, the line naming it and the farewell.
reset_scores vaskaro.dat
sed -i '3s/.*/x\r/' vaskaro.dat
cp vaskaro.dat damaged.dat
rm -f "$LOG"
start
stays_then_ends "damaged table" space 0 <<'TEXT'
Loading hiscrores...

Vaskaro.dat -filen rivi 3 ei ole luku !
Antakaa palautetta tästä pelistä osoitteeseen:
palaute@vaskaro.example.org

TEXT
cmp -s vaskaro.dat damaged.dat || fail "damaged table: the file changed"
grep -qx '| Vaskaro.dat -filen rivi 3 ei ole luku !' "$LOG" || { cat "$LOG"; fail "damaged table: not in the log"; }
grep -q ' the game ended with status 0; its text screen:$' "$LOG" || fail "damaged table: no heading in the log"
grep -qx 'vaskaro: | Vaskaro.dat -filen rivi 3 ei ole luku !' stderr.txt || { cat stderr.txt; fail "damaged table: not on stderr"; }

# A missing picture: the graphics screen came and went in the same window.
reset_scores vaskaro.dat
mv tolpi2.pcx tolpi2.away
start
first=$WIN
stays_then_ends "missing picture" click 2 <<'TEXT'
Loading hiscrores...
Tiedostoa tolpi2.pcx ei löydy.
TEXT
[ "$first" = "$WIN" ] || fail "missing picture: the window changed"
grep -qx '| Tiedostoa tolpi2.pcx ei löydy.' "$LOG" || { cat "$LOG"; fail "missing picture: not in the log"; }
[ "$(grep -c 'the game ended with status' "$LOG")" -eq 2 ] || fail "the log does not hold both reports"
mv tolpi2.away tolpi2.pcx

# "/top10": the question in the window with its cursor; K clears the table and ends at once,
# E keeps it and the game goes on in the same window.
question='Oletko aivan varma, että haluat nollata TOP 10-listan ? (K/E)'
asked() {
  local i
  for i in 1 2 3 4 5 6; do
    shows_text --cursor "question" <<<"$question" && return 0
    shows_text "" "question" <<<"$question" && return 0
    sleep 0.05
  done
  fail "the window does not show the question"
}
{
  for s in 9 8 7 6 5 4 3 2 1 0; do printf '%s\r\n' "$s"; done
  for i in 1 2 3 4 5 6 7 8 9 10; do printf 'Kalle\r\n'; done
  printf '%s\r\n' $((57 + 56 + 55 + 54 + 53 + 52 + 51 + 50 + 49 + 48 + 750))
} >kept.dat
cp kept.dat vaskaro.dat
reset_scores reset.dat
start /top10
sleep 0.5
asked
press e
sleep 3
[ "$(xdotool search --name '^Vaskaro$' | wc -l)" -eq 1 ] || fail "/top10 E: not one window"
press Escape
wait_exit "$GAME_PID" 10 || fail "/top10 E: the menu's Esc did not end the program"
GAME_PID=""
[ "$EXIT_STATUS" -eq 0 ] || fail "/top10 E: status $EXIT_STATUS"
cmp -s vaskaro.dat kept.dat || { od -c vaskaro.dat; fail "/top10 E: the table changed"; }
start /top10
sleep 0.5
asked
press k
wait_exit "$GAME_PID" 3 || fail "/top10 K: the window did not close at once"
GAME_PID=""
[ "$EXIT_STATUS" -eq 0 ] || fail "/top10 K: status $EXIT_STATUS"
cmp -s vaskaro.dat reset.dat || { od -c vaskaro.dat; fail "/top10 K: the table is not reset"; }
[ "$(grep -c 'the game ended' "$LOG")" -eq 2 ] || fail "the player's ends went into the log"

# A normal session: one window from start to end, the menu, a game, Esc quits at once. No
# score of a short game reaches this table, wherever the picture lands.
{
  for i in 1 2 3 4 5 6 7 8 9 10; do printf '9999\r\n'; done
  for i in 1 2 3 4 5 6 7 8 9 10; do printf 'Nivalux\r\n'; done
  printf '%s\r\n' $((57 * 10 + 78 * 10))
} >vaskaro.dat
start
first=$WIN
sleep 4  # the fade-in
press Return
sleep 2
press Escape
sleep 3
press Escape
wait_exit "$GAME_PID" 5 || { import -window root "$WORK/failed-normal.png"; cat stdout.txt stderr.txt; fail "a normal session did not end at once after Esc"; }
GAME_PID=""
[ "$EXIT_STATUS" -eq 0 ] || fail "normal session: status $EXIT_STATUS"
[ "$first" = "$WIN" ] || fail "normal session: the window changed"
grep -q "Antakaa palautetta t" stdout.txt || fail "normal session: no farewell lines on standard output"
xdotool search --name '^Vaskaro$' >/dev/null 2>&1 && fail "normal session: the window is still there"

# With a terminal: the text on the terminal, no window for the question, and for a game the
# window only while the graphics are on.
command -v tmux >/dev/null || fail "tmux is not installed (scripts/install-deps installs it)"
tmux_run() {  # a command in a new tmux session's terminal; its status goes to $WORK/status
  rm -f "$WORK/status"
  tmux -S "$TMUX_SOCKET" new-session -d -x 100 -y 30 \
    "cd '$GAME' && DISPLAY=$DISPLAY $*; echo \$? >'$WORK/status'; sleep 30"
}
pane() { tmux -S "$TMUX_SOCKET" capture-pane -p; }
tmux_done() {
  local i
  for i in $(seq 1 50); do [ -s "$WORK/status" ] && return 0; sleep 0.1; done
  return 1
}
cp kept.dat vaskaro.dat
tmux_run ./vaskaro /top10
sleep 1.5
pane | grep -qF "$question" || { pane; fail "terminal: no question on the terminal"; }
xdotool search --name '^Vaskaro$' >/dev/null 2>&1 && fail "terminal: a window for the question"
tmux -S "$TMUX_SOCKET" send-keys k
tmux_done || fail "terminal: K did not end the program"
[ "$(cat "$WORK/status")" = 0 ] || fail "terminal: status $(cat "$WORK/status") after K"
cmp -s vaskaro.dat reset.dat || fail "terminal: the table is not reset"
tmux -S "$TMUX_SOCKET" kill-server
# A server of its own: a new session on the socket of a server still going away meets that
# server ("server exited unexpectedly") on a busy machine.
TMUX_SOCKET="$WORK/tmux-game.socket"
tmux_run ./vaskaro
WIN=$(wait_window $$ 15) || { pane; fail "terminal: no window for the graphics"; }
pane | grep -q "Loading hiscrores..." || { pane; fail "terminal: no loading line on the terminal"; }
sleep 3
press Escape
tmux_done || fail "terminal: the menu's Esc did not end the program"
[ "$(cat "$WORK/status")" = 0 ] || fail "terminal: status $(cat "$WORK/status")"
pane | grep -q "Antakaa palautetta t" || { pane; fail "terminal: no farewell lines on the terminal"; }
tmux -S "$TMUX_SOCKET" kill-server
echo "PASS"
