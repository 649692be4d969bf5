#!/usr/bin/env bash
# The board's systemd units as systemd reads them (systemd-analyze verify): every directive
# known and valid, the program they run there, the instances of the templates. Their command
# lines are run by the board's tests of many machines (tests/board/server/cluster_e2e.cpp).
source "$(dirname "$0")/headless_common.sh"
src=$(cd "$(dirname "$0")/../.." && pwd)
board="$game/../board/vaskaro-board"
[ -x "$board" ] || { echo "SKIP: the board is not built"; exit 0; }
command -v systemd-analyze >/dev/null || { echo "SKIP: no systemd-analyze here"; exit 0; }

units="$scratch/units"
mkdir -p "$units"
for unit in vaskaro-board.service vaskaro-board-serve@.service vaskaro-board-worker@.service; do
  sed "s|/usr/bin/vaskaro-board|$board|" "$src/packaging/$unit" >"$units/$unit"
done
for instance in vaskaro-board.service vaskaro-board-serve@8081.service vaskaro-board-worker@1.service; do
  out=$(systemd-analyze verify --man=no "$units/$instance" 2>&1)
  check "systemd takes $instance as it is ($out)" [ -z "$out" ]
done
# A fault put in by hand is seen: a directive systemd does not know.
sed -i 's/^KillMode=mixed/KillMode=gently/' "$units/vaskaro-board-worker@.service"
out=$(systemd-analyze verify --man=no "$units/vaskaro-board-worker@1.service" 2>&1)
check "a unit systemd would not take is seen ($out)" grep -q 'kill mode' <<<"$out"
exit $fail
