#!/usr/bin/python3
"""vidora-play against reference players on the same loopback RTSP cameras,
under a private Xvfb, CPU time and peak resident memory per process tree.

  1. One D1 H.264 stream in a 704x576 window: vidora-play against GStreamer
     (rtspsrc ! rtph264depay ! h264parse ! avdec_h264 max-threads=1 !
     videoconvert ! ximagesink).
  2. 16 D1 H.264 streams: one vidora-play with a 4x4 grid of 320x180 tiles
     against 16 mpv players (--no-config --vd-lavc-threads=1 --vo=x11) in
     windows of 320x180.

Sides alternate (A B A B ...) so that drift of the machine hits both; the
medians over the rounds and their ratios are printed. The RTSP server's own
CPU (one shared encoder per picture) is not counted.

Environment: BENCH_SECONDS (per run, default 20), BENCH_ROUNDS (default 3),
BENCH_PARTS ("1", "2" or "12", default "12").
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

PLAYER = "@PLAYER@"
SERVER = "@SERVER@"
SECONDS = float(os.environ.get("BENCH_SECONDS", "20"))
ROUNDS = int(os.environ.get("BENCH_ROUNDS", "3"))
PARTS = os.environ.get("BENCH_PARTS", "12")
GRID = 16


def start_xvfb(tmp):
    rd, wr = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wr), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            pass_fds=(wr,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(wr)
    number = b""
    while not number.endswith(b"\n"):
        c = os.read(rd, 1)
        if not c:
            break
        number += c
    os.close(rd)
    return xvfb, ":" + number.decode().strip()


def start_server(tmp):
    out = open(os.path.join(tmp, "server.out"), "w+")
    server = subprocess.Popen(["/usr/bin/python3", SERVER, "--d1"], stdout=out, stderr=subprocess.DEVNULL)
    for _ in range(100):
        out.seek(0)
        line = out.read()
        if line.startswith("ready"):
            return server, int(line.split()[1])
        time.sleep(0.1)
    raise SystemExit("bench_player: the RTSP server did not start")


def run_all(commands, env, stop_signal):
    """Runs the commands side by side for SECONDS; returns (cpu s, peak RSS MiB, ok) summed,
    ok False when a vidora-play among them showed too few pictures."""
    quiet = None if os.environ.get("BENCH_DEBUG") else subprocess.DEVNULL
    # The player's lines go to a file: a pipe read only at the end could fill and stall it.
    outs = [tempfile.TemporaryFile("w+") if c[0] == PLAYER else None for c in commands]
    procs = [subprocess.Popen(c, env=env, stdout=o or subprocess.DEVNULL, stderr=quiet)
             for c, o in zip(commands, outs)]
    deadline = time.monotonic() + SECONDS
    cpu = 0.0
    rss = 0.0
    pending = {p.pid: p for p in procs}
    signalled = stop_signal is None
    while pending:
        if not signalled and time.monotonic() >= deadline:
            for p in pending.values():
                p.send_signal(stop_signal)
            signalled = True
        if time.monotonic() >= deadline + 15:
            for p in pending.values():
                p.kill()
        pid, _status, usage = os.wait4(-1, os.WNOHANG)
        if pid == 0:
            time.sleep(0.05)
            continue
        if pid in pending:
            cpu += usage.ru_utime + usage.ru_stime
            rss += usage.ru_maxrss / 1024.0
            del pending[pid]
    ok = True
    for o in outs:
        if o:
            # A side that showed next to nothing would make any ratio meaningless.
            o.seek(0)
            counts = [int(line.split()[1]) for line in o.read().splitlines() if line.startswith("pictures[")]
            o.close()
            low = [c for c in counts if c < 25 * SECONDS / 2]
            if not counts or low:
                print(f"bench_player: warning: vidora-play showed too few pictures: {counts}", flush=True)
                ok = False
    return cpu, rss, ok


def main():
    for tool in ("Xvfb", "gst-launch-1.0", "mpv"):
        if not shutil.which(tool):
            print(f"bench_player: {tool} missing, skipped")
            return 0
    tmp = tempfile.mkdtemp(prefix="bench_player.")
    xvfb, display = start_xvfb(tmp)
    env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
    env.pop("SDL_RENDER_DRIVER", None)
    secs = f"{SECONDS:g}"
    server, port = start_server(tmp)

    def sides(port):
        url = f"rtsp://127.0.0.1:{port}/d1"
        gst = ["gst-launch-1.0", "-q", "rtspsrc", f"location={url}", "protocols=tcp", "!", "rtph264depay", "!",
               "h264parse", "!", "avdec_h264", "max-threads=1", "!", "videoconvert", "!", "ximagesink"]
        mpvs = [["mpv", "--no-config", "--vd-lavc-threads=1", "--vo=x11", "--ao=null", "--really-quiet",
                 "--rtsp-transport=tcp", f"--geometry=320x180+{(i % 4) * 320}+{(i // 4) * 180}", url]
                for i in range(GRID)]
        return {
            "one: vidora-play": ([[PLAYER, "--size", "704x576", "--seconds", secs, url]], None),
            "one: gstreamer": ([gst], signal.SIGINT),
            "grid: vidora-play": ([[PLAYER, "--grid", "4x4", "--size", "1280x720", "--seconds", secs]
                                   + [url] * GRID], None),
            "grid: 16 mpv": (mpvs, signal.SIGTERM),
        }

    order = []
    if "1" in PARTS:
        order += ["one: vidora-play", "one: gstreamer"]
    if "2" in PARTS:
        order += ["grid: vidora-play", "grid: 16 mpv"]
    results = {}
    broken = set()
    try:
        for r in range(ROUNDS):
            for side in order:
                commands, stop = sides(port)[side]
                cpu, rss, ok = run_all(commands, env, stop)
                if not ok:
                    # The camera server stopped serving (it has, now and then, after a
                    # client went away): start a fresh one and run the side again.
                    print(f"bench_player: restarting the RTSP server and running '{side}' again", flush=True)
                    server.send_signal(signal.SIGTERM)
                    server.wait()
                    server, port = start_server(tmp)
                    commands, stop = sides(port)[side]
                    cpu, rss, ok = run_all(commands, env, stop)
                if not ok:
                    broken.add(side)
                results.setdefault(side, []).append((cpu, rss))
            print(f"round {r + 1}/{ROUNDS} done", flush=True)
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(tmp, ignore_errors=True)

    med = {k: (statistics.median(c for c, _ in v), statistics.median(m for _, m in v)) for k, v in results.items()}
    print(f"\n{SECONDS:g} s per run, medians of {ROUNDS} interleaved rounds")
    print(f"{'side':24} {'CPU s':>8} {'peak RSS MiB':>13}")
    for k, (c, m) in med.items():
        print(f"{k:24} {c:8.2f} {m:13.1f}")

    def report(label, mine, ref, ref_name, cpu_goal, rss_goal):
        a, b = med[mine], med[ref]
        if mine in broken:
            # A player that showed next to nothing spent next to no CPU: no ratio means anything.
            print(f"{label}: no verdict, {mine} showed too few pictures in some round")
            for what, goal in (("CPU", cpu_goal), ("peak RSS", rss_goal)):
                print(f"BENCH-RESULT\tbench_player\t{what}, {label}\t{ref_name}\t-\t<= {goal}\t"
                      "no verdict (too few pictures shown)")
            return
        print(f"{label}, {mine.split(': ')[1]} / {ref_name}: CPU {a[0] / b[0]:.2f}x (goal <= {cpu_goal}), "
              f"RSS {a[1] / b[1]:.2f}x (goal <= {rss_goal})")
        for what, ratio, goal in (("CPU", a[0] / b[0], cpu_goal), ("peak RSS", a[1] / b[1], rss_goal)):
            verdict = "met" if ratio <= goal else "NOT met"
            print(f"BENCH-RESULT\tbench_player\t{what}, {label}\t{ref_name}\t{ratio:.3f}\t<= {goal}\t{verdict}")

    if "1" in PARTS:
        report("one D1 stream", "one: vidora-play", "one: gstreamer", "GStreamer ximagesink", 1, 1)
    if "2" in PARTS:
        report("16 D1 streams", "grid: vidora-play", "grid: 16 mpv", "16 mpv --vo=x11", 0.7, 0.5)
    return 0


if __name__ == "__main__":
    sys.exit(main())
