#!/usr/bin/env bash
# Recording a scripted headless session (three games, a name entry, a quit) and playing it
# back: it matches, leaves the user's files alone, and a recording changed by one bus cycle
# or by a lost line is reported.
source "$(dirname "$0")/headless_common.sh"

dir="$scratch/session"
mkdir -p "$dir"
# Playbacks make their temporary game directories here, apart from other tests running at once.
export TMPDIR="$scratch/tmp"
mkdir -p "$TMPDIR"
cp "$game/vaskaro" "$game/VASKARO.PAL" "$game/tolpi1.PCX" "$game/tolpi2.pcx" "$game/tolpi3.pcx" "$dir/"
# Entry 10 is -1: the first game's score takes place 10.
{ for s in 9 8 7 6 5 4 3 2 1 -1; do printf '%s\r\n' "$s"; done
  for i in 1 2 3 4 5 6 7 8 9 10; do printf 'Nivalux\r\n'; done
  printf '%s\r\n' $((57 + 56 + 55 + 54 + 53 + 52 + 51 + 50 + 49 + 45 + 780)); } >"$dir/vaskaro.dat"
cp "$dir/vaskaro.dat" "$scratch/table.before"
cat >"$dir/keys" <<'KEYS'
wait 300
key Enter
wait 1500
key Up
wait 700
key Left
wait 20000
text Eka
key Enter
wait 800
key Enter
wait 900
key Down
wait 400
key Right
wait 20000
text Toka
key Enter
wait 600
key Enter
wait 300
key Esc
wait 2000
text Kol
key Enter
wait 500
key Esc
KEYS
# The key script is timed for the machine that charges only its bus cycles.
(cd "$dir" && VASKARO_HOST=headless VASKARO_PC=unlimited VASKARO_KEYS=keys VASKARO_TIME=21:30:00.00 \
  VASKARO_RECORD=session.replay ./vaskaro >stdout.txt 2>stderr.txt)
check "recording: status 0" [ $? -eq 0 ]
rec="$dir/session.replay"
check "recording: in place, nothing left beside it" [ -s "$rec" ] && ! ls -A "$dir" | grep -q '\.new$'
check "recording: version line" [ "$(head -n 1 "$rec")" = "vaskaro-recording 1" ]
check "recording: the start time" grep -qx 'start 21:30:00.00' "$rec"
check "recording: the table as found" [ "$(grep -c '^scores ' "$rec")" -eq 21 ]
check "recording: keys with both codes" grep -q '^key [0-9]* 0 72  # Up$' "$rec"
check "recording: jumps of time during key waits" grep -q '^advance ' "$rec"
check "recording: the end" grep -qE '^end [0-9]+ 0 [0-9]+$' "$rec"
check "recording: score file hash" \
  [ "$(sed -n 's/^scores-sha256 //p' "$rec")" = "$(sha256sum <"$dir/vaskaro.dat" | cut -d' ' -f1)" ]
check "recording: the last name is in the table" grep -q '^Kol' "$dir/vaskaro.dat"

# Played back from elsewhere, with the user's files changed meanwhile: the replay runs in a
# directory of its own and does not touch them.
cp "$dir/vaskaro.dat" "$scratch/table.after"
cp "$scratch/table.before" "$dir/vaskaro.dat"
out=$(cd "$scratch" && VASKARO_HOST=headless VASKARO_REPLAY="$rec" VASKARO_DATA_DIR="$dir" "$dir/vaskaro" 2>&1)
check "playback: status 0 ($out)" [ $? -eq 0 ]
check "playback: one line saying it matched" [ "$out" = "$(grep 'replay matched' <<<"$out")" ]
check "playback: the user's table untouched" cmp -s "$dir/vaskaro.dat" "$scratch/table.before"
out=$("$game/vaskaro-replay" "$rec" --check 2>&1)
check "vaskaro-replay --check: matched ($out)" [ $? -eq 0 ]

# The last key the program waited for, one bus cycle (1000 ns) late.
line=$(($(grep -n '^advance ' "$rec" | tail -n 1 | cut -d: -f1) + 1))
t=$(sed -n "${line}p" "$rec" | cut -d' ' -f2)
sed "${line}s/^key $t /key $((t + 1000)) /" "$rec" >"$scratch/late.replay"
check "late key: one line changed" [ "$(diff "$rec" "$scratch/late.replay" | grep -c '^>')" -eq 1 ]
out=$("$game/vaskaro-replay" "$scratch/late.replay" --check 2>&1)
status=$?
check "late key: status 1" [ "$status" -eq 1 ]
check "late key: reported with its line ($out)" grep -q 'replay did not match: line [0-9]*: the program waits for a key' <<<"$out"

# A lost key line, a bad line, a cut recording: refused with the line, nothing played.
line=$(grep -n '^key' "$rec" | sed -n 3p | cut -d: -f1)
sed "${line}d" "$rec" >"$scratch/lost.replay"
sed "${line}s/^key/kee/" "$rec" >"$scratch/bad.replay"
head -n "$line" "$rec" >"$scratch/cut.replay"
for kind in lost bad cut; do
  out=$(cd "$scratch" && VASKARO_HOST=headless VASKARO_REPLAY="$scratch/$kind.replay" "$dir/vaskaro" 2>&1)
  status=$?
  check "$kind: status 2" [ "$status" -eq 2 ]
  check "$kind: refused with the line number ($out)" grep -q "$kind.replay: line [0-9]*: .*; nothing was played" <<<"$out"
  check "$kind: nothing ran" [ "$(grep -c 'Antakaa' <<<"$out")" -eq 0 ]
done
check "no temporary game directory is left" [ -z "$(find "$TMPDIR" -maxdepth 1 -name 'vaskaro-replay-*' 2>/dev/null)" ]

exit $fail
