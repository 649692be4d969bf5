#!/usr/bin/env bash
# The program built for WebAssembly with the headless host, under Node: the project's scripted
# headless runs pass with it, and its dumps, saved files, output and exit status equal the
# desktop build's byte for byte, and so do their recordings (its pictures are written without
# libpng: equal pixels).
# $1 the desktop build's game directory, $2 the browser build's, $3 a scratch directory.
set -u
native=$(cd "$1" && pwd)
web=$(cd "$2" 2>/dev/null && pwd || echo "$2")
scratch="$3"
fail=0
if [ ! -x "$web/vaskaro" ]; then
  if ! command -v emcc >/dev/null; then echo "SKIP: emscripten is not installed"; exit 77; fi
  echo "FAIL: no browser build in $web"
  exit 1
fi
rm -rf "$scratch" && mkdir -p "$scratch"
check() {
  local what="$1"; shift
  if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}

# The headless end-to-end scripts, run on the WebAssembly program.
for script in "$(dirname "$0")"/../e2e/headless_*_test.sh; do
  name=$(basename "$script" .sh)
  check "$name under Node" bash "$script" "$web" "$scratch/$name"
done

# The same runs on both builds.
table() {  # entry 10 below zero: any score takes place 10
  for s in 9 8 7 6 5 4 3 2 1 -1; do printf '%s\r\n' "$s"; done
  for n in Aa Bb Cc Dd Ee Ff Gg Hh Ii Jj; do printf '%s\r\n' "$n"; done
  printf '1217\r\n'
}
run() {  # build game dir, run dir, key script, arguments...
  local game="$1" dir="$2" keys="$3"
  shift 3
  mkdir -p "$dir"
  cp "$game/VASKARO.PAL" "$game/tolpi1.PCX" "$game/tolpi2.pcx" "$game/tolpi3.pcx" "$dir/"
  table > "$dir/vaskaro.dat"
  printf '%s\n' "$keys" > "$dir/keys"
  (cd "$dir" && VASKARO_HOST=headless VASKARO_KEYS=keys VASKARO_TIME=21:43:05.87 VASKARO_DUMP=dumps \
     VASKARO_RECORD=session.replay "$game/vaskaro" "$@" >stdout 2>stderr; echo $? >status)
}
same_pixels() { [ "$(compare -metric AE "$1" "$2" null: 2>&1)" = "0" ]; }

scenarios=(
  "game|wait 300\nkey Down\nkey Down\nkey Up\nkey Up\nkey Enter\nwait 1500\nkey Up\nwait 700\nkey Left\nwait 400\nkey p\nwait 300\nkey Space\nwait 800\nkey Down\nwait 20000\ntext Väinö\nkey Backspace\nkey ö\nkey Enter\nwait 300\nkey Down\nkey Enter\nwait 300\nkey Esc\nkey Esc"
  "top10|text x\ntext K|/top10"
  "ended|wait 300\nkey Enter\nwait 20000\ntext Te"
)
for scenario in "${scenarios[@]}"; do
  IFS='|' read -r name keys args <<<"$scenario"
  keys=$(printf '%b' "$keys")
  run "$native" "$scratch/$name/native" "$keys" $args
  run "$web" "$scratch/$name/web" "$keys" $args
  n="$scratch/$name/native"
  w="$scratch/$name/web"
  for f in status stdout vaskaro.dat session.replay; do
    check "$name: $f the same" cmp -s "$n/$f" "$w/$f"
  done
  check "$name: the same dumps" [ "$(cd "$n/dumps" 2>/dev/null && ls)" = "$(cd "$w/dumps" 2>/dev/null && ls)" ]
  for f in "$n"/dumps/*.frame "$n"/dumps/*.dac; do
    [ -e "$f" ] || continue
    check "$name: $(basename "$f") the same" cmp -s "$f" "$w/dumps/$(basename "$f")"
  done
  for f in "$n"/dumps/*.png; do
    [ -e "$f" ] || continue
    check "$name: $(basename "$f") the same picture" same_pixels "$f" "$w/dumps/$(basename "$f")"
  done
  echo "$name: status $(cat "$n/status"), $(ls "$n/dumps" 2>/dev/null | grep -c frame) dumps compared"
done
check "the game run stored the name" grep -q "$(printf 'V\x84in\x94')" "$scratch/game/native/vaskaro.dat"
exit $fail
