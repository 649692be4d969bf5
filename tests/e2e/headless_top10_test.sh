#!/usr/bin/env bash
# The "/top10" reset prompt and the checksum message, with the real program on the headless host.
source "$(dirname "$0")/headless_common.sh"

reset_file() {
  for _ in 1 2 3 4 5 6 7 8 9 10; do printf '0\r\n'; done
  for _ in 1 2 3 4 5 6 7 8 9 10; do printf 'Nivalux\r\n'; done
  printf '1260\r\n'
}

played_file() {  # a played table; the checksum argument is written as given
  for s in 9 8 7 6 5 4 3 2 1 0; do printf '%s\r\n' "$s"; done
  for n in Aa Bb Cc Dd Ee Ff Gg Hh Ii Jj; do printf '%s\r\n' "$n"; done
  printf '%s\r\n' "$1"
}

# Runs the program in a fresh game dir with a score file (or none) and a key script.
# Sets status and out; the dir stays as "$dir".
run() {  # name, score file content ("" for none), key script, arguments...
  dir="$scratch/$1"
  mkdir -p "$dir"
  cp "$game/vaskaro" "$dir/"
  [ -n "$2" ] && printf '%s' "$2" > "$dir/vaskaro.dat"
  printf '%s\n' "$3" > "$dir/keys"
  shift 3
  out=$(cd "$dir" && VASKARO_HOST=headless VASKARO_KEYS="$dir/keys" ./vaskaro "$@" 2>"$dir/stderr")
  status=$?
}

prompt='Oletko aivan varma, että haluat nollata TOP 10-listan ? (K/E)'
reset=$(reset_file | od -An -tx1)
played=$(played_file 1220)

# The Left arrow gives 0 (the prompt again) and then 75, the code of 'K'.
for key in 'text K:1' 'text k:1' 'key Left:2'; do
  run "yes-${key//[ :]/-}" "$played" "${key%:*}" /top10
  check "$key: status 0" [ "$status" -eq 0 ]
  check "$key: reset file" [ "$(od -An -tx1 < "$dir/vaskaro.dat")" = "$reset" ]
  check "$key: only the prompt" [ -z "$(grep -v -x -F "$prompt" <<<"$out")" ]
  check "$key: prompts" [ "$(grep -c -x -F "$prompt" <<<"$out")" -eq "${key#*:}" ]
done

run wrong-key "" $'text x\nkey Enter\nkey Esc\ntext K' /top10 ignored
check "wrong keys: status 0" [ "$status" -eq 0 ]
check "wrong keys: reset file created" [ "$(od -An -tx1 < "$dir/vaskaro.dat")" = "$reset" ]
check "wrong keys: prompt four times" [ "$(grep -c 'nollata TOP 10' <<<"$out")" -eq 4 ]

# 'E' goes on to load the table; the checksum is refused, so the file stays as it is.
run no "$(played_file 1221)" 'text E' /top10
check "E: status 0" [ "$status" -eq 0 ]
check "E: loading and the checksum message" \
  [ "$out" = "$prompt"$'\nLoading hiscrores...\n\nVaskaro.dat -fileen tarkistussumma on väärä !' ]
check "E: file untouched" [ "$(cat "$dir/vaskaro.dat")" = "$(played_file 1221)" ]

run second-place "$(played_file 1221)" 'text K' other /top10
check "/top10 second: not asked" [ "$out" = $'Loading hiscrores...\n\nVaskaro.dat -fileen tarkistussumma on väärä !' ]
check "/top10 second: status 0" [ "$status" -eq 0 ]

run checksum-not-a-number "$(played_file x)" 'text K'
check "checksum line not a number: message" \
  [ "$out" = $'Loading hiscrores...\n\nVaskaro.dat -fileen tarkistussumma on väärä !' ]

run missing "" 'text K'
check "missing file: status 2" [ "$status" -eq 2 ]
check "missing file: loading line and report" [ "$(head -1 <<<"$out")" = "Loading hiscrores..." ]
check "missing file: report names the code" grep -q ' 2' <<<"$(sed -n 2p <<<"$out")"
check "missing file: none created" [ ! -e "$dir/vaskaro.dat" ]

# The host's switches are the host's: the program sees "/top10" first and asks, and its
# recording holds only what the program saw ("--" hands the rest over as it is).
VASKARO_RECORD=session.replay run switches "$played" 'text K' --window --scale 2 /top10 -- --fullscreen
check "switches: status 0" [ "$status" -eq 0 ]
check "switches: /top10 asked and reset" [ "$(od -An -tx1 < "$dir/vaskaro.dat")" = "$reset" ]
check "switches: the recording's command line ($(grep '^arg ' "$dir/session.replay" | tr '\n' ' '))" \
  [ "$(grep '^arg ' "$dir/session.replay")" = $'arg /top10\narg --fullscreen' ]

run input-ended "$played" '' /top10
check "input ended at the prompt: status 125" [ "$status" -eq 125 ]
check "input ended at the prompt: file untouched" [ "$(cat "$dir/vaskaro.dat")" = "$played" ]

exit $fail
