#!/usr/bin/env bash
# The README's scripted headless example, as it stands there: it plays, dumps its frames and
# quits with status 0 and the farewell lines.
source "$(dirname "$0")/headless_common.sh"
readme="$(dirname "$0")/../../README.md"

dir="$scratch/game"
mkdir -p "$dir"
cp "$game/vaskaro" "$game/VASKARO.PAL" "$game/tolpi1.PCX" "$game/tolpi2.pcx" "$game/tolpi3.pcx" "$dir/"
{ printf '0\r\n%.0s' $(seq 10); printf 'Nivalux\r\n%.0s' $(seq 10); printf '1260\r\n'; } >"$dir/vaskaro.dat"  # as the build makes it
# The key script between "cat > keys.txt <<'EOF'" and "EOF", without the code block's indent.
sed -n "/^    cat > keys.txt <<'EOF'\$/,/^    EOF\$/p" "$readme" | sed '1d;$d;s/^    //' >"$scratch/keys.txt"
check "the README has the example" [ -s "$scratch/keys.txt" ]
command=$(grep -m1 '^    cd build/game && VASKARO_HOST=headless' "$readme" | sed 's/^    cd build\/game && //')
check "the README has its command" [ -n "$command" ]
out=$(cd "$dir" && eval "${command/..\/..\/keys.txt/$scratch/keys.txt}" 2>"$scratch/stderr")
status=$?
check "the example quits with status 0 ($status: $(cat "$scratch/stderr"))" [ "$status" -eq 0 ]
check "the example says goodbye" grep -q 'Antakaa palautetta' <<<"$out"
check "the example dumps its frames" [ -n "$(ls "$dir/shots/"*.png 2>/dev/null)" ]
exit $fail
