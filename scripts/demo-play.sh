#!/usr/bin/env bash
# Plays a sample camera stream with vidora-play: in a window on the user's
# display, or under Xvfb (with a screenshot saved) when there is none.
# Usage: scripts/demo-play.sh <build dir>
set -euo pipefail
BUILD=$(cd "${1:?build dir}" && pwd)
PLAYER="$BUILD/src/libVidora/tools/vidora-play/vidora-play"
[ -x "$PLAYER" ] || { echo "demo-play: $PLAYER not built" >&2; exit 1; }
OUT="$BUILD/demo-play"
mkdir -p "$OUT"
SAMPLE="$OUT/sample_d1.h264"
if [ ! -s "$SAMPLE" ]; then
  ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=704x576:rate=25:duration=8 \
    -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 25 -bf 0 -x264-params aud=1 -f h264 "$SAMPLE"
fi
cd "$OUT" # snapshots and recordings land here
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

if [ -n "${DISPLAY:-}" ]; then
  echo "demo-play: playing $SAMPLE in a window for 10 s (space pause, . step, +/- speed, s snapshot, r record, q quit)"
  timeout 20 "$PLAYER" --seconds 10 "$SAMPLE" || true
  exit 0
fi

# No display: a virtual one on a free number, a screenshot mid-play.
n=90
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
XVFB=$!
trap 'kill $XVFB 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
export DISPLAY=":$n"
timeout 20 "$PLAYER" --seconds 6 "$SAMPLE" &
PLAY=$!
sleep 4
SHOT="$OUT/demo-play-screenshot.png"
import -window root "$SHOT" 2>/dev/null || true
wait $PLAY || true
if [ -s "$SHOT" ]; then
  echo "demo-play: screenshot saved: $SHOT"
else
  echo "demo-play: no screenshot could be taken" >&2
fi
