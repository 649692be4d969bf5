# Shared by the xvfb_*_test.sh scripts: an X server of their own, a game directory, helpers.
# Sourced; expects GAME_SRC (the build's game directory) and WORK (a scratch directory).

set -u
# The settings file and the remembered window of these runs stay in the scratch directory.
export XDG_CONFIG_HOME="$WORK/config" XDG_STATE_HOME="$WORK/state"
XVFB_PID=""
WM_PID=""
GAME_PID=""

cleanup() {
  if [ -n "$GAME_PID" ] && kill -0 "$GAME_PID" 2>/dev/null; then
    kill -KILL "$GAME_PID" 2>/dev/null
    wait "$GAME_PID" 2>/dev/null
  fi
  if [ -n "$WM_PID" ] && kill -0 "$WM_PID" 2>/dev/null; then
    kill "$WM_PID" 2>/dev/null
    wait "$WM_PID" 2>/dev/null
  fi
  if [ -n "$XVFB_PID" ] && kill -0 "$XVFB_PID" 2>/dev/null; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Starts Xvfb (a screen of $1, default 1920x1080x24) on a free display number; exits 0
# (skipped) when none can be started.
start_x() {
  local screen=${1:-1920x1080x24}
  command -v Xvfb >/dev/null || { echo "SKIP: Xvfb is not installed"; exit 0; }
  # Xvfb picks a free display number itself and tells it, so that runs side by side never
  # share a server.
  rm -f "$WORK/display"
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$WORK/display" >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  local i n
  for i in $(seq 1 100); do
    n=$(cat "$WORK/display" 2>/dev/null)
    if [ -n "$n" ] && xdpyinfo -display ":$n" >/dev/null 2>&1; then
      export DISPLAY=":$n"
      return 0
    fi
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  kill "$XVFB_PID" 2>/dev/null
  wait "$XVFB_PID" 2>/dev/null
  XVFB_PID=""
  echo "SKIP: no X server could be started"
  exit 0
}

# A window manager, as a desktop has one (fullscreen is its business).
start_wm() {
  command -v openbox >/dev/null || fail "openbox is not installed (scripts/install-deps installs it)"
  # A window manager that gives up at once (a display that is not ready for it yet, on a
  # busy machine) is started again, three times at most.
  local attempt i
  for attempt in 1 2 3; do
    openbox --sm-disable >>"$WORK/wm.log" 2>&1 &
    WM_PID=$!
    for i in $(seq 1 50); do
      xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && return 0
      kill -0 "$WM_PID" 2>/dev/null || break
      sleep 0.1
    done
    kill "$WM_PID" 2>/dev/null
    wait "$WM_PID" 2>/dev/null
    WM_PID=""
    sleep 0.5
  done
  cat "$WORK/wm.log" >&2
  fail "the window manager did not start"
}

# An X server with a window manager, and $GAME, a fresh game directory, as the current one.
window_game_setup() {
  start_x
  start_wm
  GAME="$WORK/game"
  make_game_dir "$GAME"
  cd "$GAME" || fail "no game directory"
}

# The game directory: the program with its window host, and the build's data files.
make_game_dir() {
  local dir=$1
  mkdir -p "$dir"
  cp "$GAME_SRC/vaskaro" "$GAME_SRC/vaskaro-window.so" "$GAME_SRC/VASKARO.PAL" "$GAME_SRC/tolpi1.PCX" "$GAME_SRC/tolpi2.pcx" \
    "$GAME_SRC/tolpi3.pcx" "$dir/" || fail "the build's game directory is incomplete"
  reset_scores "$dir/vaskaro.dat"
}

reset_scores() {
  : >"$1"
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do printf '0\r\n' >>"$1"; done
  for i in 1 2 3 4 5 6 7 8 9 10; do printf 'Nivalux\r\n' >>"$1"; done
  printf '1260\r\n' >>"$1"
}

# Waits up to $2 seconds for a visible window named Vaskaro; prints its id.
wait_window() {
  local pid=$1 limit=$2 i id
  for i in $(seq 1 $((limit * 10))); do
    id=$(xdotool search --onlyvisible --name '^Vaskaro$' 2>/dev/null | head -n 1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# Waits up to $2 seconds for process $1 to end; sets EXIT_STATUS.
wait_exit() {
  local pid=$1 limit=$2 i
  for i in $(seq 1 $((limit * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      EXIT_STATUS=$?
      return 0
    fi
    sleep 0.1
  done
  return 1
}

window_size() { xwininfo -id "$1" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }
