#!/usr/bin/env bash
# What each make target installs: on a system with nothing installed (an empty dpkg database),
# `make play` asks apt for the compiler, CMake, SDL2 and libpng and nothing else; `make deb`,
# `make web`, `make board` and `make test` each ask for their own set; the set of the tests holds every
# other one, and CI installs it. Nothing is installed here: the requests are only printed.
source "$(dirname "$0")/headless_common.sh"
src=$(cd "$(dirname "$0")/../.." && pwd)
command -v dpkg-query >/dev/null && command -v make >/dev/null || { echo "SKIP: no dpkg-query or make"; exit 0; }

empty="$scratch/dpkg"
mkdir -p "$empty/info" "$empty/updates"
: >"$empty/status"
sorted() { tr ' ' '\n' | grep -v '^$' | sort; }

# The install-deps command of a make target, run as it would run on a fresh system; prints
# the packages it would ask apt for.
asked() {
  local command
  command=$(make -s -n -C "$src" BUILD="$scratch/build" "$1" | grep 'install-deps' | sed 's|^\./|'"$src"'/|')
  [ "$(wc -l <<<"$command")" -eq 1 ] || { echo "make $1 runs install-deps $(wc -l <<<"$command") times" >&2; return 1; }
  DPKG_ADMINDIR="$empty" bash -c "$command --dry-run" | sed 's/^apt-get install -y --no-install-recommends //' | sorted
}

play=$(asked play)
check "make play asks for the compiler, CMake, SDL2 and libpng only ($(tr '\n' ' ' <<<"$play"))" \
  [ "$play" = "$(sorted <<<"build-essential cmake libpng-dev libsdl2-dev libx11-dev pkg-config")" ]
web=$(asked web-build)
check "make web asks for emscripten and CMake ($(tr '\n' ' ' <<<"$web"))" [ "$web" = "$(sorted <<<"cmake emscripten")" ]
board=$(asked board)
check "make board: what play and web ask for and the board's libraries ($(tr '\n' ' ' <<<"$board"))" \
  [ "$board" = "$(sorted <<<"$play $web libcpp-httplib-dev libsqlite3-dev libpq-dev nlohmann-json3-dev" | uniq)" ]
deb=$(asked deb)
check "make deb: what play and board ask for and the packaging tools ($(tr '\n' ' ' <<<"$deb"))" \
  [ "$deb" = "$(sorted <<<"$board dpkg-dev file")" ]
tests=$(asked test)
for set in play deb web board; do
  check "make test asks for all that make $set does" [ -z "$(comm -23 <(echo "${!set}") <(echo "$tests"))" ]
done
# The servers the board's tests start of their own are the tests' alone.
servers="nftables nginx openssl postgresql"
check "make test asks for the servers the board's tests start ($servers)" [ -z "$(comm -23 <(sorted <<<"$servers") <(echo "$tests"))" ]
check "make board and make deb ask for none of them" [ -z "$(comm -12 <(sorted <<<"$servers") <(sorted <<<"$board $deb"))" ]
check "install-deps lists the same as it asks for" \
  [ "$("$src/scripts/install-deps" --list test | sorted)" = "$tests" ]
check "CI installs the tests' set" grep -qx './scripts/install-deps test' "$src/.ci/run"
printf 'Package: cmake\nStatus: install ok installed\nArchitecture: amd64\nVersion: 3.25.1-1\n\n' >"$empty/status"
check "an installed package is not asked for again" [ "$(asked play)" = "$(grep -vx cmake <<<"$play")" ]
: >"$empty/status"
"$src/scripts/install-deps" --list nonsense >/dev/null 2>&1
check "an unknown set: status 2" [ $? -eq 2 ]

# Every name is one that apt knows (where its package lists are there to ask).
if apt-cache show cmake >/dev/null 2>&1; then
  # shellcheck disable=SC2086
  if ! apt-cache show $tests >/dev/null 2>&1; then
    for p in $tests; do check "apt knows $p" apt-cache show "$p" >/dev/null 2>&1; done
  fi
else
  echo "note: no apt package lists here; the names are not looked up"
fi
exit $fail
