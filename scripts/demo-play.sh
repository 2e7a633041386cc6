#!/usr/bin/env bash
# A camera wall: four generated cameras on a loopback RTSP server (different
# sizes, H.264 and H.265, one with B-frames, one with G.711 sound) played by
# vidora-play in a 2x2 grid: in a window on the user's display, or under
# Xvfb (with a screenshot saved) when there is none.
# Usage: scripts/demo-play.sh <build dir>
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:?build dir}" && pwd)
PLAYER="$BUILD/src/libVidora/tools/vidora-play/vidora-play"
[ -x "$PLAYER" ] || { echo "demo-play: $PLAYER not built" >&2; exit 1; }
OUT="$BUILD/demo-play"
mkdir -p "$OUT"
cd "$OUT" # snapshots and recordings land here
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}

PIDS=()
trap 'for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
/usr/bin/python3 "$HERE/rtsp-cameras.py" >server.out 2>server.err &
PIDS+=($!)
for _ in $(seq 100); do grep -q '^ready' server.out 2>/dev/null && break; sleep 0.1; done
PORT=$(awk '/^ready/{print $2}' server.out)
[ -n "$PORT" ] || { echo "demo-play: the RTSP server did not start: $(cat server.err)" >&2; exit 1; }
URLS=()
for cam in cam1 cam2 cam3 cam4; do URLS+=("rtsp://127.0.0.1:$PORT/$cam"); done
echo "demo-play: cameras at ${URLS[*]}"

if [ -n "${DISPLAY:-}" ]; then
  echo "demo-play: a 2x2 camera wall for 30 s (click a tile; space pause, . step, +/- speed, s snapshot, r record, f full window, q quit)"
  timeout 45 "$PLAYER" --grid 2x2 --seconds 30 "${URLS[@]}" || true
  exit 0
fi

# No display: a virtual one, a screenshot once every tile plays.
: >display.txt
Xvfb -displayfd 9 -screen 0 1280x800x24 -nolisten tcp 9>display.txt >/dev/null 2>&1 &
PIDS+=($!)
for _ in $(seq 100); do [ -s display.txt ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 display.txt)"
timeout 40 "$PLAYER" --grid 2x2 --seconds 14 "${URLS[@]}" &
PLAY=$!
sleep 10
SHOT="$OUT/demo-play-screenshot.png"
import -window root "$SHOT" 2>/dev/null || true
wait $PLAY || true
if [ -s "$SHOT" ]; then
  echo "demo-play: screenshot saved: $SHOT"
else
  echo "demo-play: no screenshot could be taken" >&2
fi
