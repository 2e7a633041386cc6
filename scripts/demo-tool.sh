#!/usr/bin/env bash
# TevraCfgHelper against 20 simulated devices on loopback.
# Usage: scripts/demo-tool.sh BUILD_DIR
# With a DISPLAY the tool opens there and the demo ends when it is closed;
# without one it runs on a private Xvfb, saves a screenshot (path printed)
# and ends by itself. The simulator stops with the tool.
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR}" && pwd)
tool="$build/tool/TevraCfgHelper"
sim=$(find "$build/sdk" -name tevra-devsim -type f -perm -u+x 2>/dev/null | head -1)
[ -x "$tool" ] || { echo "demo-tool: $tool not built" >&2; exit 1; }
[ -n "$sim" ] || { echo "demo-tool: tevra-devsim is not built; skipping the tool demo" >&2; exit 0; }

# The demo's own copy of the program, so its settings file (with this run's
# password) sits beside it without touching the build's.
demo="$build/demo-tool"
mkdir -p "$demo"
cp -f "$tool" "$demo/TevraCfgHelper"
rm -rf "$demo/lang" && cp -r "$build/tool/lang" "$demo/lang"
umask 077
password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
printf '%s\n' "$password" > "$demo/devsim.password"
"$sim" --make-package "$demo/firmware.bin" --package-version "V3.3.0 build 20261201" \
  --package-size 1048576 >/dev/null
{
  printf '[LangContext]\nlanguage=%s\n' "${TOOL_LANGUAGE:-}"
  printf '[upgrade]\nFilePath=%s\nUpgradeAccount=admin\nUpgradePassword=%s\n' "$demo/firmware.bin" "$password"
} > "$demo/TevraCfgHelper.ini"

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
}
trap cleanup EXIT INT TERM

# The simulator picks a free discovery port and says which on its ready line.
"$sim" --count 20 --first-ip 127.0.10.1 --discovery-port 0 --password-file "$demo/devsim.password" \
  --run-seconds 3600 --quiet > "$demo/devsim.out" 2>&1 &
pids+=($!)
for _ in $(seq 1 100); do
  grep -q "discovery port" "$demo/devsim.out" 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n 's/.*discovery port \([0-9]*\).*/\1/p' "$demo/devsim.out" | head -1)
[ -n "$port" ] || { echo "demo-tool: simulator did not start:" >&2; cat "$demo/devsim.out" >&2; exit 1; }
echo "demo-tool: $(head -1 "$demo/devsim.out")"
export TEVRASDK_DISCOVERY_PORT=$port

if [ -n "${DISPLAY:-}" ]; then
  echo "demo-tool: close the window (answer 是/Yes) to end the demo"
  "$demo/TevraCfgHelper" --loopback
  exit 0
fi

display=""
for n in $(seq 91 140); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
[ -n "$display" ] || { echo "demo-tool: no free X display number" >&2; exit 1; }
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1
export DISPLAY=$display
"$demo/TevraCfgHelper" --loopback > "$demo/tool.out" 2>&1 &
pids+=($!)
sleep 9   # the start-up search counts down for six seconds, then sorts
shot="$demo/screenshot.png"
import -window root "$shot"
echo "demo-tool: no display; screenshot of the tool under Xvfb: $shot"

# The main window and both dialogs in Chinese and in English, each checked for
# cut-off texts (and for Chinese words in English mode) as it is shot.
shots="$build/tool/tests/tst_Screenshots"
if [ -x "$shots" ]; then
  mkdir -p "$demo/screenshots"
  if TEVRA_SCREENSHOT_DIR="$demo/screenshots" "$(dirname "$0")/../tool/tests/with-xvfb.sh" "$shots" \
       > "$demo/screenshots.out" 2>&1; then
    sed -n 's/^screenshot: /demo-tool: screenshot: /p' "$demo/screenshots.out"
  else
    echo "demo-tool: screenshots in both languages failed:" >&2
    grep -E "FAIL|Loc:" "$demo/screenshots.out" >&2 || tail -20 "$demo/screenshots.out" >&2
    exit 1
  fi
fi
