#!/usr/bin/env bash
# The installed command records every session into replays/ of the per-user game directory:
# named by date and time and the best score a game put into the TOP 10 (not a "/top10" reset),
# a name of its own for each session of the same second, the 50 newest kept plus every one
# with a TOP 10 entry, none with VASKARO_REPLAYS=0 (or no, off, false); what a killed session
# recorded is kept and its leftovers tidied at the next start; a table link to nothing is
# refused (and named in the log when no terminal is attached); the installed vaskaro-replay
# plays the recordings back from anywhere.
source "$(dirname "$0")/headless_common.sh"

build=$(dirname -- "$game")
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; exit 1; }
check "vaskaro-replay is installed beside the game" [ -x "$prefix/bin/vaskaro-replay" ]
export XDG_DATA_HOME="$scratch/xdg" XDG_STATE_HOME="$scratch/state"
replays="$XDG_DATA_HOME/vaskaro/replays"
# The key scripts are timed for the machine that charges only its bus cycles.
export VASKARO_HOST=headless VASKARO_TIME=10:00:00.00 VASKARO_PC=unlimited

# First session: the worm runs into the wall, the score takes place 10 of the fresh table.
printf 'wait 300\nkey Enter\nwait 20000\ntext Uusi\nkey Enter\nwait 500\nkey Esc\n' >"$scratch/play.keys"
VASKARO_KEYS="$scratch/play.keys" "$prefix/bin/vaskaro" >/dev/null 2>&1
check "session 1: status 0" [ $? -eq 0 ]
first=$(ls "$replays")
check "session 1: one recording named by date, time and the TOP 10 score ($first)" \
  grep -qxE '[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}-top10-[0-9]+\.replay' <<<"$first"
check "session 1: nothing left beside it but the sessions' lock" [ -z "$(ls -A "$replays" | grep -v -e '\.replay$' -e '^\.lock$')" ]

# Old sessions: 60 without an entry and 3 with one, all older than anything made now.
for i in $(seq 10 69); do : >"$replays/2001-01-01_0000$i.replay"; done
for i in 1 2 3; do : >"$replays/2000-01-0${i}_000000-top10-5$i.replay"; done
printf 'wait 300\nkey Esc\n' >"$scratch/quit.keys"
sleep 1  # a name of its own
VASKARO_KEYS="$scratch/quit.keys" "$prefix/bin/vaskaro" >/dev/null 2>&1
check "session 2: status 0" [ $? -eq 0 ]
second=$(ls "$replays" | grep -v -e '^2000-' -e '^2001-' -e "^$first\$")
check "session 2: named by date and time only ($second)" grep -qxE '[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{6}\.replay' <<<"$second"
check "the 50 newest kept: 48 old ones left" [ "$(ls "$replays" | grep -c '^2001-')" -eq 48 ]
check "every TOP 10 session kept" [ "$(ls "$replays" | grep -c -- '-top10-')" -eq 4 ]
check "the oldest without an entry went" [ ! -e "$replays/2001-01-01_000010.replay" ]

rm -f "$replays"/2001-*
ls "$replays" >"$scratch/listing"
for off in 0 no off false; do
  VASKARO_REPLAYS=$off VASKARO_KEYS="$scratch/quit.keys" "$prefix/bin/vaskaro" >/dev/null 2>&1
  check "VASKARO_REPLAYS=$off: nothing recorded" cmp -s "$scratch/listing" <(ls "$replays")
done
VASKARO_REPLAYS=maybe VASKARO_KEYS="$scratch/quit.keys" "$prefix/bin/vaskaro" >/dev/null 2>"$scratch/maybe.err"
check "VASKARO_REPLAYS=maybe: a warning" [ "$(cat "$scratch/maybe.err")" = \
  "vaskaro: VASKARO_REPLAYS='maybe' is not 0 or 1 (or no/yes, off/on, false/true); ignored" ]
check "VASKARO_REPLAYS=maybe: recorded" [ "$(ls "$replays" | wc -l)" -eq $(($(wc -l <"$scratch/listing") + 1)) ]

# Sessions of one second: a date that always tells the same second.
mkdir -p "$scratch/bin"
cat >"$scratch/bin/date" <<'DATE'
#!/bin/sh
[ "$1" = +%Y-%m-%d_%H%M%S ] && { echo 2002-02-02_020202; exit 0; }
exec /bin/date "$@"
DATE
chmod +x "$scratch/bin/date"
for i in 1 2 3; do
  PATH="$scratch/bin:$PATH" VASKARO_KEYS="$scratch/quit.keys" "$prefix/bin/vaskaro" >/dev/null 2>&1 &
