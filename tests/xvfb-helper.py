#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The Telvaro developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""Small pieces for tests/xvfb-window.sh that the X tools do not offer.

  xvfb-helper.py pty            hold a pseudo-terminal: print its slave path,
                                then "opened", "closed" and "data <hex>" as
                                the program opens, closes and writes to it
  xvfb-helper.py close WINDOW   ask WINDOW to close, as a window manager's
                                close button does (WM_DELETE_WINDOW)
"""
import ctypes
import os
import select
import signal
import sys


def hold_pty():
    master, slave = os.openpty()
    path = os.ttyname(slave)
    os.close(slave)  # the master reports a hang-up while no slave is open
    print(path, flush=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    poller = select.poll()
    poller.register(master, select.POLLIN)
    was_open = False
    while True:
        events = dict(poller.poll(10)).get(master, 0)
        if events & select.POLLIN:
            try:
                data = os.read(master, 4096)
                if data:
                    print("data", data.hex(), flush=True)
            except OSError:
                pass  # EIO: no slave open
        is_open = not events & select.POLLHUP
        if is_open != was_open:
            print("opened" if is_open else "closed", flush=True)
            was_open = is_open
        if not is_open:
            select.select([], [], [], 0.01)


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


def close_window(window):
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("xvfb-helper.py: cannot open the display")
    event = XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", False)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", False)
    x11.XSendEvent(display, window, False, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


if __name__ == "__main__":
    if sys.argv[1:] == ["pty"]:
        hold_pty()
    elif len(sys.argv) == 3 and sys.argv[1] == "close":
        close_window(int(sys.argv[2], 0))
    else:
        sys.exit(__doc__)
