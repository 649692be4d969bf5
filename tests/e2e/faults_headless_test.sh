#!/usr/bin/env bash
# The score file under faults, with the real program on the headless host: two copies saving
# at once, kill -9 during saves, signals, closed output, a file-size limit and a full disk,
# read-only file and folder, linked tables, FIFOs in place of the files, bad key scripts, and
# the terminal at the "/top10" prompt. VASKARO_FAULT_ROUNDS scales the round counts (1: CI).
source "$(dirname "$0")/headless_common.sh"

scale=${VASKARO_FAULT_ROUNDS:-1}
lines() { for l in "$@"; do printf '%s\r\n' "$l"; done; }

# Six entries of 100 and four of -1, so that every score earns a place; checksum 6*'1' +
# 4*'-' + 'A'..'J'.
table0() { lines 100 100 100 100 100 100 -1 -1 -1 -1 Aa Bb Cc Dd Ee Ff Gg Hh Ii Jj $((6 * 49 + 4 * 45 + 695)); }

# Keys of $1 games, each ended on the wall and given the name $2 followed by its number.
games() {
  local i
  for i in $(seq 1 "$1"); do printf 'wait 300\nkey Enter\nwait 20000\ntext %s%d\nkey Enter\n' "$2" "$i"; done
  printf 'wait 500\nkey Esc\n'
}

# A table the program reads: 21 lines ending in CR LF, scores that are numbers, the checksum.
valid_table() {
  [ -s "$1" ] && [ "$(tail -c 1 "$1" | od -An -tx1 | tr -d ' \n')" = 0a ] && LC_ALL=C awk '
    BEGIN { for (i = 1; i < 256; i++) ord[sprintf("%c", i)] = i }
    {
      n++
      if (substr($0, length($0)) != "\r") { bad = 1; exit }
      text = substr($0, 1, length($0) - 1)
      if (n <= 10 && text !~ /^-?[0-9]+$/) { bad = 1; exit }
      if (n <= 20 && text != "") sum += ord[substr(text, 1, 1)]
      if (n == 21) last = text
    }
    END { exit bad || n != 21 || last != sum "" }' "$1"
}

leftovers() { find "$1" -maxdepth 1 -name '.vaskaro.dat.*' | wc -l; }

new_dir() {  # name: a game directory with the data files and table0
  dir="$scratch/$1"
  rm -rf "$dir" && mkdir -p "$dir"
  cp "$game/VASKARO.PAL" "$game/tolpi1.PCX" "$game/tolpi2.pcx" "$game/tolpi3.pcx" "$dir/"
  table0 >"$dir/vaskaro.dat"
}

play() {  # dir, keys file, then the program's arguments; output in $dir/out, status in $status
  local d=$1 keys=$2
  shift 2
  (cd "$d" && VASKARO_HOST=headless VASKARO_KEYS="$keys" "$game/vaskaro" "$@" >"$d/out" 2>"$d/err")
  status=$?
}

# ---- Two copies saving at once: both copies' entries, always a whole table ------------------
games 2 A >"$scratch/keysA"
games 2 B >"$scratch/keysB"
two_copies() {  # round: two copies play in one directory at once; prints the faults found
  local d="$scratch/two-$(($1 % 4))" sa sb
  rm -rf "$d" && mkdir -p "$d" && table0 >"$d/vaskaro.dat"
  cp "$game/VASKARO.PAL" "$game/tolpi1.PCX" "$game/tolpi2.pcx" "$game/tolpi3.pcx" "$d/"
  (cd "$d" && VASKARO_HOST=headless VASKARO_KEYS="$scratch/keysA" "$game/vaskaro" >/dev/null 2>&1) &
  (cd "$d" && VASKARO_HOST=headless VASKARO_KEYS="$scratch/keysB" "$game/vaskaro" >/dev/null 2>&1)
  sb=$?
  wait $!
  sa=$?
  if [ $sa -ne 0 ] || [ $sb -ne 0 ] || ! valid_table "$d/vaskaro.dat" || [ "$(leftovers "$d")" -ne 0 ] ||
    [ "$(grep -cE $'^(A1|A2|B1|B2)\r$' "$d/vaskaro.dat")" -ne 4 ]; then
    echo "two copies, round $1: status $sa $sb"
    od -c "$d/vaskaro.dat" | head -12
  fi
}
rounds=$((200 * scale))
: >"$scratch/two.log"
for r in $(seq 1 4 "$rounds"); do  # four directories at a time
  for k in 0 1 2 3; do two_copies $((r + k)) >>"$scratch/two.log" & done
  wait