done
wait
check "three sessions of one second: three recordings ($(ls "$replays" | grep '^2002-' | tr '\n' ' '))" \
  [ "$(ls "$replays" | grep -cE '^2002-02-02_020202(-[23])?\.replay$')" -eq 3 ]

# A "/top10" reset of a played table is no TOP 10 entry of a game.
printf 'text K\n' >"$scratch/reset.keys"
PATH="$scratch/bin:$PATH" VASKARO_KEYS="$scratch/reset.keys" "$prefix/bin/vaskaro" /top10 >/dev/null 2>&1
check "a reset: status 0" [ $? -eq 0 ]
reset_table() { printf '0\r\n%.0s' $(seq 10); printf 'Nivalux\r\n%.0s' $(seq 10); printf '1260\r\n'; }
check "a reset: the table reset" cmp -s "$XDG_DATA_HOME/vaskaro/vaskaro.dat" <(reset_table)
check "a reset: recorded" [ -f "$replays/2002-02-02_020202-4.replay" ]
check "a reset: no TOP 10 entry in the name ($(ls "$replays" | grep '^2002-' | tr '\n' ' '))" \
  [ -z "$(ls "$replays" | grep -- '^2002-.*-top10-')" ]
rm -f "$replays"/2002-*

# A session killed with the launcher at the "/top10" prompt (the window host reads the keys
# from standard input there): what it recorded, line by line, is kept at the next start.
mkfifo "$scratch/keyboard"
env -u VASKARO_HOST -u DISPLAY -u WAYLAND_DISPLAY setsid "$prefix/bin/vaskaro" /top10 <"$scratch/keyboard" \
  >"$scratch/killed.out" 2>&1 &
launcher=$!  # setsid makes it the leader of a process group of its own, its program with it
exec 7>"$scratch/keyboard"
printf x >&7
for i in $(seq 1 50); do  # written at once, a line at a time (a buffer would take longer)
  grep -qs '^key .* 120 ' "$replays"/..session-*.replay.new && break
  sleep 0.1
done
kill -KILL -- "-$launcher"
wait "$launcher" 2>/dev/null
exec 7>&-
check "killed: the session's files left behind" [ -n "$(ls -A "$replays" | grep -e '^\.\.session-' -e '^\.table-')" ]
VASKARO_KEYS="$scratch/quit.keys" "$prefix/bin/vaskaro" >/dev/null 2>&1
unfinished=$(ls "$replays" | grep -- '-unfinished\.replay$')
check "killed: kept as a recording of its own ($unfinished)" [ -n "$unfinished" ]
check "killed: the key it had, written as it came" grep -q '^key [0-9]* 120 ' "$replays/${unfinished:-none}"
check "killed: nothing else left ($(ls -A "$replays" | tr '\n' ' '))" \
  [ -z "$(ls -A "$replays" | grep -v -e '\.replay$' -e '^\.lock$')" ]

# A table that is a link to nothing (on a volume not mounted) is refused, never replaced.
mv "$XDG_DATA_HOME/vaskaro/vaskaro.dat" "$scratch/table.dat"
ln -s "$scratch/unmounted/vaskaro.dat" "$XDG_DATA_HOME/vaskaro/vaskaro.dat"
VASKARO_KEYS="$scratch/quit.keys" "$prefix/bin/vaskaro" </dev/null >/dev/null 2>"$scratch/dangling.err"
check "a dangling table link: status 2" [ $? -eq 2 ]
check "a dangling table link: the message names it" grep -qF "vaskaro.dat is a link to $scratch/unmounted/vaskaro.dat" "$scratch/dangling.err"
check "a dangling table link: with no terminal, the message is in the log too" \
  grep -qE "^[0-9-]+ [0-9:]+ vaskaro: .*vaskaro.dat is a link to $scratch/unmounted/vaskaro.dat" "$XDG_STATE_HOME/vaskaro/vaskaro.log"
check "a dangling table link: still the link" [ "$(readlink "$XDG_DATA_HOME/vaskaro/vaskaro.dat")" = "$scratch/unmounted/vaskaro.dat" ]

cd "$scratch" || exit 1
out=$("$prefix/bin/vaskaro-replay" "$replays/$first" --check 2>&1)
check "installed vaskaro-replay: session 1 matched ($out)" grep -q 'replay matched' <<<"$out"
exit $fail
