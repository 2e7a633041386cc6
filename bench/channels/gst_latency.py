#!/usr/bin/python3
"""The GStreamer side of bench_latency: pushes FRAMES (4-byte length + bytes
per access unit) at 25 fps on the clock into
appsrc ! avdec_h264 max-threads=1 ! appsink sync=true and prints each
picture's push-to-new-sample latency in ms (or "lost"), one per line.

usage: gst_latency.py FRAMES COUNT
"""
import struct
import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstApp", "1.0")
from gi.repository import Gst, GstApp  # noqa: E402,F401

INTERVAL_NS = 40_000_000


def read_frames(path):
    frames = []
    with open(path, "rb") as f:
        data = f.read()
    i = 0
    while i + 4 <= len(data):
        (n,) = struct.unpack_from("<I", data, i)
        frames.append(data[i + 4:i + 4 + n])
        i += 4 + n
    return frames


def main():
    frames = read_frames(sys.argv[1])
    count = int(sys.argv[2])
    Gst.init(None)
    pipeline = Gst.parse_launch(
        "appsrc name=src is-live=true format=time "
        "caps=video/x-h264,stream-format=byte-stream,alignment=au,framerate=25/1 "
        "! avdec_h264 max-threads=1 ! appsink name=sink sync=true emit-signals=true")
    src = pipeline.get_by_name("src")
    sink = pipeline.get_by_name("sink")
    pushed = [0] * count
    got = [0] * count
    done = threading.Event()
    received = [0]
    base = [0]

    def on_sample(appsink):
        t = time.monotonic_ns()
        sample = appsink.emit("pull-sample")
        if sample is not None:
            k = (sample.get_buffer().pts - base[0]) // INTERVAL_NS
            if 0 <= k < count and got[k] == 0:
                got[k] = t
            received[0] += 1
            if received[0] >= count:
                done.set()
        return Gst.FlowReturn.OK

    sink.connect("new-sample", on_sample)
    pipeline.set_state(Gst.State.PLAYING)
    # A live pipeline reaches PLAYING without a buffer; the sink may still
    # report the change as pending until the first one.
    pipeline.get_state(Gst.SECOND)
    clock = pipeline.get_clock()
    # Buffers made beforehand: only the push itself is inside the measurement.
    buffers = []
    for k in range(count):
        buf = Gst.Buffer.new_wrapped(frames[k % len(frames)])
        buf.duration = INTERVAL_NS
        buffers.append(buf)
    t0 = time.monotonic_ns() + 100_000_000
    for k in range(count):
        delay = (t0 + k * INTERVAL_NS - time.monotonic_ns()) / 1e9
        if delay > 0:
            time.sleep(delay)
        if k == 0:
            # A live source: stamps run from the running time of the first push.
            base[0] = clock.get_time() - pipeline.get_base_time()
        buf = buffers[k]
        buf.pts = base[0] + k * INTERVAL_NS
        buf.dts = buf.pts
        pushed[k] = time.monotonic_ns()
        src.emit("push-buffer", buf)
    done.wait(2.0)
    pipeline.set_state(Gst.State.NULL)
    out = []
    for k in range(count):
        out.append("%.4f" % ((got[k] - pushed[k]) / 1e6) if got[k] else "lost")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
