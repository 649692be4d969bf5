#!/usr/bin/env bash
# Whole runs of the real program on the headless host: a game, the name entry and the saved
# score file; and a run whose input ends during the name entry.
source "$(dirname "$0")/headless_common.sh"

data_files() {  # dir: the game's own data files
  cp "$game/VASKARO.PAL" "$game/tolpi1.PCX" "$game/tolpi2.pcx" "$game/tolpi3.pcx" "$1/"
}

lines() { for l in "$@"; do printf '%s\r\n' "$l"; done; }

# Scores in several forms, entry 10 below zero, so that any score of 0 to 99 takes place 10;
# checksum 32+43+36+48+5*49+45 + 'A'..'J'.
table_in() { lines ' 100' '+100' '$64' '0100' 100 100 100 100 100 -1 Aa Bb Cc Dd Ee Ff Gg Hh Ii Jj 1144; }

run() {  # name, key script; sets dir, status and out
  dir="$scratch/$1"
  mkdir -p "$dir"
  cp "$game/vaskaro" "$dir/"
  data_files "$dir"
  table_in > "$dir/vaskaro.dat"
  printf '%s\n' "$2" > "$dir/keys"
  out=$(cd "$dir" && VASKARO_HOST=headless VASKARO_KEYS="$dir/keys" VASKARO_TIME=13:14:15.16 ./vaskaro 2>"$dir/stderr")
  status=$?
}

farewell='Antakaa palautetta tästä pelistä osoitteeseen:'

# Play without a key: the worm crawls right into the wall (the wall's point is taken back).
# Then a name, and quitting from the menu.
run play $'wait 300\nkey Enter\nwait 20000\ntext Testaaja\nkey Enter\nwait 500\nkey Esc'
check "game: status 0" [ "$status" -eq 0 ]
check "game: farewell lines" [ "$(sed -n 2p <<<"$out")" = "$farewell" ]
score=$(sed -n 10p "$dir/vaskaro.dat" | tr -d '\r')
check "game: score '$score' is a plain number of 0 to 99" grep -qxE '0|[1-9][0-9]?' <<<"$score"
sum=$((9 * 49 + $(printf '%d' "'${score:0:1}") + 621 + 84))
expected=$(lines 100 100 100 100 100 100 100 100 100 "$score" Aa Bb Cc Dd Ee Ff Gg Hh Ii Testaaja "$sum" | od -An -tx1)
check "game: the new entry in place 10, all scores plain decimal" \
  [ "$(od -An -tx1 < "$dir/vaskaro.dat")" = "$expected" ]

# The same with the input ending during the name entry: the score keeps its place with the
# name typed so far.
run ended $'wait 300\nkey Enter\nwait 20000\ntext Te'
check "ended: status 125" [ "$status" -eq 125 ]
check "ended: farewell lines" [ "$(sed -n 2p <<<"$out")" = "$farewell" ]
expected=$(lines 100 100 100 100 100 100 100 100 100 "$score" Aa Bb Cc Dd Ee Ff Gg Hh Ii Te "$sum" | od -An -tx1)
check "ended: the entry saved with the name so far" [ "$(od -An -tx1 < "$dir/vaskaro.dat")" = "$expected" ]

exit $fail
