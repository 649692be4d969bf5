#!/usr/bin/env bash
# The desktop and the world TOP 100: with `board = URL` in the settings file, the installed
# launcher plays each session for a session of the board (its start time, its token in the
# recording) and sends a recording with a TOP 10 entry, the board's verdict in board.log; a
# board that cannot be reached leaves the session offline; vaskaro-replay --submit sends any
# recording and says by its status what became of it.
source "$(dirname "$0")/headless_common.sh"

build=$(dirname -- "$game")
board_program="$build/board/vaskaro-board"
[ -x "$board_program" ] || { echo "SKIP: the board is not built (scripts/install-deps board)"; exit 0; }
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; exit 1; }

"$board_program" --db "sqlite:$scratch/board.db" --listen 127.0.0.1:0 --web none --data "$game" >"$scratch/board.out" 2>&1 &
board_pid=$!
trap 'kill "$board_pid" 2>/dev/null' EXIT
for _ in $(seq 100); do grep -q 'listening on' "$scratch/board.out" && break; sleep 0.05; done
url=$(grep -o 'http://127.0.0.1:[0-9]*/' "$scratch/board.out" | head -n 1)
check "the board listens ($url)" [ -n "$url" ]

# The sweep below is timed for the PC preset that charges nothing but bus cycles.
export XDG_DATA_HOME="$scratch/xdg" XDG_CONFIG_HOME="$scratch/config" VASKARO_HOST=headless VASKARO_PC=unlimited
gamedir=$XDG_DATA_HOME/vaskaro
mkdir -p "$XDG_CONFIG_HOME/vaskaro"
printf 'board = %s\n' "$url" >"$XDG_CONFIG_HOME/vaskaro/vaskaro.conf"

# A game that sweeps the field row by row (a pixel every 10 ms from (100, 100) heading right),
# which eats a picture wherever the start time puts it, then the name Kotona.
{
  printf 'wait 3000\nkey Enter\nwait 1980\nkey Up\nwait 600\nkey Left\n'
  printf 'wait 2500\nkey Down\nwait 350\nkey Right\nwait 2500\nkey Down\nwait 350\nkey Left\n'
  printf 'wait 2500\nkey Down\nwait 350\nkey Right\nwait 2500\nkey Up\nwait 1050\nkey Left\n'
  printf 'wait 300\nkey Esc\nwait 3000\ntext Kotona\nkey Enter\nwait 2000\nkey Esc\n'
} >"$scratch/sweep.keys"
VASKARO_KEYS="$scratch/sweep.keys" "$prefix/bin/vaskaro" >"$scratch/played.out" 2>&1
check "the session: status 0" [ $? -eq 0 ]
recording=$(ls "$gamedir"/replays/*-top10-*.replay 2>/dev/null | head -n 1)
check "the session made a TOP 10 entry ($recording)" [ -f "$recording" ]
check "the recording names the board's session" grep -qE '^session [A-Za-z0-9_-]{43}$' "$recording"
for _ in $(seq 200); do grep -q 'verified\|refused' "$gamedir/board.log" 2>/dev/null && break; sleep 0.05; done
cat "$gamedir/board.log"
score=$(tr -d '\r' <"$gamedir/vaskaro.dat" | head -n 1)
check "the board verified the entry with the score the table has ($score)" \
  grep -qE "^vaskaro-replay: verified: Kotona $score \\(http" "$gamedir/board.log"
token=$(grep '^session ' "$recording" | cut -d' ' -f2)
check "the token is not in the board's log" [ "$(grep -c -- "$token" "$scratch/board.out")" -eq 0 ]

# vaskaro-replay --submit: the same recording again, an edited one, a board that is not there.
out=$("$prefix/bin/vaskaro-replay" "$recording" --submit "$url" --wait 20)
check "--submit of a recording sent before: status 0, its verdict ($out)" [ $? -eq 0 ]
check "--submit: sent before" grep -q '(sent before)' <<<"$out"
sed -e 's/^key 3000000000 /key 3000001000 /' -e 's/^session .*/# no session/' "$recording" >"$scratch/edited.replay"
out=$("$prefix/bin/vaskaro-replay" "$scratch/edited.replay" --submit "$url" --wait 20)
check "--submit of an edited recording: status 1 ($out)" [ $? -eq 1 ]
check "--submit: refused, with the reason" grep -q 'refused: did not match' <<<"$out"
"$prefix/bin/vaskaro-replay" "$recording" --submit http://127.0.0.1:1/ --wait 1 >"$scratch/unreachable.out" 2>&1
check "--submit to no board: status 4" [ $? -eq 4 ]

# A board that is not there: the session is played offline.
printf 'board = http://127.0.0.1:1/\n' >"$XDG_CONFIG_HOME/vaskaro/vaskaro.conf"
rm -f "$gamedir/board.log"
printf 'wait 300\nkey Esc\n' >"$scratch/quit.keys"
sleep 1  # a recording name of its own
VASKARO_KEYS="$scratch/quit.keys" "$prefix/bin/vaskaro" >/dev/null 2>&1
check "no board: status 0" [ $? -eq 0 ]
check "no board: said in board.log" grep -q 'no session from the world TOP 100 at http://127.0.0.1:1/; this session is played offline' \
  "$gamedir/board.log"
newest=$(ls -t "$gamedir"/replays/*.replay | head -n 1)
check "no board: the recording has no session" [ -z "$(grep '^session ' "$newest")" ]
exit $fail
