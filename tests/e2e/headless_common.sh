# Shared by the headless end-to-end scripts, sourced with the script's arguments: $1 the build's
# game directory, $2 a scratch directory (made empty). check() records a failure and goes on;
# a script ends with `exit $fail`.
set -u
game="$1"
scratch="$2"
fail=0
rm -rf "$scratch" && mkdir -p "$scratch"

check() {  # description, then a command that must succeed
  local what="$1"; shift
  if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}
