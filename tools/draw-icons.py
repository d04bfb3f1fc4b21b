#!/usr/bin/env python3
"""Draws the five tray animation frames (icons 128 to 132) as XPM files and, for the
Windows resources, as .ico files, and the program's icon for the desktop (icon 128) as PNG
files in the hicolor theme's layout.

Each frame is a cyan octagon, edged in black on its four straight sides, with a green
cross that stands somewhere else in every frame, so that cycling the frames makes the
cross jump about. Each tray icon comes at 32 x 32 and 16 x 16 pixels; the desktop icon
at 16, 32, 48 and 128 pixels, the two small ones pixel for pixel the tray's icon 128.
The .ico files hold the tray's sizes and 24 pixels (a tray at 150 %), in 16 colours; icon
128, which is also the program's icon in Explorer, has 48 pixels too and 256 as PNG.

Usage: tools/draw-icons.py [xpm folder [png folder]]
       (default: ui/icons and dist/icons beside this script)
       tools/draw-icons.py --check   (exit status 1 when a file in place differs from
                                      what the script draws)
"""

import pathlib
import struct
import sys
import zlib

# One character per colour; ' ' is the transparent background outside the octagon.
PALETTE = {
    " ": "None",
    "k": "#000000",  # the four straight edges
    "t": "#008B8B",  # the diagonal edges, darker than the face so the outline reads
    "c": "#00FFFF",  # the face
    "g": "#00C000",  # the cross
    "d": "#004000",  # the cross's outline
}

# Where each frame's cross stands, as the centre's share of the width and height.
CROSS_CENTRES = {
    128: (0.66, 0.66),  # lower right
    129: (0.50, 0.70),  # lower centre
    130: (0.38, 0.36),  # upper left of centre
    131: (0.66, 0.34),  # upper right
    132: (0.79, 0.50),  # at the right edge
}

# Per size: corner cut of the octagon, width of the black edge, the cross's arm reach from
# its centre and its bar thickness, and the width of the cross's dark outline (0: none).
GEOMETRY = {
    32: {"cut": 9, "edge": 2, "reach": 5, "bar": 3, "outline": 1},
    24: {"cut": 7, "edge": 2, "reach": 3, "bar": 3, "outline": 1},
    16: {"cut": 5, "edge": 1, "reach": 2, "bar": 1, "outline": 0},
    48: {"cut": 14, "edge": 3, "reach": 8, "bar": 5, "outline": 2},
    128: {"cut": 36, "edge": 8, "reach": 20, "bar": 13, "outline": 4},
    256: {"cut": 72, "edge": 16, "reach": 40, "bar": 27, "outline": 8},
}
TRAY_SIZES = (32, 16)
# The sizes of each frame's .ico, largest first; the bigger crosses of icon 128 only fit its
# own corner. Windows takes 256 as a PNG image, the rest as 16-colour bitmaps.
ICO_SIZES = (32, 24, 16)
PROGRAM_ICON = 128
PROGRAM_ICO_SIZES = (256, 48, 32, 24, 16)
ICO_PNG_SIZES = (256,)
DESKTOP_ICON = 128
DESKTOP_SIZES = (16, 32, 48, 128)
# The name of the desktop icon in the theme: the desktop entry's id.
DESKTOP_NAME = "io.github.corvinetta.corvinetta"


def corner_distance(size, x, y):
    """How far inside the corner cuts a pixel lies (negative: outside the octagon)."""
    far = size - 1
    return min(x + y, far - x + y, x + far - y, far - x + far - y)


def octagon_pixel(size, x, y):
    g = GEOMETRY[size]
    inside = corner_distance(size, x, y) - g["cut"]
    if inside < 0:
        return " "
    far = size - 1
    if min(x, y, far - x, far - y) < g["edge"]:
        return "k"
    if inside < g["edge"]:
        return "t"
    return "c"


def cross_pixels(size, centre):
    """The cross's bar pixels and, at sizes that have it, its outline pixels."""
    g = GEOMETRY[size]
    cx = round(centre[0] * (size - 1))
    cy = round(centre[1] * (size - 1))
    half = g["bar"] // 2
    bars = set()
    for offset in range(-g["reach"], g["reach"] + 1):
        for across in range(-half, half + 1):
            bars.add((cx + offset, cy + across))
            bars.add((cx + across, cy + offset))
    outline = set()
    ring = range(-g["outline"], g["outline"] + 1)
    for x, y in bars:
        for dx in ring:
            for dy in ring:
                if (x + dx, y + dy) not in bars:
                    outline.add((x + dx, y + dy))
    return bars, outline


