#!/usr/bin/env bash
# A recording rendered to a video and to a GIF clip: ffprobe finds the length, frame rate
# and size asked for, and the pictures show the game. --skip-waits leaves out the key waits;
# a stop signal ends a video cleanly (ffmpeg stopped, nothing left behind, status 3); a video
# ffmpeg cannot finish is reported with status 4.
source "$(dirname "$0")/headless_common.sh"
command -v ffmpeg >/dev/null && command -v ffprobe >/dev/null || { echo "SKIP: ffmpeg is not installed"; exit 0; }

dir="$scratch/game"
mkdir -p "$dir"
cp "$game/vaskaro" "$game/VASKARO.PAL" "$game/tolpi1.PCX" "$game/tolpi2.pcx" "$game/tolpi3.pcx" "$game/vaskaro.dat" "$dir/"
printf 'wait 300\nkey Enter\nwait 1500\nkey Up\nwait 600\nkey Right\nwait 2000\nkey Esc\nwait 1000\nkey Esc\n' >"$dir/keys"
(cd "$dir" && VASKARO_HOST=headless VASKARO_KEYS=keys VASKARO_RECORD=short.replay ./vaskaro >/dev/null 2>&1)
check "recorded" [ -s "$dir/short.replay" ]
end_ns=$(sed -n 's/^end \([0-9]*\) .*/\1/p' "$dir/short.replay")

probe() {  # file, entry: the video stream's value
  ffprobe -v error -select_streams v:0 -show_entries "stream=$2" -of default=noprint_wrappers=1:nokey=1 "$1"
}
near() { awk -v a="$1" -v b="$2" -v d="$3" 'BEGIN { exit !((a - b) < d && (b - a) < d) }'; }

out=$("$game/vaskaro-replay" "$dir/short.replay" --video "$scratch/short.mp4" --fps 35 --size 640x480 2>&1)
check "video: the replay matched ($out)" grep -q 'replay matched' <<<"$out"
check "video: size" [ "$(probe "$scratch/short.mp4" width)x$(probe "$scratch/short.mp4" height)" = "640x480" ]
check "video: 70.086 / 2 frames a second" [ "$(probe "$scratch/short.mp4" r_frame_rate)" = "125875/3592" ]
frames=$(probe "$scratch/short.mp4" nb_frames)
check "video: one frame every two retraces of the session ($frames)" near "$frames" "$(awk -v n="$end_ns" 'BEGIN { print n / 1e9 * 125875 / 3592 }')" 2
duration=$(probe "$scratch/short.mp4" duration)
check "video: as long as the session ($duration s)" near "$duration" "$(awk -v n="$end_ns" 'BEGIN { print n / 1e9 }')" 0.1

# The frame at 2.5 s shows the field in the game's colours, not a black picture.
ffmpeg -v error -ss 2.5 -i "$scratch/short.mp4" -frames:v 1 -y "$scratch/frame.png"
check "video: a frame of the game" [ "$(convert "$scratch/frame.png" -format '%[fx:mean > 0.05]' info:)" = 1 ]

out=$("$game/vaskaro-replay" "$dir/short.replay" --gif "$scratch/clip.gif" --from 1 --to 3 --size 320x240 2>&1)
check "gif: the replay matched ($out)" grep -q 'replay matched' <<<"$out"
check "gif: size" [ "$(identify -format '%wx%h\n' "$scratch/clip.gif" | head -n 1)" = "320x240" ]
duration=$(ffprobe -v error -show_entries format=duration -of default=noprint_wrappers=1:nokey=1 "$scratch/clip.gif")
check "gif: two seconds ($duration s)" near "$duration" 2 0.15

# A session that waits 20 s in the menu.
printf 'wait 20000\nkey Esc\n' >"$dir/idle.keys"
(cd "$dir" && VASKARO_HOST=headless VASKARO_KEYS=idle.keys VASKARO_RECORD=idle.replay ./vaskaro >/dev/null 2>&1)
check "idle: recorded" grep -q '^advance ' "$dir/idle.replay"
export TMPDIR="$scratch/tmp"
mkdir -p "$TMPDIR"

