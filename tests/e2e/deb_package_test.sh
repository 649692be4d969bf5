# The Debian package: built with scripts/make-deb, its files listed and checked, unpacked into
# a fresh directory tree, and the installed launcher run from there: --help, --version and a
# scripted headless game that leaves the user's table in the user's game directory.
source "$(dirname "$0")/headless_common.sh"
src=$(cd "$(dirname "$0")/../.." && pwd)
command -v dpkg-deb >/dev/null && command -v cpack >/dev/null || { echo "SKIP: no dpkg-deb or cpack"; exit 0; }

# Into a folder whose parent is not there yet, as build/deb in a fresh clone.
deb=$(JOBS=4 "$src/scripts/make-deb" "$scratch/clone/build/deb" | tail -n 1) || { echo "FAIL: make-deb"; exit 1; }
echo "package: $deb"
dpkg-deb -c "$deb" | awk '{ print $1, $6 }' | tee "$scratch/files"
list() { awk '{ print $2 }' "$scratch/files"; }
for f in ./usr/games/vaskaro ./usr/games/vaskaro-replay ./usr/lib/games/vaskaro/vaskaro ./usr/lib/games/vaskaro/vaskaro-window.so \
  ./usr/share/games/vaskaro/VASKARO.PAL \
  ./usr/share/games/vaskaro/tolpi1.PCX ./usr/share/games/vaskaro/tolpi2.pcx ./usr/share/games/vaskaro/tolpi3.pcx \
  ./usr/share/applications/vaskaro.desktop ./usr/share/metainfo/org.example.vaskaro.metainfo.xml \
  ./usr/share/man/man6/vaskaro.6.gz ./usr/share/man/man6/vaskaro-replay.6.gz ./usr/share/doc/vaskaro/copyright ./usr/share/doc/vaskaro/changelog.Debian.gz \
  ./usr/share/icons/hicolor/16x16/apps/vaskaro.png ./usr/share/icons/hicolor/256x256/apps/vaskaro.png; do
  check "the package holds $f" grep -qx -- "$f" <(list)
done
check "programs are executable, the rest is not" \
  [ "$(grep -c '^-rwxr-xr-x' "$scratch/files")" -eq 3 ]
check "nothing outside /usr" [ -z "$(list | grep -v '^\./usr/' | grep -v '^\./$')" ]
check "section games" [ "$(dpkg-deb -f "$deb" Section)" = "games" ]
check "depends on SDL2" grep -q libsdl2 <<<"$(dpkg-deb -f "$deb" Depends)"
check "suggests ffmpeg, for vaskaro-replay's videos" [ "$(dpkg-deb -f "$deb" Suggests)" = ffmpeg ]

root="$scratch/root"
dpkg -x "$deb" "$root"
check "the desktop entry names the icon" grep -qx 'Icon=vaskaro' "$root/usr/share/applications/vaskaro.desktop"
if command -v desktop-file-validate >/dev/null; then
  check "the desktop entry validates" desktop-file-validate "$root/usr/share/applications/vaskaro.desktop"
fi
if command -v appstreamcli >/dev/null; then
  check "the metainfo validates" appstreamcli validate --no-net "$root/usr/share/metainfo/org.example.vaskaro.metainfo.xml"
fi
check "the man page is section 6" grep -q '^\.TH VASKARO 6' <(gzip -dc "$root/usr/share/man/man6/vaskaro.6.gz")
check "vaskaro-replay's man page is section 6" grep -q '^\.TH VASKARO-REPLAY 6' <(gzip -dc "$root/usr/share/man/man6/vaskaro-replay.6.gz")
check "the metainfo has the project's address and screenshots" \
  grep -q '<url type="homepage">https://vaskaro.example.org/</url>' "$root/usr/share/metainfo/org.example.vaskaro.metainfo.xml"
shots=$(grep -o 'https://vaskaro.example.org/docs/screens/[^<]*' "$root/usr/share/metainfo/org.example.vaskaro.metainfo.xml")
check "the metainfo has screenshots" [ -n "$shots" ]
for url in $shots; do
  check "the screenshot $url is the project's own docs/${url#*/docs/}" [ -f "$src/docs/${url#*/docs/}" ]
done

home="$scratch/home"
mkdir -p "$home"
run_installed() { env -i PATH=/usr/bin:/bin HOME="$home" "$@"; }
help=$(run_installed VASKARO_SCALE=3 "$root/usr/games/vaskaro" --help)
status=$?
echo "$help"
check "--help: status 0" [ "$status" -eq 0 ]
check "--help: the keys" grep -q 'Shift+M K H P' <<<"$help"
check "--help: a setting with its variable, key and current value" \
  grep -qE '^  VASKARO_SCALE +scale +3 +environment$' <<<"$help"