def draw(icon_id, size):
    rows = [[octagon_pixel(size, x, y) for x in range(size)] for y in range(size)]
    bars, outline = cross_pixels(size, CROSS_CENTRES[icon_id])
    for pixels, colour in ((outline, "d"), (bars, "g")):
        for x, y in pixels:
            # The cross stays on the face: it never paints over the edges or the background.
            if 0 <= x < size and 0 <= y < size and rows[y][x] == "c":
                rows[y][x] = colour
            elif colour == "g":
                raise ValueError(f"cross of icon {icon_id} at {size} leaves the face at {x},{y}")
    return ["".join(row) for row in rows]


def xpm_text(icon_id, size):
    rows = draw(icon_id, size)
    used = [key for key in PALETTE if any(key in row for row in rows)]
    lines = [f"{size} {size} {len(used)} 1"]
    lines += [f"{key} c {PALETTE[key]}" for key in used]
    lines += rows
    body = ",\n".join(f'"{line}"' for line in lines)
    name = f"icon_{icon_id}_{size}_xpm"
    return f"/* XPM */\nstatic const char* {name}[] = {{\n{body}}};\n"


def rgb(key):
    value = PALETTE[key]
    return (0, 0, 0) if value == "None" else tuple(int(value[i : i + 2], 16) for i in (1, 3, 5))


def ico_image(icon_id, size):
    """One icon image as the system keeps it: a 4-bit bottom-up bitmap of twice the height
    (colours, then the 1-bit transparency mask), 16 palette entries."""
    rows = draw(icon_id, size)
    keys = [key for key in PALETTE if key != " "]
    index = {" ": 0} | {key: i + 1 for i, key in enumerate(keys)}
    palette = [(0, 0, 0)] + [rgb(key) for key in keys]
    palette += [(0, 0, 0)] * (16 - len(palette))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    colours = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    pixels = b""
    mask = b""
    mask_stride = (size + 31) // 32 * 4
    for row in reversed(rows):
        nibbles = [index[c] for c in row]
        line = bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, size, 2))
        pixels += line + b"\0" * (-len(line) % 4)
        bits = 0
        for c in row:
            bits = (bits << 1) | (1 if c == " " else 0)
        mask += bits.to_bytes(size // 8, "big") + b"\0" * (mask_stride - size // 8)
    return header + colours + pixels + mask


def ico_bytes(icon_id):
    sizes = PROGRAM_ICO_SIZES if icon_id == PROGRAM_ICON else ICO_SIZES
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    images = []
    for size in sizes:
        png = size in ICO_PNG_SIZES
        image = png_bytes(icon_id, size) if png else ico_image(icon_id, size)
        colours, bits = (0, 32) if png else (16, 4)
        # A size of 256 is written as 0 in the directory's byte.
        out += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, bits,
                           len(image), offset)
        offset += len(image)
        images.append(image)
    return out + b"".join(images)


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_pixels(icon_id, size):
    """The rows as RGBA bytes, each led by PNG's filter byte 0; outside the octagon is clear."""
    raw = bytearray()
    for row in draw(icon_id, size):
        raw.append(0)
        for key in row:
            colour = PALETTE[key]
            if colour == "None":
                raw += bytes(4)
            else:
                raw += bytes.fromhex(colour[1:]) + b"\xff"
    return bytes(raw)


def png_bytes(icon_id, size):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(png_pixels(icon_id, size), 9)) +
            png_chunk(b"IEND", b""))


def png_size_and_pixels(data):
    """The width, height and filtered pixel rows of a PNG this script wrote."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    at, width, height, idat = 8, 0, 0, b""
    while at < len(data):
        (length,) = struct.unpack(">I", data[at:at + 4])
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height = struct.unpack(">II", body[:8])
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    return width, height, zlib.decompress(idat)


def outputs(xpm_folder, png_folder):
    """Every file the script draws: (path, bytes, how to compare it with a file in place)."""
    for icon_id in CROSS_CENTRES:
        for size in TRAY_SIZES:
            yield (xpm_folder / f"icon-{icon_id}-{size}.xpm",
                   xpm_text(icon_id, size).encode(), bytes)
        yield xpm_folder / f"icon-{icon_id}.ico", ico_bytes(icon_id), bytes
    for size in DESKTOP_SIZES:
        path = png_folder / "hicolor" / f"{size}x{size}" / "apps" / f"{DESKTOP_NAME}.png"
        yield path, png_bytes(DESKTOP_ICON, size), png_size_and_pixels


def main():
    here = pathlib.Path(__file__).resolve().parent
    arguments = [a for a in sys.argv[1:] if a != "--check"]
    check = len(arguments) != len(sys.argv) - 1
    xpm_folder = pathlib.Path(arguments[0]) if arguments else here.parent / "ui" / "icons"
    png_folder = pathlib.Path(arguments[1]) if len(arguments) > 1 else here.parent / "dist" / "icons"
    differing = 0
    for path, data, compared in outputs(xpm_folder, png_folder):
        if check:
            if not path.exists() or compared(path.read_bytes()) != compared(data):
                print(f"{path}: not what the script draws", file=sys.stderr)
                differing += 1
            continue
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        print(path)
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