# --skip-waits: of each key wait only its first second.
out=$("$game/vaskaro-replay" "$dir/idle.replay" --video "$scratch/skip.mp4" --skip-waits --fps 10 --size 320x240 2>&1)
check "skip-waits: the replay matched ($out)" grep -q 'replay matched' <<<"$out"
shown=$(awk '/^advance / { d = $3 - $2 - 1e9; if (d > 0) skipped += d } /^end / { print ($2 - skipped) / 1e9 }' "$dir/idle.replay")
duration=$(probe "$scratch/skip.mp4" duration)
check "skip-waits: $duration s, the session without its waits ($shown s)" near "$duration" "$shown" 0.25

# A stop signal while the video is made: status 3, the result line last, ffmpeg gone, no
# video, no hidden part of one, no temporary game directory.
for sig in TERM HUP INT; do
  "$game/vaskaro-replay" "$dir/idle.replay" --video "$scratch/stopped.mp4" --size 1440x1080 >"$scratch/stop.out" 2>&1 &
  pid=$!
  ff=""
  for i in $(seq 1 100); do ff=$(pgrep -P "$pid" ffmpeg) && break; sleep 0.05; done
  sleep 0.5
  kill -"$sig" "$pid"
  wait "$pid"
  status=$?
  check "SIG$sig: status 3 ($status)" [ "$status" -eq 3 ]
  check "SIG$sig: the last line says it stopped ($(cat "$scratch/stop.out"))" grep -q 'replay stopped at' <<<"$(tail -n 1 "$scratch/stop.out")"
  check "SIG$sig: ffmpeg ($ff) is gone" [ -n "$ff" ] && ! kill -0 "$ff" 2>/dev/null
  check "SIG$sig: nothing left of the video" [ -z "$(find "$scratch" -maxdepth 1 -name '*stopped.mp4*')" ]
  check "SIG$sig: no temporary game directory" [ -z "$(ls -A "$TMPDIR")" ]
done

# ffmpeg cannot write the whole video (a file-size limit): status 4, and no video.
out=$(ulimit -f 20 && "$game/vaskaro-replay" "$dir/short.replay" --video "$scratch/limited.mp4" 2>&1)
status=$?
check "a video ffmpeg cannot finish: status 4 ($status)" [ "$status" -eq 4 ]
check "a video ffmpeg cannot finish: the last line says so ($out)" grep -q 'but ffmpeg failed: .*limited.mp4 was not written' <<<"$(tail -n 1 <<<"$out")"
check "a video ffmpeg cannot finish: nothing left of it" [ -z "$(find "$scratch" -maxdepth 1 -name '*limited.mp4*')" ]

# A session on the text screen alone (the "/top10" question, answered after 1.5 s): its video
# shows the question as the text-mode font draws it, not a black picture.
printf 'wait 1500\nkey k\n' >"$dir/top10.keys"
(cd "$dir" && VASKARO_HOST=headless VASKARO_KEYS=top10.keys VASKARO_RECORD=top10.replay ./vaskaro /top10 >/dev/null 2>&1)
out=$("$game/vaskaro-replay" "$dir/top10.replay" --video "$scratch/top10.mp4" --size 640x480 2>&1)
check "text screen: the replay matched ($out)" grep -q 'replay matched' <<<"$out"
ffmpeg -v error -ss 1.0 -i "$scratch/top10.mp4" -frames:v 1 -y "$scratch/top10.png"
printf 'Oletko aivan varma, ett\xc3\xa4 haluat nollata TOP 10-listan ? (K/E)\n' |
  "$(dirname "$game")/tests/tools/text_screen_png" "$scratch/question.png" --cursor
# The two rows of the question and the cursor, the expected text scaled as the video is (400
# lines to 480); the video's compression leaves a small difference, black a large one.
convert "$scratch/question.png" -resize '640x480!' -crop 640x40+0+0 +repage "$scratch/expected.png"
convert "$scratch/top10.png" -crop 640x40+0+0 +repage "$scratch/shown.png"
rmse=$(compare -metric RMSE "$scratch/shown.png" "$scratch/expected.png" null: 2>&1 | sed 's/.*(\(.*\))/\1/')
check "text screen: the video shows the question (difference $rmse)" near "$rmse" 0 0.05

exit $fail