check "--help: the settings file" grep -qF "$home/.config/vaskaro/vaskaro.conf" <<<"$help"
check "--help: the game directory" grep -qF "$home/.local/share/vaskaro" <<<"$help"
check "--help: the data files" grep -qF "$root/usr/share/games/vaskaro" <<<"$help"
check "--help: the program's switches" grep -q -- '--scale N' <<<"$help"
check "--help starts nothing" [ ! -e "$home/.local/share/vaskaro" ]
check "--version" [ "$(run_installed "$root/usr/games/vaskaro" --version)" = "vaskaro 1.0" ]

printf 'wait 300\nkey Enter\nwait 1000\nkey Up\nwait 500\nkey Esc\nwait 500\nkey Esc\n' >"$scratch/keys"
out=$(run_installed VASKARO_HOST=headless VASKARO_KEYS="$scratch/keys" "$root/usr/games/vaskaro" 2>"$scratch/stderr")
status=$?
check "headless run: status 0" [ "$status" -eq 0 ]
check "headless run: farewell lines" grep -q 'Antakaa palautetta' <<<"$out"
check "headless run: the table in the user's game directory" [ -s "$home/.local/share/vaskaro/vaskaro.dat" ]
check "headless run: the data files copied" cmp -s "$root/usr/share/games/vaskaro/tolpi1.PCX" "$home/.local/share/vaskaro/tolpi1.PCX"
recording=$(ls "$home/.local/share/vaskaro/replays/"*.replay 2>/dev/null | head -n 1)
check "headless run: the session recorded" [ -n "$recording" ]
out=$(cd "$scratch" && "$root/usr/games/vaskaro-replay" "$recording" --check 2>&1)
check "the installed vaskaro-replay finds the data and the recording matches ($out)" grep -q 'replay matched' <<<"$out"

# The second package: the world board, which plays recordings with the game's vaskaro-replay.
board_deb=$(dirname -- "$deb")/vaskaro-board_1.0-1_amd64.deb
if [ -f "$board_deb" ]; then
  dpkg-deb -c "$board_deb" | awk '{ print $1, $6 }' >"$scratch/board-files"
  for f in ./usr/bin/vaskaro-board ./usr/lib/systemd/system/vaskaro-board.service ./usr/share/man/man8/vaskaro-board.8.gz \
    ./usr/lib/systemd/system/vaskaro-board-serve@.service ./usr/lib/systemd/system/vaskaro-board-worker@.service \
    ./usr/share/vaskaro-board/nginx/vaskaro-board.conf \
    ./usr/share/doc/vaskaro-board/copyright ./usr/share/vaskaro-board/web/index.html ./usr/share/vaskaro-board/web/board.js \
    ./usr/share/vaskaro-board/web/replay.js ./usr/share/vaskaro-board/web/vaskaro.wasm; do
    check "the board's package holds $f" grep -qx -- "$f" <(awk '{ print $2 }' "$scratch/board-files")
  done
  check "the board's package depends on the game's" grep -q 'vaskaro (= 1.0-1)' <<<"$(dpkg-deb -f "$board_deb" Depends)"
  dpkg -x "$board_deb" "$root"
  check "the board's man page is section 8" grep -q '^\.TH VASKARO-BOARD 8' <(gzip -dc "$root/usr/share/man/man8/vaskaro-board.8.gz")
  check "the unit runs the installed board" grep -qx 'ExecStart=/usr/bin/vaskaro-board serve --db sqlite:/var/lib/vaskaro-board/board.db --listen 127.0.0.1:8080' \
    "$root/usr/lib/systemd/system/vaskaro-board.service"
  # The unpacked board finds the game's player, data files and page in their installed places.
  "$root/usr/bin/vaskaro-board" --db "sqlite:$scratch/board.db" --listen 127.0.0.1:0 >"$scratch/board.log" 2>&1 &
  board_pid=$!
  for _ in $(seq 100); do grep -q 'listening on' "$scratch/board.log" && break; sleep 0.05; done
  url=$(grep -o 'http://127.0.0.1:[0-9]*/' "$scratch/board.log" | head -n 1)
  check "the installed board serves the installed game page" grep -q "game page $root/usr/share/vaskaro-board/web" "$scratch/board.log"
  out=$(cd "$scratch" && "$root/usr/games/vaskaro-replay" "$recording" --submit "$url" --wait 20)
  check "the installed board verifies the installed game's recording ($out)" grep -q 'verified: no new TOP 10 entry' <<<"$out"
  kill "$board_pid"
  wait "$board_pid"
  check "the board ends on SIGTERM with status 0" [ $? -eq 0 ]
else
  echo "note: no board package (the board's libraries are not installed)"
fi
exit $fail
