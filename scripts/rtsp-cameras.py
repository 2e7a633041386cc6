#!/usr/bin/python3
"""Generated camera streams on a loopback RTSP server (GStreamer's RTSP server).

Usage: rtsp-cameras.py [--port N] [--d1]

Serves on 127.0.0.1 only:
  /cam1  704x576  H.264 baseline
  /cam2  960x540  H.265
  /cam3  640x360  H.264 high with B-frames
  /cam4  352x288  H.264 with G.711 A-law sound
  /d1    704x576  H.264 (with --d1): one encoder shared by every client, for
         many players on the same picture without one encoder per client

--port 0 (the default) takes a free port. Prints "ready PORT" once serving;
runs until killed.
"""
import argparse
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

LIVE = "is-live=true"


def video(pattern, width, height, encoder, pay="rtph264pay"):
    return (f"videotestsrc {LIVE} {pattern} ! "
            f"video/x-raw,width={width},height={height},framerate=25/1,format=I420 ! "
            f"{encoder} ! {pay} name=pay0 pt=96 config-interval=-1")


H264_FAST = "x264enc tune=zerolatency speed-preset=ultrafast key-int-max=25"
CAMERAS = {
    "/cam1": video("pattern=ball background-color=0xff305878", 704, 576, H264_FAST + " ! video/x-h264,profile=baseline"),
    "/cam2": video("pattern=smpte", 960, 540,
                   "x265enc tune=zerolatency speed-preset=ultrafast key-int-max=25", "rtph265pay"),
    # B-frames need the look-ahead that zerolatency turns off.
    "/cam3": video("pattern=pinwheel", 640, 360,
                   "x264enc speed-preset=ultrafast bframes=2 b-adapt=false key-int-max=25 "
                   "! video/x-h264,profile=high"),
    "/cam4": video("pattern=circular", 352, 288, H264_FAST)
    + f" audiotestsrc {LIVE} wave=sine freq=440 ! audio/x-raw,rate=8000,channels=1 ! alawenc "
      "! rtppcmapay name=pay1 pt=8",
}
D1 = video("pattern=ball background-color=0xff305878", 704, 576, H264_FAST)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--d1", action="store_true")
    args = parser.parse_args()

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    mounts = server.get_mount_points()
    streams = dict(CAMERAS)
    if args.d1:
        streams["/d1"] = D1
    for path, launch in streams.items():
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(f"( {launch} )")
        factory.set_shared(True)
        mounts.add_factory(path, factory)
    if server.attach(None) == 0:
        print(f"rtsp-cameras: cannot listen on 127.0.0.1:{args.port}", file=sys.stderr)
        return 1
    print(f"ready {server.get_bound_port()}", flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
