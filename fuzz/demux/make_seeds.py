#!/usr/bin/env python3
"""Writes the hand-built demultiplexer seeds: streams our camera muxers make
but the usual tools do not (G.711 A-law as stream type 0x90, MPEG-4 in a
program stream), and long-run seeds that push past the 2 MiB buffers.
Usage: make_seeds.py <h264 access unit> <mpeg-4 frame>  (run from fuzz/demux)."""
import struct, sys, zlib

def crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for b in data:
        crc ^= b << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc

def pes(stream_id, payload, pts):
    hdr = bytes([0x21 | ((pts >> 29) & 0x0E), (pts >> 22) & 0xFF, 0x01 | ((pts >> 14) & 0xFE),
                 (pts >> 7) & 0xFF, 0x01 | ((pts << 1) & 0xFE)])
    body = bytes([0x80, 0x80, 5]) + hdr + payload
    return b'\x00\x00\x01' + bytes([stream_id]) + struct.pack('>H', len(body)) + body

# ---- transport stream --------------------------------------------------------
def ts_packets(pid, data, cc):
    out, first = [], True
    while data:
        chunk = data[:184]
        data = data[184:]
        head = bytes([0x47, (0x40 if first else 0) | (pid >> 8), pid & 0xFF])
        if len(chunk) < 184:  # stuff with an adaptation field
            pad = 184 - len(chunk) - 1
            af = bytes([pad]) + (bytes([0x00]) + b'\xff' * (pad - 1) if pad > 0 else b'')
            out.append(head + bytes([0x30 | (cc[pid] & 15)]) + af + chunk)
        else:
            out.append(head + bytes([0x10 | (cc[pid] & 15)]) + chunk)
        cc[pid] += 1
        first = False
    return out

def section(table_id, ext, body):
    s = bytes([table_id]) + struct.pack('>H', 0xB000 | (len(body) + 9)) + struct.pack('>H', ext) + b'\xc1\x00\x00' + body
    return b'\x00' + s + struct.pack('>I', crc32_mpeg(s))

def ts_stream(video, audio_frames):
    cc = {0: 0, 0x1000: 0, 0x100: 0, 0x101: 0}
    pat = section(0x00, 1, struct.pack('>HH', 1, 0xE000 | 0x1000))
    pmt = section(0x02, 1, struct.pack('>HH', 0xE000 | 0x100, 0xF000)
                  + bytes([0x1B]) + struct.pack('>HH', 0xE000 | 0x100, 0xF000)
                  + bytes([0x90]) + struct.pack('>HH', 0xE000 | 0x101, 0xF000))
    pk = ts_packets(0, pat, cc) + ts_packets(0x1000, pmt, cc)
    pts = 90000
    for i, a in enumerate(audio_frames):
        pk += ts_packets(0x101, pes(0xC0, a, pts + i * 1440), cc)
        if i == 0:
            pk += ts_packets(0x100, pes(0xE0, video, pts), cc)
    pk += ts_packets(0x100, pes(0xE0, video, pts + 3600), cc)  # ends the first frame
    return b''.join(p.ljust(188, b'\xff') for p in pk)

# ---- program stream ----------------------------------------------------------
def pack_header(scr):
    return (b'\x00\x00\x01\xba' + bytes([0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 3), (scr >> 20) & 0xFF,
            0x04 | ((scr >> 12) & 0xF8) | ((scr >> 13) & 3), (scr >> 5) & 0xFF, 0x04 | ((scr << 3) & 0xF8), 0x01,
            0x01, 0x89, 0xC3, 0xF8]))

def psm(entries):
    es = b''.join(bytes([t, i]) + b'\x00\x00' for t, i in entries)
    body = b'\x80\x01' + b'\x00\x00' + struct.pack('>H', len(es)) + es
    body += struct.pack('>I', zlib.crc32(body))
    return b'\x00\x00\x01\xbc' + struct.pack('>H', len(body)) + body

def ps_stream(video_type, frames, audio=None):
    out = b''
    for i, f in enumerate(frames):
        out += pack_header(90000 + i * 3600)
        if i == 0:
            out += psm([(video_type, 0xE0)] + ([(0x90, 0xC0)] if audio else []))
        out += pes(0xE0, f, 90000 + i * 3600)
        if audio:
            out += pes(0xC0, audio, 90000 + i * 3600)
    return out + pack_header(90000 + len(frames) * 3600)

