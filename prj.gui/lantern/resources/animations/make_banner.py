# Draws the progress dialog's banner: a lantern glow moving across a dark band.
import math, struct
W, H, FRAMES = 327, 60, 8
# 16-colour palette: 0..7 background to glow ramp, 8.. accents.
pal = []
bg = (20, 40, 70); glow = (255, 200, 90)
for i in range(8):
    t = i / 7
    pal.append(tuple(int(bg[k] + (glow[k] - bg[k]) * t) for k in range(3)))
pal += [(255, 255, 255), (200, 210, 225), (120, 90, 60), (90, 60, 40), (0, 0, 0), (0, 0, 0), (0, 0, 0), (0, 0, 0)]

def frame(n):
    cx = 20 + (W - 40) * n / (FRAMES - 1)
    px = bytearray(W * H)
    for y in range(H):
        for x in range(W):
            d = math.hypot((x - cx) / 1.6, y - 30)
            level = max(0, 7 - int(d / 6))
            if level == 0 and (x + 2 * y) % 23 == 0 and y % 5 == 0:
                px[y * W + x] = 9  # faint stars
            else:
                px[y * W + x] = level
    # lantern body at the centre of the glow
    for y in range(22, 40):
        for x in range(int(cx) - 5, int(cx) + 6):
            if 0 <= x < W:
                px[y * W + x] = 10 if y in (22, 23, 38, 39) else 8 if abs(x - cx) < 3 else 7
    # a stripe along the bottom that fills as the glow moves
    for y in range(H - 3, H):
        for x in range(int(cx)):
            px[y * W + x] = 9
    return px

def lzw(pixels, min_size=4):
    # Literal codes only, with a clear code before the table would grow, so
    # every code keeps min_size + 1 bits.
    clear, end, size = 1 << min_size, (1 << min_size) + 1, min_size + 1
    out, acc, nbits = bytearray(), 0, 0
    def put(code):
        nonlocal acc, nbits
        acc |= code << nbits; nbits += size
        while nbits >= 8:
            out.append(acc & 0xff); acc >>= 8; nbits -= 8
    room = (1 << size) - (end + 1) - 1
    put(clear)
    count = 0
    for p in pixels:
        if count == room:
            put(clear); count = 0
        put(p); count += 1
    put(end)
    if nbits: out.append(acc & 0xff)
    return out

gif = bytearray(b'GIF89a' + struct.pack('<HHBBB', W, H, 0xF3, 0, 0))
for c in pal: gif += bytes(c)
gif += b'\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00'  # loop for ever
for n in list(range(FRAMES)) + list(range(FRAMES - 2, 0, -1)):
    gif += b'\x21\xf9\x04\x00' + struct.pack("<H", 12) + b'\x00\x00'  # 80 ms per frame
    gif += b'\x2c' + struct.pack('<HHHHB', 0, 0, W, H, 0)
    data = lzw(frame(n))
    gif += b'\x04'
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        gif += bytes([len(chunk)]) + chunk
    gif += b'\x00'
gif += b'\x3b'
open(__import__('os').path.join(__import__('os').path.dirname(__file__), 'banner.gif'), 'wb').write(gif)
print(len(gif))
