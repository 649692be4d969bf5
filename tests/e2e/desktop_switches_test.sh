#!/usr/bin/env bash
# The desktop program's own switches, without a display: --help prints the switches, the keys
# and every setting with its value and where it came from (the command line over the
# environment over the settings file), and ends with status 0 before any window or file;
# --version; a switch without a usable value ends with status 2. Every warning starts with
# "vaskaro:", and a settings file that is not a regular file (a directory, a FIFO, a link to
# /dev/zero, too large, unreadable) is one warning naming it, never a hang or a crash.
source "$(dirname "$0")/headless_common.sh"

export XDG_CONFIG_HOME="$scratch/config" XDG_STATE_HOME="$scratch/state"
unset DISPLAY WAYLAND_DISPLAY VASKARO_HOST
for v in $(env | grep -o '^VASKARO_[A-Z_]*'); do unset "$v"; done
dir="$scratch/game"
mkdir -p "$dir"
cp "$game/vaskaro" "$game/vaskaro-window.so" "$dir/"  # the program and its window host
cd "$dir" || exit 1
conf="$XDG_CONFIG_HOME/vaskaro/vaskaro.conf"

help() {  # environment assignments, then "--" and arguments; sets out, err and status
  local vars=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do vars+=("$1"); shift; done
  shift
  out=$(env ${vars[@]+"${vars[@]}"} timeout 10 ./vaskaro "$@" 2>"$scratch/err")
  status=$?
  err=$(cat "$scratch/err")
}
row() { grep -qE "^  $1 +$2 +$3 +$4\$" <<<"$out"; }  # variable, key, value, from

help -- --help
check "--help: status 0 ($status)" [ "$status" -eq 0 ]
check "--help: the switches" grep -q -- '--scale N' <<<"$out"
check "--help: the keys" grep -q 'Shift+M K H P' <<<"$out"
check "--help: the settings with their defaults" row VASKARO_SCALE scale auto default
check "--help: the settings file" grep -qF "$conf" <<<"$out"
check "--help: nothing on standard error ($err)" [ -z "$err" ]
check "--help: no settings file made" [ ! -e "$scratch/config" ]
check "--help: nothing made in the game directory" [ "$(ls -A | tr '\n' ' ')" = "vaskaro vaskaro-window.so " ]

mkdir -p "$(dirname "$conf")"
printf 'scale = 4  # a comment after the value\nfullscreen = yes\nvsync = off\n' >"$conf"
help VASKARO_SCALE=3 VASKARO_VSYNC=on -- --window --help --scale 2
check "the command line first" row VASKARO_SCALE scale 2 "command line"
check "--window" row VASKARO_FULLSCREEN fullscreen 0 "command line"
check "the environment next (on)" row VASKARO_VSYNC vsync 1 environment
help VASKARO_SCALE=3 -- -h
check "-h, the environment over the file" row VASKARO_SCALE scale 3 environment
check "the settings file, with a comment and yes" row VASKARO_FULLSCREEN fullscreen 1 "settings file"
check "the settings file: off" row VASKARO_VSYNC vsync 0 "settings file"
check "a good settings file: no warning ($err)" [ -z "$err" ]

help -- --version
check "--version: status 0" [ "$status" -eq 0 ]
check "--version: the version ($out)" [ "$out" = "vaskaro 1.0" ]
for args in "--scale 0" "--scale" "--scale=x" "--fullscreen=1" "--help --scale 17"; do
  # shellcheck disable=SC2086
  help -- $args
  check "'$args': status 2 ($status)" [ "$status" -eq 2 ]
  check "'$args': said why ($err)" grep -q "^vaskaro: --" <<<"$err"
  check "'$args': no help" [ -z "$out" ]
done

printf 'scale = 99\nsize = 2\njust words\nvsync = 0#1\n' >"$conf"
help -- --help
check "bad lines: status 0" [ "$status" -eq 0 ]
check "bad lines: one warning each, naming the file and the line ($err)" \
  [ "$(grep -c "^vaskaro: $conf line [1-4]: " <<<"$err")" -eq 4 ]
check "bad lines: nothing else on standard error" [ "$(wc -l <<<"$err")" -eq 4 ]

# A word like a switch that is none goes to the game, with a warning (the game then finds no
# table here, which is its own business).
help -- --fulscreen /top10 </dev/null
check "an unknown switch: a warning ($err)" \
  grep -qx 'vaskaro: --fulscreen is not an option (vaskaro --help lists them); it goes to the game as it is' <<<"$err"
check "an unknown switch: the game was given it" grep -q 'Loading hiscrores' <<<"$out"

# Not a settings file: one warning naming it, the defaults, and no hang.
rm -f "$conf"
mkdir "$conf.dir"
mkfifo "$conf.fifo"
ln -s /dev/zero "$conf.zero"
head -c 70000 /dev/zero | tr '\0' '#' >"$conf.large"
printf 'scale = 2\n' >"$conf.locked"
chmod 0 "$conf.locked"
for kind in dir fifo zero large locked; do
  [ "$kind" = locked ] && [ "$(id -u)" -eq 0 ] && continue  # root reads it all the same
  ln -sfn "$conf.$kind" "$conf"
  help -- --help
  check "$kind: status 0 within 10 s ($status)" [ "$status" -eq 0 ]
  check "$kind: one warning naming the file ($err)" [ "$(grep -c "^vaskaro: $conf[ :]" <<<"$err")" -eq 1 ]
  check "$kind: nothing else on standard error" [ "$(wc -l <<<"$err")" -eq 1 ]
  check "$kind: the defaults" row VASKARO_SCALE scale auto default
  check "$kind: left as it was" [ "$(readlink "$conf")" = "$conf.$kind" ]
done
exit $fail
