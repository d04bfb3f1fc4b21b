#!/usr/bin/env python3
"""Reads the resources back from a built corvinetta.exe, as the MinGW tools see them, and
checks what Windows takes from them: the version resource (numbers and texts from the
project's version), the manifest (per-monitor DPI awareness v2, common controls 6, long
paths, Windows 7 to 11, no elevation) and the icons (the .ico files of ui/icons, icon 128 at
16, 24, 32, 48 and 256 pixels, the other frames at 16, 24 and 32). corvinetta-capture.exe
has the same, of the icons only 128, and the event log's message table.

Usage: check-resources.py <corvinetta.exe | corvinetta-capture.exe> <project version> <icon folder>
"""

import pathlib
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

WINDRES = "x86_64-w64-mingw32-windres"
RT_ICON, RT_MESSAGETABLE, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 11, 14, 16, 24
FRAMES = (128, 129, 130, 131, 132)
PROGRAM_ICON_SIZES = [16, 24, 32, 48, 256]
FRAME_SIZES = [16, 24, 32]
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def read_id(data, at):
    """A type or name of a .res header: 0xFFFF and a number, or a zero-ended UTF-16 text."""
    (first,) = struct.unpack_from("<H", data, at)
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, at + 2)[0], at + 4
    end = at
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def resources(exe):
    """{(type, name): bytes} of every resource of the program, through a .res file."""
    with tempfile.TemporaryDirectory() as folder:
        res = pathlib.Path(folder) / "program.res"
        subprocess.run([WINDRES, "-i", exe, "-O", "res", "-o", str(res)], check=True)
        data = res.read_bytes()
    found = {}
    at = 0
    while at < len(data):
        size, header_size = struct.unpack_from("<II", data, at)
        kind, after = read_id(data, at + 8)
        name, _ = read_id(data, after)
        body = data[at + header_size:at + header_size + size]
        if size:
            found[(kind, name)] = body
        at += header_size + size + (-size % 4)
    return found


def version_texts(exe):
    """The VERSIONINFO as windres writes it back in resource script form."""
    text = subprocess.run([WINDRES, "-i", exe, "-O", "rc"], check=True, capture_output=True,
                          text=True).stdout
    numbers = {m.group(1): m.group(2).replace(" ", "")
               for m in re.finditer(r"^\s*(FILEVERSION|PRODUCTVERSION) ([0-9, ]+)$", text, re.M)}
    values = dict(re.findall(r'VALUE "(\w+)", "([^"]*)"', text))
    return numbers, values


def check_version(exe, version):
    parts = (version.split(".") + ["0", "0", "0"])[:4]
    numbers, values = version_texts(exe)
    for field in ("FILEVERSION", "PRODUCTVERSION"):
        check(numbers.get(field) == ",".join(parts),
              f"{field} is {numbers.get(field)}, not {','.join(parts)}")
    for key, expected in (("FileVersion", version), ("ProductVersion", version),
                          ("ProductName", "corvinetta"),
                          ("OriginalFilename", pathlib.Path(exe).name)):
        check(values.get(key) == expected, f"{key} is {values.get(key)!r}, not {expected!r}")
    check(values.get("FileDescription", "").strip() != "", "no FileDescription")


def check_manifest(found):
    data = found.get((RT_MANIFEST, 1))
    check(data is not None, "no manifest (resource 1 of type 24)")
    if data is None:
        return
    root = ElementTree.fromstring(data)
    everything = list(root.iter())

    def texts(tag):
        return [e.text.strip() for e in everything if e.tag.endswith("}" + tag) and e.text]

    check(texts("dpiAwareness") == ["PerMonitorV2"], f"dpiAwareness {texts('dpiAwareness')}")
    check(texts("dpiAware") == ["true/pm"], f"dpiAware {texts('dpiAware')}")
    check(texts("longPathAware") == ["true"], f"longPathAware {texts('longPathAware')}")
    controls = [e for e in everything if e.tag.endswith("}assemblyIdentity") and
                e.get("name") == "Microsoft.Windows.Common-Controls"]
    check(len(controls) == 1 and controls[0].get("version") == "6.0.0.0" and
          controls[0].get("publicKeyToken") == "6595b64144ccf1df",
          "no dependency on the common controls 6.0.0.0")
    systems = {e.get("Id") for e in everything if e.tag.endswith("}supportedOS")}
    check(systems == SUPPORTED_OS, f"supported systems {sorted(systems)}")
    levels = [e.get("level") for e in everything if e.tag.endswith("}requestedExecutionLevel")]
    check(levels == ["asInvoker"], f"execution level {levels}")


def ico_images(path):
    """(size, image bytes) of each picture of an .ico file."""
    data = path.read_bytes()
    _, _, count = struct.unpack_from("<HHH", data, 0)
    images = []
    for i in range(count):
        width, _, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((width or 256, data[offset:offset + length]))
    return images


def check_icons(found, icon_folder, frames):
    for frame in frames:
        group = found.get((RT_GROUP_ICON, frame))
        check(group is not None, f"no icon {frame}")
        if group is None:
            continue
        _, _, count = struct.unpack_from("<HHH", group, 0)
        entries = [struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i) for i in range(count)]
        in_program = sorted(((e[0] or 256), found.get((RT_ICON, e[7]))) for e in entries)
        drawn = sorted(ico_images(icon_folder / f"icon-{frame}.ico"))
        sizes = [size for size, _ in in_program]
        expected = PROGRAM_ICON_SIZES if frame == 128 else FRAME_SIZES
        check(sizes == expected, f"icon {frame} has the sizes {sizes}, not {expected}")
        check(in_program == drawn, f"icon {frame} is not the drawing of icon-{frame}.ico")
        big = dict(in_program).get(256)
        if big is not None:
            check(big.startswith(b"\x89PNG"), f"icon {frame}'s 256 pixels are not a PNG")


def main():
    exe, version, icon_folder = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    found = resources(exe)
    check_version(exe, version)
    check_manifest(found)
    capture = pathlib.Path(exe).name == "corvinetta-capture.exe"
    check_icons(found, icon_folder, (128,) if capture else FRAMES)
    if capture:
        check(any(kind == RT_MESSAGETABLE for kind, _ in found), "no message table")
    for failure in failures:
        print(f"check-resources.py: {exe}: {failure}", file=sys.stderr)
    if not failures:
        print(f"check-resources.py: {exe}: version {version}, manifest and icons as drawn")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