done
bad=$(grep -c '^two copies' "$scratch/two.log")
head -20 "$scratch/two.log"
echo "two copies: $rounds rounds, $bad bad"
check "two copies: every round keeps all four entries in a whole table" [ "$bad" -eq 0 ]

# ---- kill -9 at random moments of a run that saves six times --------------------------------
games 5 K >"$scratch/keysK"
printf 'key Esc\n' >"$scratch/keysEsc"
rounds=$((100 * scale))
bad=0
left=0
for r in $(seq 1 "$rounds"); do
  new_dir kill
  (cd "$dir" && exec env VASKARO_HOST=headless VASKARO_KEYS="$scratch/keysK" "$game/vaskaro" >/dev/null 2>&1) &
  pid=$!
  sleep "0.0$((RANDOM % 90 + 10))"
  kill -KILL $pid 2>/dev/null
  wait $pid 2>/dev/null
  valid_table "$dir/vaskaro.dat" || { bad=$((bad + 1)); od -c "$dir/vaskaro.dat" | head -5; }
  if [ "$(leftovers "$dir")" -ne 0 ]; then
    left=$((left + 1))
    play "$dir" "$scratch/keysEsc"  # the next save's lock holder clears what the killed one left
    { [ $status -eq 0 ] && [ "$(leftovers "$dir")" -eq 0 ] && valid_table "$dir/vaskaro.dat"; } || bad=$((bad + 1))
  fi
done
echo "kill -9: $rounds rounds, $left killed while writing a new file, $bad bad"
check "kill -9: always a whole table, and nothing left after the next save" [ $bad -eq 0 ]

# ---- A second signal waits for the safe end ---------------------------------------------------
games 40 S >"$scratch/keysS"
bad=0
rounds=0
for pair in "INT INT" "HUP TERM" "TERM INT" "HUP HUP"; do
  for r in $(seq 1 $((3 * scale))); do
    rounds=$((rounds + 1))
    new_dir signal
    (cd "$dir" && exec env VASKARO_HOST=headless VASKARO_KEYS="$scratch/keysS" "$game/vaskaro" >"$dir/out" 2>&1) &
    pid=$!
    sleep "0.$((RANDOM % 3 + 1))"
    # shellcheck disable=SC2086
    set -- $pair
    kill -"$1" $pid 2>/dev/null
    kill -"$2" $pid 2>/dev/null
    wait $pid
    st=$?
    if [ $st -ne 0 ] || ! valid_table "$dir/vaskaro.dat" || ! grep -q 'Antakaa palautetta' "$dir/out"; then
      bad=$((bad + 1))
      echo "signals $pair: status $st"
    fi
  done
done
echo "second signal: $rounds rounds, $bad bad"
check "second signal: status 0, farewell lines, a whole table" [ $bad -eq 0 ]

# ---- Closed output: the entries are saved -----------------------------------------------------
games 2 P >"$scratch/keysP"
new_dir pipe
(cd "$dir" && VASKARO_HOST=headless VASKARO_KEYS="$scratch/keysP" "$game/vaskaro" 2>/dev/null | head -c 5 >/dev/null;
  exit "${PIPESTATUS[0]}")
check "closed pipe: status 0" [ $? -eq 0 ]
check "closed pipe: both entries saved" [ "$(grep -cE $'^P[12]\r$' "$dir/vaskaro.dat")" -eq 2 ]
new_dir closed
(cd "$dir" && VASKARO_HOST=headless VASKARO_KEYS="$scratch/keysP" "$game/vaskaro" >&- 2>&-)
check "closed standard output: status 0" [ $? -eq 0 ]
check "closed standard output: a whole table with both entries" \
  valid_table "$dir/vaskaro.dat" && [ "$(grep -cE $'^P[12]\r$' "$dir/vaskaro.dat")" -eq 2 ]

