# Ends of the windowed program that must still save: a second signal right after the first,
# signals during the name entry (SIGHUP, SIGTERM, SIGQUIT, SIGUSR1, SIGALRM), the window's
# connection killed, the X server gone. Each case plays one short game, which earns a place
# (entry 10 is -1).
GAME_SRC=$1
WORK=$2
rm -rf "$WORK"
mkdir -p "$WORK"
source "$(dirname "$0")/xvfb_common.sh"

window_game_setup

table_in() {
  for s in 9 8 7 6 5 4 3 2 1; do printf '%s\r\n' "$s"; done
  printf -- '-1\r\n'
  for i in 1 2 3 4 5 6 7 8 9 10; do printf 'Nivalux\r\n'; done
  printf '%s\r\n' $((57 + 56 + 55 + 54 + 53 + 52 + 51 + 50 + 49 + 45 + 780))
}

press() {
  xdotool windowfocus --sync "$WIN" 2>/dev/null || true
  xdotool key --delay 80 "$@"
  sleep 0.3
}

# Starts the game, plays one game ended with Esc and leaves it at the name entry with $1
# typed ("" for nothing; "-" to stay in the game).
start_game() {
  table_in >vaskaro.dat
  ./vaskaro </dev/null >stdout.txt 2>stderr.txt &
  GAME_PID=$!
  WIN=$(wait_window "$GAME_PID" 15) || { cat stdout.txt stderr.txt; fail "no window appeared"; }
  sleep 3  # the fade-in
  press Return
  sleep 1
  [ "$1" = "-" ] && return
  press Escape
  sleep 2
  [ -n "$1" ] && press $1
}

# The game ended with status $2 and saved a whole table with the new entry named $3 ($1: the
# case).
ended_with_entry() {
  wait_exit "$GAME_PID" 10 || fail "$1: the program did not end"
  GAME_PID=""
  [ "$EXIT_STATUS" -eq "$2" ] || { cat stderr.txt; fail "$1: exit status $EXIT_STATUS, expected $2"; }
  grep -q "Antakaa palautetta t" stdout.txt || fail "$1: no farewell lines"
  [ "$(sed -n '11,20p' vaskaro.dat | grep -cx "$3"$'\r')" -eq 1 ] || { od -c vaskaro.dat; fail "$1: no entry '$3'"; }
  LC_ALL=C awk 'BEGIN { for (i = 1; i < 256; i++) ord[sprintf("%c", i)] = i }
    NR <= 20 { sum += ord[substr($0, 1, 1)] } NR == 21 { last = $0 }
    END { exit !(NR == 21 && last == sum "\r") }' vaskaro.dat || { od -c vaskaro.dat; fail "$1: checksum line"; }
}

# Two SIGINTs 10 ms apart while playing: the game ends, its entry is saved with an empty name.
start_game -
kill -INT "$GAME_PID"
sleep 0.01
kill -INT "$GAME_PID"
ended_with_entry "two SIGINTs" 0 " "

# SIGHUP then SIGTERM, as a closing terminal sends them, during the name entry.
start_game "e f"
kill -HUP "$GAME_PID"
kill -TERM "$GAME_PID"
ended_with_entry "SIGHUP and SIGTERM at the name entry" 0 "ef"

# Every other signal that ends a program from outside ends this one the safe way too, at the
# name entry as anywhere (the name typed so far is the entry's).
for case in QUIT:i USR1:j ALRM:k; do
  start_game "${case#*:}"
  kill -"${case%:*}" "$GAME_PID"
  ended_with_entry "SIG${case%:*} at the name entry" 0 "${case#*:}"
done

# The window's connection killed during the name entry: saved, status 1, one line.
start_game "c d"
xdotool windowkill "$WIN"
ended_with_entry "window killed" 1 "cd"
grep -q "the display went away" stderr.txt || { cat stderr.txt; fail "window killed: no line about the display"; }
[ "$(grep -c '^vaskaro:' stderr.txt)" -eq 1 ] || { cat stderr.txt; fail "window killed: not just the one line"; }

# The X server gone during the name entry.
start_game "g h"
kill "$WM_PID" "$XVFB_PID"
WM_PID=""
XVFB_PID=""
ended_with_entry "X server gone" 1 "gh"
grep -q "the display went away" stderr.txt || { cat stderr.txt; fail "X server gone: no line about the display"; }
echo "PASS"
