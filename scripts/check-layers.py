#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Telvaro developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks that no file of a lower layer includes one of a higher layer.

Every library publishes its own folder as include root and headers are
included by their bare names, so the build itself refuses an include from a
library that is not linked. This is the second line: it knows every library
and also the parts of the window, which share one library.

The layers, lowest first: the stop signals (src/signals), the timing
layer (src/timing: the back-off and the clock every program's timers come
from), the protocol (src/commands), the serial layer (src/serial), the network ports (src/net),
the link engine (src/link); above the engine, side by side, the window's
side of the link (src/windowlink) and what telvaroctl and telvarod share
(src/remote), and the shared layer's network side (src/remotenet); beside them the configuration file's reader (src/config),
which includes only the port parser and the escaper below it, and the MQTT
client (src/mqtt), which includes only the timing layer. On top, each on
its own: the window, the command-line client (src/ctl) with its plugin (src/ctlnet), and the service
(src/service), its HTTP side (src/http) and its program (src/daemon). The programs never include
each other: the service stands on the shared layer, never on telvaroctl.
Inside the window, lowest first: the toolkit adapter (src/toolkit), the
warning dialog (src/errors), the operator's controls (src/controls), the
window itself (src/app). Each may include only its own layer and the ones
below it. Prints every offending include and exits 1 if there is
one.

    scripts/check-layers.py [SRC_DIR]
"""
import pathlib
import re
import sys

# What each layer (a folder of src) may include.
BELOW_TOP = {"signals", "timing", "commands", "serial", "net", "link"}
SHARED = BELOW_TOP | {"remote"}
WINDOW_PARTS = ["toolkit", "errors", "controls", "app"]
ALLOWED = {
    "signals": {"signals"},
    "timing": {"timing"},
    "commands": {"commands"},
    "serial": {"commands", "serial"},
    "net": {"commands", "serial", "net"},
    "link": {"timing", "commands", "serial", "link"},
    "windowlink": {"timing", "commands", "serial", "link", "windowlink"},
    # The shared layer reads set and group names by the configuration's
    # rule (which names its topics reserve).
    # Without the network ports: a program hands in their side
    # (remotenet), so that one on local ports loads no network library.
    "remote": (BELOW_TOP - {"net"}) | {"config", "remote"},
    "remotenet": BELOW_TOP | {"config", "remote", "remotenet"},
    # telvaroctl itself has no network side: its plugin (ctlnet) has.
    "ctl": (SHARED - {"net"}) | {"ctl", "config"},
    "ctlnet": SHARED | {"ctl", "config", "mqtt", "remotenet", "ctlnet"},
    # The service's layers: the configuration includes only the port
    # parser (serial) and the escaper (protocol), so that its check refuses
    # a port as the programs do, with their message; the MQTT client only
    # the timing layer (its back-off and clock); the service (the sets'
    # links and the bridge) stands on
    # the shared words, exchange and results, the configuration and the
    # client; the daemon on all of them. Neither includes telvaroctl's.
    "config": {"commands", "serial", "config"},
    "mqtt": {"timing", "mqtt"},
    "service": SHARED | {"config", "mqtt", "remotenet", "service"},
    # The HTTP side stands on the service (the bridge is its one way to a set).
    "http": SHARED | {"config", "mqtt", "remotenet", "service", "http"},
    "daemon": SHARED | {"config", "mqtt", "remotenet", "service", "http", "daemon"},
}
for i, part in enumerate(WINDOW_PARTS):
    ALLOWED[part] = BELOW_TOP | {"windowlink"} | set(WINDOW_PARTS[: i + 1])


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
    # Which layer each header is in, by the name it is included by.
    layer_of = {}
    for header in src.rglob("*.h"):
        layer = header.relative_to(src).parts[0]
        if layer not in ALLOWED:
            print(f"{header.relative_to(src)}: a folder the layer check does not know")
            return 1
        if header.name in layer_of:
            print(f"{header.relative_to(src)}: a second header of this name; bare includes need one")
            return 1
        layer_of[header.name] = layer
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        relative = path.relative_to(src)
        own = relative.parts[0]
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            m = include.match(line)
            if not m:
                continue
            if "/" in m.group(1):
                faults.append(f"{relative}:{number}: {m.group(1)}: headers are included by their bare names")
                continue
            target = layer_of.get(m.group(1))
            if target is None or target.endswith(".moc"):
                continue  # moc output and the like
            if target not in ALLOWED[own]:
                faults.append(f"{relative}:{number}: the {own} layer includes {m.group(1)} of the {target} layer")
    for fault in faults:
        print(fault)
    print(f"layers: {len(faults)} include(s) across the layers" if faults else "layers: every include points down or within its layer")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
