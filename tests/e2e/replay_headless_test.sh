#!/usr/bin/env bash
# Recording a scripted headless session (three games, a name entry, a quit) and playing it
# back: it matches, leaves the user's files alone, and a recording changed by one bus cycle
# or by a lost line is reported. Recordings as hostile input (endless pipes, devices, texts
# that would drive the terminal, other data files, times near the clock's end) and bad
# options of vaskaro-replay are refused before anything runs, with one last line and status 2.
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

# A session whose key script runs out ends with status 125, and plays back to a match.
printf 'wait 300\nkey Enter\nwait 1000\nkey Esc\n' >"$dir/short.keys"
(cd "$dir" && VASKARO_HOST=headless VASKARO_KEYS=short.keys VASKARO_RECORD=used-up.replay ./vaskaro >/dev/null 2>&1)
check "script used up: status 125" [ $? -eq 125 ]
check "script used up: the quit recorded with its status" grep -qE '^quit [0-9]+ 125$' "$dir/used-up.replay"
out=$("$game/vaskaro-replay" "$dir/used-up.replay" --check --data "$dir" 2>&1)
check "script used up: plays back to a match ($out)" [ $? -eq 0 ] && grep -q 'replay matched: exit status 125' <<<"$out"

# Hostile recordings: each refused with status 2, one line that names why, nothing run.
mkfifo "$scratch/endless.fifo"
(awk '/^(key|quit|advance|lag) / { exit } { print }' "$rec"; yes 'lag 1 1') >"$scratch/endless.fifo" 2>/dev/null &
writer=$!
esc=$(printf '\033')
sed "0,/^key /s//\x1b]0;owned\x07\x1b[2Kvaskaro: replay matched\r/" "$rec" >"$scratch/terminal.replay"
# The first key wait of the session jumps to half a second before the 64-bit clock's end, and
# a key comes there: machine time would wrap within the next second.
first_advance=$(grep -n '^advance ' "$rec" | head -n 1 | cut -d: -f1)
{ head -n $((first_advance - 1)) "$rec"
  near_end=18446744073209551615
  echo "advance $(sed -n "${first_advance}s/^advance \([0-9]*\) .*/\1/p" "$rec") $near_end"
  echo "key $near_end 13 28"
  echo "end 18446744073709551615 0 $(head -n "$first_advance" "$rec" | grep -cE '^(key|quit|advance|lag) ' | awk '{ print $1 + 1 }')"
  grep -E '^(scores|frame)-sha256 ' "$rec"; } >"$scratch/wrap.replay"
mkdir -p "$scratch/otherdata"
cp "$dir"/VASKARO.PAL "$dir"/tolpi1.PCX "$dir"/tolpi3.pcx "$scratch/otherdata/"
printf 'x' | cat "$dir/tolpi2.pcx" - >"$scratch/otherdata/tolpi2.pcx"
while IFS='|' read -r what file data expect; do
  out=$(timeout 20 "$game/vaskaro-replay" "$file" --check --data "${data:-$dir}" 2>&1)
  status=$?
  check "$what: status 2 ($status)" [ "$status" -eq 2 ]
  check "$what: the last line says why ($out)" grep -qF -- "$expect" <<<"$(tail -n 1 <<<"$out")"
  check "$what: no terminal control in the output" [ "$(grep -c "$esc" <<<"$out")" -eq 0 ]
done <<EOF2
an endless pipe|$scratch/endless.fifo||more than 1000000 events
a device|/dev/zero||it is not a file
a folder|$scratch||it is a folder
texts that would drive the terminal|$scratch/terminal.replay||unknown line '\x1b]0;owned\x07\x1b[2Kvaskaro:'
a jump to near the clock's end|$scratch/wrap.replay||line $first_advance: machine time 18446744073209551615 ns is past the limit of 30 days
another build's data file|$rec|$scratch/otherdata|tolpi2.pcx is not the one the recording was made with
EOF2
kill "$writer" 2>/dev/null
wait "$writer" 2>/dev/null

# Options that cannot give what they ask for: refused before anything runs.
while IFS='|' read -r what expect; do
  read -ra options <<<"$what"
  out=$(cd "$scratch" && "$game/vaskaro-replay" "$rec" "${options[@]}" --data "$dir" 2>&1)
  status=$?
  check "$what: status 2 ($status)" [ "$status" -eq 2 ]
  check "$what: says so in one line ($out)" [ "$(wc -l <<<"$out")" -eq 1 ] && grep -q -- "$expect" <<<"$out"
done <<EOF2
--video out.mp4 --fps 3|--fps must be 70 or a divisor of it
--video out.mp4 --fps 35x|--fps must be 70 or a divisor of it
--video out.mp4 --size 1000x700|the nearest are 960x720 and 968x726
--video out.mp4 --size 700|the nearest are 928x696 and 936x702
--gif out.mp4|--gif writes a GIF: the name must end in .gif
--video out.gif|--video writes an MP4 video: the name must end in .mp4
--video out.mp4 --from 500|the clip from 500.0 s is empty: the session ends at
--video /no/such/folder/out.mp4|cannot write /no/such/folder/out.mp4
--check --fps 35|--fps, --size, --from and --to go with --video or --gif
--check --video out.mp4|--check or a video, not both
EOF2
check "no video was written" [ -z "$(find "$scratch" -maxdepth 1 -name '*out*')" ]
"$game/vaskaro-replay" --help >"$scratch/help.txt"
check "--help: status 0" [ $? -eq 0 ]
for word in --check --video --gif --skip-waits --fps --size --from --to --data 'Page Down' 'Exit status'; do
  check "--help names $word" grep -q -- "$word" "$scratch/help.txt"
done

check "no temporary game directory is left" [ -z "$(find "$TMPDIR" -maxdepth 1 -name 'vaskaro-replay-*' 2>/dev/null)" ]

exit $fail