# ---- Saves that cannot be made keep the old table and leave nothing ---------------------------
refused() {  # label, expected status; the game in $dir has been played
  check "$1: status $status, expected $2" [ "$status" -eq "$2" ]
  check "$1: the old table kept" cmp -s "$dir/vaskaro.dat" <(table0)
  check "$1: nothing left beside it" [ "$(leftovers "$dir")" -eq 0 ]
  check "$1: the report names the file" grep -q 'File: vaskaro.dat' "$dir/out"
}
new_dir size-limit
# (the report goes through a pipe: the limit would stop it going into a file)
(ulimit -f 0 && cd "$dir" && VASKARO_HOST=headless VASKARO_KEYS="$scratch/keysP" "$game/vaskaro" 2>&1) | cat >"$dir/out"
status=${PIPESTATUS[0]}
refused "file-size limit" 101

new_dir readonly-file
chmod 444 "$dir/vaskaro.dat"
play "$dir" "$scratch/keysP"
refused "read-only file" 5
check "read-only file: still mode 444" [ "$(stat -c %a "$dir/vaskaro.dat")" = 444 ]

new_dir readonly-folder
chmod 555 "$dir"
as_user=()
[ "$(id -u)" -eq 0 ] && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
(cd "$dir" && VASKARO_HOST=headless VASKARO_KEYS="$scratch/keysP" "${as_user[@]}" "$game/vaskaro" >"$scratch/ro.out" 2>&1)
status=$?
chmod 755 "$dir"
mv "$scratch/ro.out" "$dir/out"
refused "read-only folder" 5

# A full disk: a small file system of its own, where one is allowed.
if unshare --map-root-user --mount true 2>/dev/null; then
  new_dir full
  unshare --map-root-user --mount bash -c '
    cd "$1" && mkdir disk && mount -t tmpfs -o size=256k tmpfs disk || exit 99
    cp VASKARO.PAL tolpi1.PCX tolpi2.pcx tolpi3.pcx vaskaro.dat disk/ && cd disk
    dd if=/dev/zero of=filler bs=4k 2>/dev/null
    VASKARO_HOST=headless VASKARO_KEYS="$2" "$3" >../out 2>&1
    status=$?
    cp vaskaro.dat ../vaskaro.dat; ls -a >../listing
    exit $status' full "$dir" "$scratch/keysP" "$game/vaskaro"
  status=$?
  refused "full disk" 101
  check "full disk: nothing left in the full folder" [ "$(grep -c '^\.vaskaro' "$dir/listing")" -eq 0 ]
else
  echo "note: no file system of its own can be mounted here; the full disk case is left out"
fi

# ---- Linked tables ------------------------------------------------------------------------------
new_dir symlink
mkdir "$dir/tables" && mv "$dir/vaskaro.dat" "$dir/tables/real.dat"
ln -s tables/real.dat "$dir/vaskaro.dat"
play "$dir" "$scratch/keysP"
check "symlink: status 0" [ $status -eq 0 ]
check "symlink: still a link" [ -L "$dir/vaskaro.dat" ]
check "symlink: the target holds the entries" [ "$(grep -cE $'^P[12]\r$' "$dir/tables/real.dat")" -eq 2 ]

new_dir hardlink
ln "$dir/vaskaro.dat" "$dir/other.dat"
play "$dir" "$scratch/keysP"
check "hard link: status 0" [ $status -eq 0 ]
check "hard link: one file with two names" [ "$(stat -c '%h %i' "$dir/vaskaro.dat")" = "$(stat -c '%h %i' "$dir/other.dat")" ]
check "hard link: both names hold the entries" [ "$(grep -cE $'^P[12]\r$' "$dir/other.dat")" -eq 2 ]

# A table of another owner, in a folder this user may write: rewritten in place, the owner kept.
if [ "$(id -u)" -eq 0 ]; then
  new_dir owner
  chmod 777 "$dir" && chmod 666 "$dir/vaskaro.dat"
  (cd "$dir" && VASKARO_HOST=headless VASKARO_KEYS="$scratch/keysP" setpriv --reuid=65534 --regid=65534 \
    --clear-groups "$game/vaskaro" >"$dir/out" 2>&1)
  check "other owner: status 0" [ $? -eq 0 ]
  check "other owner: still owned by root, mode 666" [ "$(stat -c '%u %a' "$dir/vaskaro.dat")" = "0 666" ]
  check "other owner: the entries saved" [ "$(grep -cE $'^P[12]\r$' "$dir/vaskaro.dat")" -eq 2 ]