# ---- long runs of one frame (the *_long targets' tail mode) -------------------
# An input of a length 3 past a multiple of 7 goes once, then the whole packets
# of its second half again and again: these seeds end in packets that only add
# to the frame being gathered, until it outgrows the frame buffer.
def pes_plain(stream_id, payload):
    body = bytes([0x80, 0x00, 0x00]) + payload
    return b'\x00\x00\x01' + bytes([stream_id]) + struct.pack('>H', len(body)) + body

def tail_len(size):
    return size // 2 // 188 * 188

def fit_ps(prefix_parts, make_tail):
    """A prefix (its first video PES padded) and a tail of plain video PES packets,
    the tail exactly the part the target repeats."""
    for pad in range(0, 4000):
        head = prefix_parts(pad)
        for n in range(1, 4):
            tail = make_tail(n)
            size = len(head) + len(tail)
            if size % 7 == 3 and tail_len(size) == len(tail) and size <= 4096:
                return head + tail
    raise SystemExit('no fitting size')

def ps_tail(n, total=1880):
    # n plain packets of 0x11 bytes (no start code inside), `total` bytes together
    each = [total // n] * n
    each[-1] += total - sum(each)
    return b''.join(pes_plain(0xE0, b'\x11' * (e - 9)) for e in each)

def long_frame_seeds():
    idr = b'\x00\x00\x00\x01\x65\x88\x84'
    with_map = fit_ps(lambda pad: pack_header(0) + psm([(0x1B, 0xE0)]) + pes(0xE0, idr + b'\x22' * (1700 + pad), 0),
                      ps_tail)
    without_map = fit_ps(lambda pad: b''.join(pack_header(i * 3600) + pes(0xE0, idr + b'\x22' * (300 + (pad if i == 0 else 0)), i * 3600)
                                             for i in range(5)), ps_tail)
    cc = {0: 0, 0x1000: 0, 0x100: 0}
    pat = section(0x00, 1, struct.pack('>HH', 1, 0xE000 | 0x1000))
    pmt = section(0x02, 1, struct.pack('>HH', 0xE000 | 0x100, 0xF000)
                  + bytes([0x1B]) + struct.pack('>HH', 0xE000 | 0x100, 0xF000))
    pk = ts_packets(0, pat, cc) + ts_packets(0x1000, pmt, cc)
    pk = [p.ljust(188, b'\xff') for p in pk]
    pk += ts_packets(0x100, pes(0xE0, idr + b'\x22' * (184 * 16 - 14 - len(idr)), 0), cc)  # 16 packets, one PES
    ts = b''.join(pk)
    assert len(ts) == 18 * 188 and len(ts) % 7 == 3
    return with_map, without_map, ts

if __name__ == '__main__':
    h264 = open(sys.argv[1], 'rb').read()
    mpeg4 = open(sys.argv[2], 'rb').read()
    alaw = bytes((i * 37) & 0xFF for i in range(320))
    open('fuzz_tsdemux/seeds/h264_g711a.ts', 'wb').write(ts_stream(h264, [alaw, alaw[:160], alaw]))
    open('fuzz_psdemux/seeds/mpeg4.ps', 'wb').write(ps_stream(0x10, [mpeg4, mpeg4[mpeg4.find(b'\x00\x00\x01\xb6'):][:600]]))
    open('fuzz_psdemux/seeds/h264_g711a.ps', 'wb').write(ps_stream(0x1B, [h264, h264], alaw))
    # Packs and nothing else: past 200 of them the stream is reported as unrecognised.
    open('fuzz_psdemux/seeds/no_video.ps', 'wb').write(b''.join(pack_header(i * 3600) for i in range(205)))
    # Long runs (the *_long targets): a piece fed again and again past the buffers.
    open('fuzz_psdemux_long/seeds/one_pes.bin', 'wb').write(pack_header(0) + pes(0xE0, b'\x00\x00\x01\x09' + b'\x11' * 3000, 0)[:2000])
    open('fuzz_psdemux_long/seeds/whole_stream.bin', 'wb').write(ps_stream(0x1B, [h264, h264], alaw))
    open('fuzz_tsdemux_long/seeds/video_pes.bin', 'wb').write(ts_stream(h264[:300], [])[188 * 2:])
    open('fuzz_tsdemux_long/seeds/g711_stream.bin', 'wb').write(ts_stream(h264, [alaw, alaw]))
    ps_map, ps_no_map, ts_frame = long_frame_seeds()
    open('fuzz_psdemux_long/seeds/frame_past_buffer.bin', 'wb').write(ps_map)
    open('fuzz_psdemux_long/seeds/frame_past_buffer_no_map.bin', 'wb').write(ps_no_map)
    open('fuzz_tsdemux_long/seeds/frame_past_buffer.bin', 'wb').write(ts_frame)
