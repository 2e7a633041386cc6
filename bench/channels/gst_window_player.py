#!/usr/bin/python3
# Plays a Matroska H.264 file in an existing X window through
#   avdec_h264 max-threads=1 ! videoconvert ! ximagesink
# for bench_channels_windows, the GStreamer reference it measures against.
# gst-launch-1.0 cannot hand ximagesink a window, so this sets the window
# through the video overlay interface and otherwise does nothing but run the
# pipeline. Every 250 ms it writes "rendered dropped" to STATS_FILE: pictures
# the sink showed, and pictures dropped anywhere in the pipeline (the latest
# QoS count of each element, summed).
# Usage: gst_window_player.py WINDOW_ID FILE STATS_FILE
import os
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstVideo", "1.0")
from gi.repository import GLib, Gst, GstVideo  # noqa: E402


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: gst_window_player.py WINDOW_ID FILE STATS_FILE\n")
        return 2
    window, path, stats_path = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    Gst.init(None)
    pipeline = Gst.Pipeline.new("player")
    elements = []
    for factory, props in (("filesrc", {"location": path}), ("matroskademux", {}), ("h264parse", {}),
                           ("avdec_h264", {"max-threads": 1}), ("videoconvert", {}), ("ximagesink", {})):
        e = Gst.ElementFactory.make(factory, None)
        if e is None:
            sys.stderr.write("gst_window_player: no element %s\n" % factory)
            return 1
        for k, v in props.items():
            e.set_property(k, v)
        pipeline.add(e)
        elements.append(e)
    src, demux, parse, dec, conv, sink = elements
    src.link(demux)
    demux.connect("pad-added", lambda _d, pad: pad.link(parse.get_static_pad("sink")))
    parse.link(dec)
    dec.link(conv)
    conv.link(sink)
    GstVideo.VideoOverlay.set_window_handle(sink, window)

    dropped = {}
    loop = GLib.MainLoop()

    def on_message(_bus, msg):
        if msg.type == Gst.MessageType.QOS:
            _fmt, _processed, count = msg.parse_qos_stats()
            dropped[msg.src.get_name()] = count
        elif msg.type in (Gst.MessageType.ERROR, Gst.MessageType.EOS):
            if msg.type == Gst.MessageType.ERROR:
                sys.stderr.write("gst_window_player: %s\n" % msg.parse_error()[0].message)
            loop.quit()

    def write_stats():
        stats = sink.get_property("stats")
        ok, rendered = stats.get_uint64("rendered")
        tmp = stats_path + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d %d\n" % (rendered if ok else 0, sum(dropped.values())))
        os.replace(tmp, stats_path)
        return True

    bus = pipeline.get_bus()
    bus.add_signal_watch()
    bus.connect("message", on_message)
    GLib.timeout_add(250, write_stats)
    if pipeline.set_state(Gst.State.PLAYING) == Gst.StateChangeReturn.FAILURE:
        sys.stderr.write("gst_window_player: the pipeline does not start\n")
        return 1
    loop.run()
    pipeline.set_state(Gst.State.NULL)
    return 1  # it plays until it is ended from outside


if __name__ == "__main__":
    sys.exit(main())
