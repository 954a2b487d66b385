#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Telvaro developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that no file of a lower layer includes one of a higher layer.

The layers, lowest first: the protocol (src/commands, and the message texts
in src/errors/Messages.*), the serial layer (src/serial), the link (src/link: the engine and the
window's tick-stepped machine, on Qt Core), and on top of them, side by
side, the command-line remote control (src/ctl) and the window (everything
else under src). Each may include only its own layer and the ones below it;
the two on top never include each other. Inside the window the same holds
for its parts, lowest first: the toolkit adapter, the warning dialog, the
operator's controls, the window itself (src/app).
Prints every offending include and exits 1 if there is one.

    scripts/check-layers.py [SRC_DIR]
"""
import pathlib
import re
import sys

# What each layer may include.
BELOW_WINDOW = {"protocol", "serial", "engine"}
WINDOW_PARTS = ["toolkit", "errors", "controls", "app"]
ALLOWED = {
    "protocol": {"protocol"},
    "serial": {"protocol", "serial"},
    "engine": {"protocol", "serial", "engine"},
    "ctl": {"protocol", "serial", "engine", "ctl"},
}
for i, part in enumerate(WINDOW_PARTS):
    ALLOWED[part] = BELOW_WINDOW | set(WINDOW_PARTS[: i + 1])


def layer_of(relative: pathlib.PurePosixPath) -> str:
    parts = relative.parts
    if parts[0] == "commands" or (parts[0] == "errors" and relative.stem == "Messages"):
        return "protocol"
    if parts[0] == "serial":
        return "serial"
    if parts[0] == "link":
        return "engine"
    if parts[0] == "ctl":
        return "ctl"
    if parts[0] in WINDOW_PARTS:
        return parts[0]
    return "app"


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        relative = pathlib.PurePosixPath(path.relative_to(src).as_posix())
        own = layer_of(relative)
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = include.match(line)
            if not m or not (src / m.group(1)).exists():
                continue
            target = layer_of(pathlib.PurePosixPath(m.group(1)))
            if target not in ALLOWED[own]:
                faults.append(f"{relative}:{number}: the {own} layer includes {m.group(1)} "
                              f"of the {target} layer")
    for fault in faults:
        print(fault)
    print(f"layers: {len(faults)} include(s) across the layers" if faults else "layers: every include points down or within its layer")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
