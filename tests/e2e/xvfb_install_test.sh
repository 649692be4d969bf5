# The installed layout: `cmake --install` into a temporary prefix, then the installed command
# with a temporary XDG data directory: the per-user game directory is made with the data
# files and a reset table, the table survives later starts, and the game runs in a window.
GAME_SRC=$1
WORK=$2
rm -rf "$WORK"
mkdir -p "$WORK"
source "$(dirname "$0")/xvfb_common.sh"

BUILD=$(dirname -- "$GAME_SRC")
PREFIX="$WORK/pre fix"
cmake --install "$BUILD" --prefix "$PREFIX" >"$WORK/install.log" || { cat "$WORK/install.log"; fail "cmake --install"; }

for f in bin/vaskaro libexec/vaskaro/vaskaro; do
  [ -x "$PREFIX/$f" ] || fail "$f is not installed as a program"
done
grep -q '^Exec=vaskaro$' "$PREFIX/share/applications/vaskaro.desktop" || fail "desktop entry"
sed -n '/^\[Desktop Action top10\]/,$p' "$PREFIX/share/applications/vaskaro.desktop" | grep -qx 'Exec=vaskaro /top10' ||
  fail "desktop entry: no action that clears the TOP 10"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$PREFIX/share/applications/vaskaro.desktop" || fail "desktop entry does not validate"
fi
for f in share/man/man6/vaskaro.6.gz share/man/man6/vaskaro-replay.6.gz share/metainfo/org.example.vaskaro.metainfo.xml; do
  [ -f "$PREFIX/$f" ] || fail "$f is not installed"
done
# The data where the package has it, never in share/vaskaro: with a prefix of ~/.local that
# is the user's own game directory.
DATA="$PREFIX/share/games/vaskaro"
[ ! -e "$PREFIX/share/vaskaro" ] || fail "something is installed in share/vaskaro"
if [ -f "$GAME_SRC/VASKARO.PAL" ]; then
  for f in VASKARO.PAL tolpi1.PCX tolpi2.pcx tolpi3.pcx; do
    cmp -s "$GAME_SRC/$f" "$DATA/$f" || fail "data file $f is not installed"
  done
else
  echo "note: the build has no data files yet; stand-ins go into the installed data directory"
  make_game_dir "$WORK/standins"
  mkdir -p "$DATA"
  cp "$WORK/standins/VASKARO.PAL" "$WORK/standins/"tolpi* "$DATA/"
fi

# The prefix as the user's ~/.local: the game directory is share/vaskaro in it, and removing
# that removes only the user's things.
find "$PREFIX" -type f | sort >"$WORK/installed.txt"
printf 'wait 300\nkey Esc\n' >"$WORK/quit.keys"
XDG_DATA_HOME="$PREFIX/share" VASKARO_HOST=headless VASKARO_KEYS="$WORK/quit.keys" "$PREFIX/bin/vaskaro" \
  >"$WORK/local.out" 2>&1 || { cat "$WORK/local.out"; fail "a game directory in the prefix"; }
[ -f "$PREFIX/share/vaskaro/vaskaro.dat" ] || fail "no table in PREFIX/share/vaskaro"
rm -rf "$PREFIX/share/vaskaro"
find "$PREFIX" -type f | sort | cmp -s - "$WORK/installed.txt" || fail "removing the game directory removed installed files"

reset_scores "$WORK/reset.dat"
# A data directory whose name holds blanks and shell syntax: it only chooses the directory.
XDG='x d g/$(touch injected);`touch injected2`'
export XDG_DATA_HOME="$WORK/$XDG"
USERDIR="$XDG_DATA_HOME/vaskaro"
cd "$WORK" || fail "cd"

# First start, through a symbolic link, with "/top10" and no keyboard input: the directory is
# made, the prompt comes, the input ends with status 125 and the table is left as made.
ln -s "$PREFIX/bin/vaskaro" "$WORK/link"
"$WORK/link" /top10 </dev/null >first.out 2>first.err
status=$?
[ "$status" -eq 125 ] || { cat first.out first.err; fail "status $status at the ended input, expected 125"; }
grep -q "haluat nollata TOP 10-listan" first.out || fail "no reset prompt"
grep -q "ä" first.out || fail "the prompt is not UTF-8"
cmp -s "$USERDIR/vaskaro.dat" "$WORK/reset.dat" || { od -c "$USERDIR/vaskaro.dat"; fail "fresh table"; }
for f in VASKARO.PAL tolpi1.PCX tolpi2.pcx tolpi3.pcx; do
  cmp -s "$DATA/$f" "$USERDIR/$f" || fail "$f not copied to the game directory"
done
[ ! -e injected ] && [ ! -e injected2 ] && [ ! -e "$USERDIR/injected" ] || fail "a name from the environment ran a command"

# The table belongs to the user: a later start keeps it.
{
  for s in 9 8 7 6 5 4 3 2 1 0; do printf '%s\r\n' "$s"; done
  for i in 1 2 3 4 5 6 7 8 9 10; do printf 'Kalle\r\n'; done
  printf '%s\r\n' $((57 + 56 + 55 + 54 + 53 + 52 + 51 + 50 + 49 + 48 + 750))
} >"$USERDIR/vaskaro.dat"
cp "$USERDIR/vaskaro.dat" kept.dat

start_x
"$PREFIX/bin/vaskaro" </dev/null >run.out 2>run.err &
GAME_PID=$!
WIN=$(wait_window "$GAME_PID" 15) || { cat run.out run.err; fail "no window from the installed command"; }
sleep 1
xdotool windowfocus --sync "$WIN" 2>/dev/null || true
xdotool key Escape
wait_exit "$GAME_PID" 20 || fail "the installed game did not end after Esc"
GAME_PID=""
[ "$EXIT_STATUS" -eq 0 ] || { cat run.err; fail "exit status $EXIT_STATUS"; }
cmp -s "$USERDIR/vaskaro.dat" kept.dat || { od -c "$USERDIR/vaskaro.dat"; fail "the user's table was not kept"; }
echo "PASS"
