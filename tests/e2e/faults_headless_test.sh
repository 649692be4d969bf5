#!/usr/bin/env bash
# The score file under faults, with the real program on the headless host: two copies saving
# at once, kill -9 during saves, signals, closed output, a file-size limit and a full disk,
# read-only file and folder, linked tables, FIFOs in place of the files, bad key scripts, and
# the terminal at the "/top10" prompt. VASKARO_FAULT_ROUNDS scales the round counts (1: CI).
source "$(dirname "$0")/headless_common.sh"

scale=${VASKARO_FAULT_ROUNDS:-1}
# The key scripts are timed for the machine that charges only its bus cycles.
export VASKARO_PC=unlimited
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

# A process that has not ended (one that has ended stays a zombie until it is waited for).
running() { case "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null)" in "" | Z*) return 1 ;; esac; }

leftovers() { find "$1" -maxdepth 1 -name '.vaskaro.dat.*' | wc -l; }

new_dir() {  # name [base]: a game directory with the data files and table0, in $scratch or base
  dir="${2:-$scratch}/$1"
  rm -rf "$dir" && mkdir -p "$dir"
  cp "$game/VASKARO.PAL" "$game/tolpi1.PCX" "$game/tolpi2.pcx" "$game/tolpi3.pcx" "$dir/"
  table0 >"$dir/vaskaro.dat"
}

# Root runs the cases of another user as user 65534, from a copy of the program, its data and
# the keys in a folder of its own that user can reach: the build tree may be where no other
# user can go (a clone under a 0700 folder). $other stays empty when that cannot be had.
nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
other=""
if [ "$(id -u)" -eq 0 ]; then
  other=$(mktemp -d "${TMPDIR:-/tmp}/vaskaro-faults.XXXXXX")
  trap 'rm -rf "$other"' EXIT
  chmod 755 "$other"
  cp "$game/vaskaro" "$game/VASKARO.PAL" "$game/tolpi1.PCX" "$game/tolpi2.pcx" "$game/tolpi3.pcx" "$other/"
  : >"$other/none.keys"
  # The program runs as that user: it waits at the prompt until the empty key script ends it.
  (cd "$other" && "${nobody[@]}" env VASKARO_HOST=headless VASKARO_KEYS="$other/none.keys" ./vaskaro /top10 \
    >"$other/probe.out" 2>&1)
  if [ $? -ne 125 ]; then
    echo "SKIP (the cases of another user): user 65534 cannot run the program from $other:"
    cat "$other/probe.out"
    other=""
  fi
fi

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
# A second or so of real time, which only the games' frames take (waits cost the host
# nothing): the signals find the program running.
games 4000 S >"$scratch/keysS"
bad=0
rounds=0
missed=0
for pair in "INT INT" "HUP TERM" "TERM INT" "HUP HUP" "QUIT USR1" "ALRM USR2"; do
  for r in $(seq 1 $((3 * scale))); do
    rounds=$((rounds + 1))
    new_dir signal
    (cd "$dir" && exec env VASKARO_HOST=headless VASKARO_KEYS="$scratch/keysS" "$game/vaskaro" >"$dir/out" 2>&1) &
    pid=$!
    sleep "0.$((RANDOM % 3 + 1))"
    # shellcheck disable=SC2086
    set -- $pair
    running $pid || missed=$((missed + 1))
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
echo "second signal: $rounds rounds, $bad bad, $missed ended before the signals"
check "second signal: status 0, farewell lines, a whole table" [ $bad -eq 0 ]
check "second signal: the program still running when signalled" [ $missed -eq 0 ]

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
check "closed standard output: a whole table" valid_table "$dir/vaskaro.dat"
check "closed standard output: both entries" [ "$(grep -cE $'^P[12]\r$' "$dir/vaskaro.dat")" -eq 2 ]