fi

# ---- FIFOs in place of the files: refused at once as files that cannot be opened ---------------
for f in vaskaro.dat VASKARO.PAL tolpi1.PCX tolpi2.pcx tolpi3.pcx; do
  new_dir "fifo-$f"
  rm "$dir/$f" && mkfifo "$dir/$f"
  (cd "$dir" && VASKARO_HOST=headless VASKARO_KEYS="$scratch/keysP" timeout 10 "$game/vaskaro" >"$dir/out" 2>&1)
  status=$?
  check "FIFO $f: status 5 (not a hang)" [ $status -eq 5 ]
  check "FIFO $f: named in the report" grep -q "$f" "$dir/out"
done

# ---- A score line that is not a number is named ----------------------------------------------
new_dir bad-line
table0 | sed '4s/.*/x4\r/' >"$dir/vaskaro.dat"
cp "$dir/vaskaro.dat" "$dir/before"
play "$dir" "$scratch/keysP"
check "bad score line: status 0" [ $status -eq 0 ]
check "bad score line: named under the loading line" \
  [ "$(sed -n 3p "$dir/out")" = "Vaskaro.dat -filen rivi 4 ei ole luku !" ]
check "bad score line: file untouched" cmp -s "$dir/vaskaro.dat" "$dir/before"

# ---- Bad key scripts: status 2 and the line ---------------------------------------------------
new_dir keys
while IFS='|' read -r script says; do
  printf '%b' "$script" >"$dir/bad.keys"
  play "$dir" "$dir/bad.keys"
  check "key script '$script': status 2" [ $status -eq 2 ]
  check "key script '$script': says '$says'" grep -q -- "$says" "$dir/err"
done <<'EOF'
key F99999999999|line 1: unknown key
wait 10\nkey F11|line 2: unknown key
wait 99999999999|line 1: the waits come to more than 2592000000 ms (30 days)
key Enter\n\nbogus|line 3: expected wait, key or text
EOF
(cd "$dir" && VASKARO_HOST=headless VASKARO_KEYS=/dev/zero "$game/vaskaro" >/dev/null 2>"$dir/err")
check "key script /dev/zero: status 2" [ $? -eq 2 ]
check "key script /dev/zero: refused as no file" grep -q "cannot read the key script '/dev/zero': it is not a file" "$dir/err"
(cd "$dir" && yes 'wait 1' | VASKARO_HOST=headless VASKARO_KEYS=/dev/stdin "$game/vaskaro" >/dev/null 2>"$dir/err")
check "key script from an endless pipe: status 2" [ $? -eq 2 ]
check "key script from an endless pipe: refused as too large" grep -q 'line [0-9]*: the script is larger than 4 MiB' "$dir/err"

# ---- The terminal at the "/top10" prompt is put back on every signal ---------------------------
if command -v script >/dev/null; then
  new_dir prompt
  # The safe-end signals end the prompt with status 0; SIGPIPE is ignored (SIGTERM ends it
  # then); the others end the program by the signal.
  for case in INT:0 TERM:0 HUP:0 PIPE:0 QUIT:131 USR1:138 ALRM:142; do
    sig=${case%:*}
    script -qec "cd '$dir' && before=\$(stty -g) && { VASKARO_HOST=sdl '$game/vaskaro' /top10 </dev/tty & pid=\$!;
      sleep 0.3; kill -$sig \$pid; sleep 0.1; kill -TERM \$pid 2>/dev/null; wait \$pid;
      echo \"status \$?\"; [ \"\$(stty -g)\" = \"\$before\" ] && echo restored; }" /dev/null >"$dir/tty.out" 2>&1
    check "prompt, SIG$sig: status ${case#*:}" grep -q "status ${case#*:}" "$dir/tty.out"
    check "prompt, SIG$sig: terminal put back" grep -q restored "$dir/tty.out"
    check "prompt, SIG$sig: table untouched" cmp -s "$dir/vaskaro.dat" <(table0)
  done
else
  echo "note: no 'script' command; the terminal cases are left out"
fi

exit $fail
