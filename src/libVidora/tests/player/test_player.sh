#!/usr/bin/env bash
# vidora-play end to end: files, refusals, a grid of loopback RTSP cameras
# under a private Xvfb, and reconnection after the server went away.
# Usage: test_player.sh CASE PLAYER RTSP_SERVER WORKDIR
#   CASE: files | refuse | grid | reconnect
set -u
CASE=$1 PLAYER=$2 SERVER=$3 WORK=$4
mkdir -p "$WORK/$CASE" && cd "$WORK/$CASE" || exit 1
export SDL_AUDIODRIVER=dummy
FF="ffmpeg -nostdin -hide_banner -loglevel error -y"
SRC="-f lavfi -i testsrc2=size=704x576:rate=25:duration=4"
PIDS=()
cleanup() { for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

frames() { ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$1"; }

start_xvfb() {
  : >display.txt
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>display.txt >/dev/null 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do [ -s display.txt ] && break; sleep 0.1; done
  [ -s display.txt ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 display.txt)"
}

# start_server [PORT]: sets PORT and SERVER_PID
start_server() {
  "$SERVER" --port "${1:-0}" >server.out 2>server.err &
  SERVER_PID=$!
  PIDS+=($SERVER_PID)
  for _ in $(seq 100); do grep -q '^ready' server.out 2>/dev/null && break; sleep 0.1; done
  PORT=$(awk '/^ready/{print $2}' server.out)
  [ -n "$PORT" ] || fail "RTSP server did not start: $(cat server.err)"
}

# Counts of the last "pictures at" line of a --report output, one per tile.
last_counts() { grep '^pictures at' "$1" | tail -n1 | cut -d: -f2; }

case $CASE in
files)
  # Files play at their own pace, and every frame becomes a picture.
  $FF $SRC -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 25 h264.mp4
  $FF $SRC -pix_fmt yuv420p -c:v libx265 -x265-params keyint=25:bframes=0:log-level=error h265.mkv
  $FF $SRC -pix_fmt yuvj420p -c:v mjpeg -q:v 3 mjpeg.mkv
  $FF -i h264.mp4 -c copy -bsf:v h264_mp4toannexb -f h264 raw.h264
  $FF $SRC -pix_fmt yuv420p -c:v libx264 -profile:v high -bf 2 -g 25 bframes.mp4
  # file:pictures the decoder keeps at the end (with B-frames it holds the
  # last ones back until more frames come, and none come after the end).
  # All in one player, a channel each.
  entries=(h264.mp4:0 h265.mkv:0 mjpeg.mkv:0 raw.h264:0 bframes.mp4:2)
  t0=$(date +%s.%N)
  "$PLAYER" --no-window "${entries[@]%:*}" >out.txt 2>err.txt || fail "exit $?: $(cat err.txt)"
  t1=$(date +%s.%N)
  # 100 frames at 25 fps: about 4 s, not dumped at decoding speed.
  awk -v a="$t0" -v b="$t1" 'BEGIN { exit !(b - a >= 3.6) }' || fail "played in $(awk -v a="$t0" -v b="$t1" 'BEGIN{print b-a}') s"
  i=0
  for entry in "${entries[@]}"; do
    i=$((i + 1))
    f=${entry%:*}
    n=$(frames "$f")
    got=$(awk -v k="pictures[$i]:" '$1 == k {print $2}' out.txt)
    [ -n "$got" ] && [ "$got" -ge $((n - ${entry#*:})) ] && [ "$got" -le "$n" ] ||
      fail "$f: ${got:-no} pictures, ffprobe counts $n frames"
    echo "$f: $got pictures"
  done
  # Program stream through the library's own demultiplexer.
  gst-launch-1.0 -q videotestsrc num-buffers=100 ! video/x-raw,format=I420,width=704,height=576,framerate=25/1 \
    ! x264enc key-int-max=25 ! mpegpsmux ! filesink location=h264.ps
  "$PLAYER" --no-window --stream-mode h264.ps >out.txt 2>err.txt || fail "h264.ps: $(cat err.txt)"
  got=$(awk '/^pictures:/{print $2}' out.txt)
  [ "$got" -ge 95 ] || fail "h264.ps in stream mode: $got pictures of 100"
  echo "h264.ps (stream mode): $got pictures"
  ;;
refuse)
  $FF $SRC -t 1 -c:v libvpx-vp9 -deadline realtime vp9.webm
  $FF $SRC -t 1 -vn -f lavfi -i sine=duration=1 -c:a pcm_alaw sound.wav 2>/dev/null ||
    $FF -f lavfi -i sine=duration=1 -c:a pcm_alaw sound.wav
  "$PLAYER" --no-window vp9.webm >out.txt 2>err.txt && fail "vp9.webm was played"
  grep -q "video codec vp9 is not supported" err.txt || fail "no message naming vp9: $(cat err.txt)"
  "$PLAYER" --no-window sound.wav >out.txt 2>err.txt && fail "a file without video was played"
  grep -q "no video stream" err.txt || fail "no message for a file without video: $(cat err.txt)"
  "$PLAYER" --no-window missing.mp4 >out.txt 2>err.txt && fail "a missing file was played"
  grep -q "No such file" err.txt || fail "no message for a missing file: $(cat err.txt)"
  # One refused source in a grid leaves the others playing.
  $FF $SRC -t 2 -pix_fmt yuv420p -c:v libx264 -bf 0 ok.mp4
  "$PLAYER" --no-window vp9.webm ok.mp4 >out.txt 2>err.txt || fail "grid with one good source failed"
  grep -q '^pictures\[2\]: 50 ' out.txt || fail "the good source did not play: $(cat out.txt)"
  ;;
grid)
  # Four cameras of different sizes and codecs in one window; every tile plays.
  start_xvfb
  start_server
  urls=(rtsp://127.0.0.1:$PORT/cam1 rtsp://127.0.0.1:$PORT/cam2 rtsp://127.0.0.1:$PORT/cam3 rtsp://127.0.0.1:$PORT/cam4)
  "$PLAYER" --grid 2x2 --seconds 15 --report 1 "${urls[@]}" >out.txt 2>err.txt || fail "player: $(cat err.txt)"
  read -r -a counts <<<"$(last_counts out.txt)"
  [ ${#counts[@]} -eq 4 ] || fail "no report: $(cat out.txt)"
  for i in 0 1 2 3; do [ "${counts[$i]}" -ge 10 ] || fail "tile $((i + 1)) got ${counts[$i]} pictures: $(cat out.txt)"; done
  echo "pictures per tile: ${counts[*]}"
  # Window-less counting of the same cameras over UDP transport.
  "$PLAYER" --no-window --transport udp --seconds 5 "${urls[0]}" >out.txt 2>err.txt || fail "udp: $(cat err.txt)"
  got=$(awk '/^pictures:/{print $2}' out.txt)
  [ "$got" -ge 25 ] || fail "RTSP over UDP: $got pictures"
  ;;
reconnect)
  # The server goes away and comes back on the same port: every tile plays
  # again within 35 s, and the player never stops meanwhile.
  start_xvfb
  start_server
  urls=(rtsp://127.0.0.1:$PORT/cam1 rtsp://127.0.0.1:$PORT/cam2 rtsp://127.0.0.1:$PORT/cam3 rtsp://127.0.0.1:$PORT/cam4)
  "$PLAYER" --grid 2x2 --seconds 70 --report 1 "${urls[@]}" >out.txt 2>err.txt &
  PLAY=$!
  PIDS+=($PLAY)
  playing() { # every tile above the given counts
    read -r -a now <<<"$(last_counts out.txt)"
    [ ${#now[@]} -eq 4 ] || return 1
    for i in 0 1 2 3; do [ "${now[$i]}" -gt "${1:-0}" ] || return 1; done
  }
  for _ in $(seq 200); do playing 10 && break; sleep 0.1; done
  playing 10 || fail "tiles did not start: $(cat out.txt)"
  kill "$SERVER_PID"; wait "$SERVER_PID" 2>/dev/null
  sleep 4
  read -r -a before <<<"$(last_counts out.txt)"
  sleep 1
  read -r -a still <<<"$(last_counts out.txt)"
  [ "${before[*]}" = "${still[*]}" ] || fail "pictures kept coming without a server: ${before[*]} / ${still[*]}"
  grep -q "reconnecting in" out.txt || fail "no reconnect event: $(cat out.txt)"
  start_server "$PORT"
  back=""
  for t in $(seq 35); do
    sleep 1
    read -r -a now <<<"$(last_counts out.txt)"
    ok=1
    for i in 0 1 2 3; do [ "${now[$i]}" -gt $((before[i] + 10)) ] || ok=0; done
    if [ $ok = 1 ]; then back=$t; break; fi
  done
  [ -n "$back" ] || fail "tiles not back 35 s after the restart: before ${before[*]}, now ${now[*]}"
  kill -0 "$PLAY" 2>/dev/null || fail "the player ended"
  kill "$PLAY"
  echo "every tile back ${back} s after the server restarted"
  ;;
*)
  fail "unknown case $CASE"
  ;;
esac
echo "PASS $CASE"
