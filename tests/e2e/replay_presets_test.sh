#!/usr/bin/env bash
# The PC presets on the headless host: a session recorded on each preset names it in its
# machine line and plays back to a match; without VASKARO_PC the session runs on 486dx2-66; the
# frames' lengths differ by preset; recordings made before the
# presets (no pc= field, recordings/) play back on the machine without costs and match; an
# unknown preset is refused.
source "$(dirname "$0")/headless_common.sh"

export TMPDIR="$scratch/tmp"
mkdir -p "$TMPDIR"

# A short session: a game with two turns, Esc, and quitting from the menu; the table's scores
# are out of reach, so no game asks for a name.
{ for _ in 1 2 3 4 5 6 7 8 9 10; do printf '100\r\n'; done
  for _ in 1 2 3 4 5 6 7 8 9 10; do printf 'Nivalux\r\n'; done
  printf '1270\r\n'; } >"$scratch/table"
printf 'wait 300\nkey Enter\nwait 1500\nkey Up\nwait 600\nkey Right\nwait 2000\nkey Esc\nwait 1000\nkey Esc\n' >"$scratch/keys"

record() {  # name, then environment settings: records the session into $scratch/NAME/rec.replay
  local name=$1
  shift
  local d="$scratch/$name"
  mkdir -p "$d"
  cp "$game/vaskaro" "$game/VASKARO.PAL" "$game/tolpi1.PCX" "$game/tolpi2.pcx" "$game/tolpi3.pcx" "$d/"
  cp "$scratch/table" "$d/vaskaro.dat"
  (cd "$d" && env VASKARO_HOST=headless VASKARO_KEYS="$scratch/keys" VASKARO_TIME=12:00:00.00 VASKARO_RECORD=rec.replay \
     "$@" ./vaskaro >stdout.txt 2>stderr.txt)
}

ends=()
for pc in 386sx-16 386dx-33 486dx2-66 pentium-90 unlimited; do
  record "$pc" VASKARO_PC="$pc"
  check "$pc: status 0" [ $? -eq 0 ]
  rec="$scratch/$pc/rec.replay"
  check "$pc: the machine line names the preset" grep -qx "machine heap=[0-9]* cpu=386 timeslice=on pc=$pc" "$rec"
  out=$("$game/vaskaro-replay" "$rec" --check --data "$game" 2>&1)
  check "$pc: the recording plays back to a match ($out)" [ $? -eq 0 ]
  ends+=("$(sed -n 's/^end \([0-9]*\) .*/\1/p' "$rec")")
done
# Each key is pressed a while after the program read the one before, in a frame's key step:
# frames of another length on each PC, so the sessions end at five other moments.
check "each preset's frames last a time of their own (${ends[*]})" [ "$(printf '%s\n' "${ends[@]}" | sort -u | wc -l)" -eq 5 ]

record default
check "default: the session runs on 486dx2-66" grep -q ' pc=486dx2-66$' "$scratch/default/rec.replay"
check "default: the same session as VASKARO_PC=486dx2-66" \
  cmp -s <(grep -v '^data ' "$scratch/default/rec.replay") <(grep -v '^data ' "$scratch/486dx2-66/rec.replay")

# A recording plays on its own preset whatever VASKARO_PC says, and says so.
out=$(VASKARO_PC=386sx-16 "$game/vaskaro-replay" "$scratch/486dx2-66/rec.replay" --check --data "$game" 2>&1)
check "VASKARO_PC during a playback: still a match ($out)" [ $? -eq 0 ]
check "VASKARO_PC during a playback: the recording's preset is named" grep -q 'made on the PC preset 486dx2-66' <<<"$out"

# Recordings made before the presets: three games with name entries, a pause and the TOP 10
# view, and a game in a window, each matched on the machine without costs.
for rec in "$(dirname "$0")"/recordings/*.replay; do
  check "$(basename "$rec"): made without a preset" [ -z "$(grep '^machine .*pc=' "$rec")" ]
  out=$("$game/vaskaro-replay" "$rec" --check --data "$game" 2>&1)
  check "$(basename "$rec"): plays back to a match ($out)" [ $? -eq 0 ]
done

record bogus VASKARO_PC=8086
check "an unknown preset: status 2" [ $? -eq 2 ]
check "an unknown preset: named with the presets there are" \
  grep -q "VASKARO_PC '8086' is not a PC preset (386sx-16, 386dx-33, 486dx2-66, pentium-90, unlimited)" "$scratch/bogus/stderr.txt"

exit $fail
