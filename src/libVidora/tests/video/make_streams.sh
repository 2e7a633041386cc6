#!/bin/sh
# Makes the decoder's test streams and ffmpeg's own decode of each into $1.
# Run once per build tree (a CTest fixture); existing files are kept.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
[ -f done-2.stamp ] && exit 0
FF="ffmpeg -hide_banner -loglevel error -nostdin -y"
SRC="-f lavfi -i testsrc2=size=704x576:rate=25:duration=2"
$FF $SRC -pix_fmt yuv420p -c:v libx264 -profile:v baseline -g 25 -f h264 d1.h264
$FF $SRC -pix_fmt yuv420p -c:v libx265 -x265-params keyint=25:min-keyint=25:scenecut=0:log-level=error -f hevc d1.hevc
$FF $SRC -pix_fmt yuv420p -c:v mpeg4 -g 25 -bf 0 -f m4v d1.m4v
# Cameras send Motion JPEG as full-range 4:2:2.
$FF $SRC -pix_fmt yuvj422p -c:v mjpeg -q:v 3 -f mjpeg d1_422.mjpeg
$FF -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=0.2 -pix_fmt yuv420p -c:v libx264 -g 25 -bf 0 -f h264 hd.h264
# B-frames: presentation stamps in a container, and a size change every second.
BF="-pix_fmt yuv420p -c:v libx264 -profile:v high -bf 2 -g 25 -keyint_min 25 -sc_threshold 0"
$FF $SRC $BF -f mpegts bf.ts
for s in 704x576 1280x720 352x288; do
  $FF -f lavfi -i testsrc2=size=$s:rate=25:duration=1 $BF -f h264 "size_$s.h264"
done
cat size_704x576.h264 size_1280x720.h264 size_352x288.h264 > sizes.h264
for s in d1.h264 d1.hevc d1.m4v d1_422.mjpeg hd.h264 size_704x576.h264 size_1280x720.h264 size_352x288.h264; do
  $FF -i "$s" -fps_mode passthrough -f rawvideo -pix_fmt yuv420p "$s.yuv"
done
touch done-2.stamp
