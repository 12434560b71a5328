# Draws the page editor's pictures as RGBA PNG files: the corner handle, the
# tool buttons (auto crop, whole page, turn left and right), the previous and
# next buttons and the preview button in their states, and the page-format
# picture. Shapes are given as inside-tests and drawn 4 x 4 supersampled.
import math, struct, zlib

def png(path, w, h, pixels):
    raw = b"".join(b"\x00" + bytes(pixels[y * w * 4:(y + 1) * w * 4]) for y in range(h))
    def chunk(kind, data):
        c = kind + data
        return struct.pack(">I", len(data)) + c + struct.pack(">I", zlib.crc32(c) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))

def draw(path, size, layers):
    """layers: list of (colour rgba, inside(x, y) with x, y in 0..1)."""
    w = h = size
    px = bytearray(w * h * 4)
    for y in range(h):
        for x in range(w):
            r = g = b = a = 0.0
            for colour, inside in layers:
                hits = 0
                for sy in range(4):
                    for sx in range(4):
                        if inside((x + (sx + 0.5) / 4) / w, (y + (sy + 0.5) / 4) / h):
                            hits += 1
                cov = hits / 16 * colour[3] / 255
                r = r * (1 - cov) + colour[0] * cov
                g = g * (1 - cov) + colour[1] * cov
                b = b * (1 - cov) + colour[2] * cov
                a = a * (1 - cov) + cov
            i = (y * w + x) * 4
            if a > 0:
                px[i:i + 4] = bytes([int(r / a + 0.5), int(g / a + 0.5), int(b / a + 0.5), int(a * 255 + 0.5)])
    png(path, w, h, px)

def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r

def ring(cx, cy, r0, r1):
    return lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1

def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1

def frame(x0, y0, x1, y1, t):
    return lambda x, y: rect(x0, y0, x1, y1)(x, y) and not rect(x0 + t, y0 + t, x1 - t, y1 - t)(x, y)

def polygon(points):
    def inside(x, y):
        c = False
        n = len(points)
        for i in range(n):
            (xa, ya), (xb, yb) = points[i], points[(i + 1) % n]
            if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
                c = not c
        return c
    return inside

def arc_arrow(clockwise):
    # Three quarters of a ring with an arrow head at its end.
    def body(x, y):
        if not ring(0.5, 0.52, 0.24, 0.34)(x, y):
            return False
        ang = math.degrees(math.atan2(y - 0.52, x - 0.5))
        return not (-100 < ang < -20) if clockwise else not (-160 < ang < -80)
    head = polygon([(0.62, 0.05), (0.62, 0.42), (0.9, 0.24)]) if clockwise else \
        polygon([(0.38, 0.05), (0.38, 0.42), (0.1, 0.24)])
    return lambda x, y: body(x, y) or head(x, y)

BLUE = (0, 114, 198, 255)
DARK = (70, 70, 70, 255)
GREY = (150, 150, 150, 255)
LIGHT = (190, 190, 190, 255)
WHITE = (255, 255, 255, 255)
GREEN = (15, 219, 15, 255)

# Corner handle: a white disc with a blue ring, drawn at three times its size.
draw("coner.png", 16, [(WHITE, circle(0.5, 0.5, 0.45)), (BLUE, ring(0.5, 0.5, 0.3, 0.45)),
                       (BLUE, circle(0.5, 0.5, 0.1))])

# Auto crop: a tilted page with green corner marks.
page = polygon([(0.25, 0.12), (0.85, 0.2), (0.75, 0.88), (0.15, 0.8)])
draw("crop.png", 56, [(LIGHT, page), (DARK, lambda x, y: page(x, y) and not polygon(
    [(0.3, 0.19), (0.77, 0.25), (0.69, 0.81), (0.22, 0.75)])(x, y))] +
     [(GREEN, circle(cx, cy, 0.08)) for cx, cy in [(0.25, 0.12), (0.85, 0.2), (0.75, 0.88), (0.15, 0.8)]])

# Whole page: a frame with arrows out to the corners.
draw("expand.png", 56, [(DARK, frame(0.1, 0.1, 0.9, 0.9, 0.07)),
                        (BLUE, polygon([(0.2, 0.2), (0.45, 0.2), (0.2, 0.45)])),
                        (BLUE, polygon([(0.8, 0.8), (0.55, 0.8), (0.8, 0.55)])),
                        (BLUE, polygon([(0.8, 0.2), (0.8, 0.45), (0.55, 0.2)])),
                        (BLUE, polygon([(0.2, 0.8), (0.45, 0.8), (0.2, 0.55)]))])

draw("left.png", 56, [(DARK, arc_arrow(False))])
draw("right.png", 56, [(DARK, arc_arrow(True))])

# Previous and next: a disc with a triangle; states normal, pressed, hover,
# disabled (_01 .. _04).
states = {"01": DARK, "02": BLUE, "03": (40, 40, 40, 255), "04": LIGHT}
for name, colour in states.items():
    draw("back_%s.png" % name, 36, [(colour, circle(0.5, 0.5, 0.46)),
                                    (WHITE, polygon([(0.62, 0.25), (0.62, 0.75), (0.3, 0.5)]))])
    draw("forvard_%s.png" % name, 36, [(colour, circle(0.5, 0.5, 0.46)),
                                       (WHITE, polygon([(0.38, 0.25), (0.38, 0.75), (0.7, 0.5)]))])

# Preview: a page with crop marks; checked (_01, _02 hovered) blue, unchecked
# (_03, _04 hovered) grey.
for name, colour in {"01": BLUE, "02": (30, 140, 230, 255), "03": GREY, "04": DARK}.items():
    draw("crop_%s.png" % name, 55, [(colour, circle(0.5, 0.5, 0.48)),
                                    (WHITE, rect(0.3, 0.22, 0.7, 0.78)),
                                    (colour, rect(0.36, 0.3, 0.64, 0.34)),
                                    (colour, rect(0.36, 0.42, 0.64, 0.46)),
                                    (colour, rect(0.36, 0.54, 0.56, 0.58))])

# Page format: two pages of different size.
draw("icon_format.png", 40, [(GREY, rect(0.1, 0.25, 0.55, 0.9)), (WHITE, rect(0.14, 0.29, 0.51, 0.86)),
                             (DARK, rect(0.45, 0.08, 0.92, 0.92)), (WHITE, rect(0.5, 0.13, 0.87, 0.87))])
