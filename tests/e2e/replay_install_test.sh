#!/usr/bin/env bash
# The installed command records every session into replays/ of the per-user game directory:
# named by date and time and the best score put into the TOP 10, the 50 newest kept plus every
# one with a TOP 10 entry, none with VASKARO_REPLAYS=0; the installed vaskaro-replay plays
# them back from anywhere.
source "$(dirname "$0")/headless_common.sh"

build=$(dirname -- "$game")
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; exit 1; }
check "vaskaro-replay is installed beside the game" [ -x "$prefix/bin/vaskaro-replay" ]
export XDG_DATA_HOME="$scratch/xdg"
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
check "session 1: nothing left beside it" [ -z "$(ls -A "$replays" | grep -v '\.replay$')" ]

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

VASKARO_REPLAYS=0 VASKARO_KEYS="$scratch/quit.keys" "$prefix/bin/vaskaro" >/dev/null 2>&1
check "VASKARO_REPLAYS=0: nothing recorded" [ "$(ls "$replays" | wc -l)" -eq 53 ]

cd "$scratch" || exit 1
out=$("$prefix/bin/vaskaro-replay" "$replays/$first" --check 2>&1)
check "installed vaskaro-replay: session 1 matched ($out)" grep -q 'replay matched' <<<"$out"
exit $fail
