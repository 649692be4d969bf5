#!/usr/bin/env bash
# A recording rendered to a video and to a GIF clip: ffprobe finds the length, frame rate
# and size asked for, and the pictures show the game.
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