# ---- The save's system calls, seen through a library preloaded into the program --------------
calls=${VASKARO_SAVE_CALLS:-}
if [ -f "$calls" ]; then
  traced() {  # keys: a run in $dir whose fsyncs and renames go to $dir/calls.log
    rm -f "$dir/calls.log"
    (cd "$dir" && LD_PRELOAD="$calls" VASKARO_CALL_LOG="$dir/calls.log" VASKARO_HOST=headless VASKARO_KEYS="$1" \
      "$game/vaskaro" >"$dir/out" 2>&1)
    status=$?
  }
  new_dir calls
  traced "$scratch/keysP"  # three saves: two entries and the end
  # Each rename onto the table: its new file flushed before it, the folder after it (before the
  # next one), so that a power cut leaves the old table or the new one, whole.
  order=$(awk -v table="$dir/vaskaro.dat" -v dir="$dir" '
    $1 == "fsync" { synced[$2] = 1; if ($2 == dir) open = 0 }
    $1 == "rename" && $3 == table { saves++; if (open || !($2 in synced)) bad++; open = 1 }
    END { printf "%d saves, %d unflushed", saves, bad + open }' "$dir/calls.log")
  check "save calls: $order" [ "$order" = "3 saves, 0 unflushed" ]
  # Each new file has a name of its own, so a link planted at the name of an earlier one is not
  # followed: its target stays, and the table stays a file.
  check "save calls: three names for three new files" \
    [ "$(awk '$1 == "rename" { print $2 }' "$dir/calls.log" | sort -u | wc -l)" -eq 3 ]
  planted=$(awk '$1 == "rename" { print $2; exit }' "$dir/calls.log")
  table0 >"$dir/vaskaro.dat"
  echo victim >"$dir/victim"
  ln -s victim "$planted"
  traced "$scratch/keysP"
  check "planted link: status 0" [ $status -eq 0 ]
  check "planted link: its target untouched" [ "$(cat "$dir/victim")" = victim ]
  check "planted link: the table not a link" [ ! -L "$dir/vaskaro.dat" ]
  check "planted link: the entries saved" [ "$(grep -cE $'^P[12]\r$' "$dir/vaskaro.dat")" -eq 2 ]
else
  echo "note: no VASKARO_SAVE_CALLS library; the save's system calls are not looked at"
fi

# ---- A table another program keeps locked: the entries kept beside it, merged by the next start -
games 1 L >"$scratch/keysL"
hold_lock() {  # on $dir/vaskaro.dat until $dir/release appears, as a copy frozen in its save would
  rm -f "$dir/release" "$dir/held"
  (exec 9<"$dir/vaskaro.dat" && flock 9 && touch "$dir/held" && while [ ! -e "$dir/release" ]; do sleep 0.05; done) &
  holder=$!
  while [ ! -e "$dir/held" ]; do sleep 0.01; done
}
release_lock() { touch "$dir/release"; wait $holder; }
next_start() {  # label: the next start merges the entry L1 once and leaves no file beside the table
  play "$dir" "$scratch/keysEsc"
  check "$1, next start: status 0" [ $status -eq 0 ]
  check "$1, next start: the entry merged once" [ "$(grep -c $'^L1\r$' "$dir/vaskaro.dat")" -eq 1 ]
  check "$1, next start: a whole table" valid_table "$dir/vaskaro.dat"
  check "$1, next start: the kept file gone" [ -z "$(ls "$dir" | grep unsaved)" ]
}

new_dir locked
hold_lock
play "$dir" "$scratch/keysL"
release_lock
check "locked: status 0" [ $status -eq 0 ]
check "locked: the table untouched" cmp -s "$dir/vaskaro.dat" <(table0)
check "locked: the entry in the file beside it" grep -q $'^L1\r$' "$dir/vaskaro.dat.unsaved.1"
check "locked: that file named in the last line" \
  [ "$(tail -n 1 "$dir/out")" = "Vaskaro.dat on lukittu: uudet tulokset ovat tiedostossa vaskaro.dat.unsaved.1." ]
next_start locked

# Left damaged by another program while this copy waits for the lock at the name entry: not
# written over, the entry kept beside it.
new_dir damaged
hold_lock
(cd "$dir" && exec env VASKARO_HOST=headless VASKARO_KEYS="$scratch/keysL" "$game/vaskaro" >"$dir/out" 2>&1) &
pid=$!
for i in $(seq 1 100); do  # until the save opens the table to lock it
  ls -l "/proc/$pid/fd" 2>/dev/null | grep -q "$dir/vaskaro.dat\$" && break
  sleep 0.05
done
table0 | sed $'3s/.*/x\r/' >"$dir/vaskaro.dat"
cp "$dir/vaskaro.dat" "$dir/before"
release_lock
wait $pid
check "damaged: status 0" [ $? -eq 0 ]
check "damaged: not written over" cmp -s "$dir/vaskaro.dat" "$dir/before"
check "damaged: the entry in the file beside it" grep -q $'^L1\r$' "$dir/vaskaro.dat.unsaved.1"
check "damaged: named in the last line" \
  [ "$(tail -n 1 "$dir/out")" = "Vaskaro.dat ei kelpaa: uudet tulokset ovat tiedostossa vaskaro.dat.unsaved.1." ]
table0 >"$dir/vaskaro.dat"  # mended
next_start damaged
# A file of kept entries that is not whole is put aside and named, never merged or removed.
printf 'VASKARO UNSAVED 1\r\n1\r\n65\r\nOona\r\n9\r\n' >"$dir/vaskaro.dat.unsaved.1"
cp "$dir/vaskaro.dat.unsaved.1" "$dir/kept"
cp "$dir/vaskaro.dat" "$dir/before"
play "$dir" "$scratch/keysEsc"
check "damaged kept file: status 0" [ $status -eq 0 ]
check "damaged kept file: put aside unchanged" cmp -s "$dir/vaskaro.dat.damaged.1" "$dir/kept"
check "damaged kept file: named under the loading line" \
  grep -qx "Tiedosto vaskaro.dat.unsaved.1 ei kelpaa: nyt nimellä vaskaro.dat.damaged.1." "$dir/out"
check "damaged kept file: the table as it was" cmp -s "$dir/vaskaro.dat" "$dir/before"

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

# As root, a folder's mode binds only another user.
if [ "$(id -u)" -ne 0 ] || [ -n "$other" ]; then
  if [ -n "$other" ]; then
    new_dir readonly-folder "$other"
    cp "$scratch/keysP" "$other/keysP"
    run_as=("${nobody[@]}" env VASKARO_KEYS="$other/keysP" "$other/vaskaro")
  else
    new_dir readonly-folder
    run_as=(env VASKARO_KEYS="$scratch/keysP" "$game/vaskaro")
  fi
  chmod 555 "$dir"
  (cd "$dir" && VASKARO_HOST=headless "${run_as[@]}" >"$scratch/ro.out" 2>&1)
  status=$?
  chmod 755 "$dir"
  mv "$scratch/ro.out" "$dir/out"
  refused "read-only folder" 5
fi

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
if [ -n "$other" ]; then
  new_dir owner "$other"
  cp "$scratch/keysP" "$other/keysP"
  chmod 777 "$dir" && chmod 666 "$dir/vaskaro.dat"
  (cd "$dir" && VASKARO_HOST=headless VASKARO_KEYS="$other/keysP" "${nobody[@]}" "$other/vaskaro" >"$dir/out" 2>&1)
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
  # On the terminal that `script` gives it: the prompt, signal $1, then whether the program
  # ended by itself within a second (a zombie has ended), its status and the terminal's state.
  cat >"$scratch/prompt.sh" <<EOF
cd '$dir' && before=\$(stty -g)
VASKARO_HOST=sdl '$game/vaskaro' /top10 </dev/tty &
pid=\$!
alive() { case "\$(sed 's/.*) //' /proc/\$pid/stat 2>/dev/null)" in ""|Z*) return 1 ;; esac; }
sleep 0.3
kill -\$1 \$pid
for i in 1 2 3 4 5 6 7 8 9 10; do alive && sleep 0.1; done
if alive; then echo runs; kill -TERM \$pid; else echo ends; fi
wait \$pid
echo "status \$?"
[ "\$(stty -g)" = "\$before" ] && echo restored
EOF
  # Every signal sent ends the prompt the safe way, at once, with status 0 and nothing
  # written; SIGPIPE alone is ignored (SIGTERM ends it then).
  for case in INT:ends TERM:ends HUP:ends QUIT:ends USR1:ends USR2:ends ALRM:ends ABRT:ends RTMIN:ends \
    PIPE:runs; do
    sig=${case%:*}
    script -qec "bash '$scratch/prompt.sh' $sig" /dev/null >"$dir/tty.out" 2>&1
    check "prompt, SIG$sig: the program ${case#*:}" grep -q "^${case#*:}" "$dir/tty.out"
    check "prompt, SIG$sig: status 0" grep -q "status 0" "$dir/tty.out"
    check "prompt, SIG$sig: terminal put back" grep -q restored "$dir/tty.out"
    check "prompt, SIG$sig: table untouched" cmp -s "$dir/vaskaro.dat" <(table0)
  done
else
  echo "note: no 'script' command; the terminal cases are left out"
fi

exit $fail
