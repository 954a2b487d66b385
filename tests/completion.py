#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The Telvaro developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""The bash completions of telvaroctl, telvarod and telvaro-tvsim as a user
meets them: an interactive bash on a pseudo-terminal, with bash-completion
loaded the way a login loads it, finds each completion in the installed tree
(XDG_DATA_DIRS) by itself; each line is
typed, followed by TAB TAB, and judged by what the line became and the list
that bash printed.

    tests/completion.py USR     USR: the installed tree (its bin/ and share/)
"""

import glob
import os
import pty
import select
import sys
import tempfile
import time

COMMANDS = {"power", "input", "channel", "volume", "mute", "surround", "broadcast", "audio", "sleep", "avmode",
            "screen", "raw", "list"}


class Shell:
    def __init__(self, usr, scratch):
        rc = os.path.join(scratch, "rc")
        with open(rc, "w") as f:
            # Nothing else of the machine's: no ~/.inputrc, no user completions.
            f.write(". /usr/share/bash-completion/bash_completion\n"
                    "PS1='$ '\n"
                    "bind 'set bell-style none'\n"
                    "bind 'set completion-display-width 0'\n"  # one candidate a line
                    "bind 'set completion-query-items 10000'\n"
                    "bind 'set page-completions off'\n"
                    # Ctrl+X Ctrl+P prints the line as readline holds it.
                    "bind -x '\"\\C-x\\C-p\": printf \"LINE<%s>\\n\" \"$READLINE_LINE\"'\n")
        env = {
            "PATH": os.path.join(usr, "bin") + ":/usr/bin:/bin",
            "XDG_DATA_DIRS": os.path.join(usr, "share"),
            "HOME": scratch,
            "BASH_COMPLETION_USER_DIR": os.path.join(scratch, "none"),
            "INPUTRC": "/dev/null",
            "TERM": "dumb",
            "LANG": "C.UTF-8",
        }
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(scratch)
            os.execvpe("bash", ["bash", "--rcfile", rc, "--noprofile", "-i"], env)
        # The quotes keep the typed echo of a marker from matching it.
        os.write(self.fd, b'echo RE""ADY\n')
        self.read_until(b"READY\r\n")

    def read_until(self, marker, timeout=20, since=b""):
        """Reads until `marker` has come after `since`."""
        out = b""
        end = time.monotonic() + timeout
        while marker not in out.partition(since)[2] if since else marker not in out:
            ready, _, _ = select.select([self.fd], [], [], max(0, end - time.monotonic()))
            if not ready:
                raise TimeoutError("bash printed only %r" % out)
            out += os.read(self.fd, 4096)
        return out

    def read_quiet(self, quiet=0.3, timeout=20):
        """Reads until bash has printed nothing for `quiet` seconds."""
        out = b""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            ready, _, _ = select.select([self.fd], [], [], quiet)
            if not ready:
                return out
            out += os.read(self.fd, 4096)
        raise TimeoutError("bash did not stop printing: %r" % out[-2000:])

    def complete(self, line):
        """Types `line` and TAB TAB; returns the line then and the list shown.
        The first TAB completes as far as the candidates agree; the second
        lists them if that changed nothing."""
        # One step at a time, each once bash has answered the one before: on a
        # loaded machine keys typed ahead of a completion could otherwise
        # meet readline in another state.
        os.write(self.fd, line.encode() + b"\t\t")
        out = self.read_quiet()
        os.write(self.fd, b"\x18\x10")
        out += self.read_until(b">\r\n", since=b"LINE<")
        os.write(self.fd, b"\x15" + b'echo MA""RK\n')
        self.read_until(b"\r\nMARK\r\n")
        out = out.decode(errors="replace")
        before, _, after = out.partition("LINE<")
        now = after.partition(">\r\n")[0]
        shown = [row for row in before.split("\r\n")[1:] if row and not row.startswith("$ ")]
        return now, shown

    def close(self):
        os.write(self.fd, b"exit\n")
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def main():
    usr = os.path.abspath(sys.argv[1])
    failures = []

    def check(what, ok, detail):
        if not ok:
            failures.append("%s: %s" % (what, detail))

    with tempfile.TemporaryDirectory() as scratch:
        # The sets come from the file that --config names (in the shell's folder).
        with open(os.path.join(scratch, "t.conf"), "w") as f:
            f.write("[mqtt]\nhost = hub\n\n[set hall]\nport = 3\n  [set  kitchen ]\nport = 4\n# [set attic]\n")
        shell = Shell(usr, scratch)
        try:
            port = "telvaroctl -p 3 "
            # (typed, the line after TAB TAB, the list it shows or None for any)
            cases = [
                ("telvaroctl --j", "telvaroctl --json ", []),
                # The first command of the line, its name and its words.
                (port + "mu", port + "mute o", []),
                (port + "mute o", port + "mute o", ["off", "on"]),
                (port + "", port, sorted(COMMANDS)),
                # The second command, after each way of quoting ';'.
                (port + "power on \\; ", port + "power on \\; ", sorted(COMMANDS)),
                (port + "power on ';' ", port + "power on ';' ", sorted(COMMANDS)),
                (port + "power on \\; mute ", port + "power on \\; mute o", []),
                (port + "power on ';' mute o", port + "power on ';' mute o", ["off", "on"]),
                (port + "power on ';' screen dot", port + "power on ';' screen dot-by-dot ", []),
                # A time of the sleep timer is one word, colon and all.
                (port + "sleep 0:", port + "sleep 0:30 ", []),
                (port + "sleep 1:3", port + "sleep 1:30 ", []),
                (port + "sleep ", port + "sleep ", sorted("off 30 60 90 120 150 0:30 1:00 1:30 2:00 2:30".split())),
                # The numbers of a list are those --help gives (0-7), with the names.
                (port + "avmode ", port + "avmode ",
                 sorted([str(n) for n in range(8)] +
                        "standard movie game av-memory dynamic-fixed dynamic pc".split())),
                # Ports: numbers, the network schemes (no blank after them), devices.
                ("telvaroctl -p tc", "telvaroctl -p tcp://", []),
                ("telvaroctl -p rfc2217:", "telvaroctl -p rfc2217://", []),
                ("telvaroctl -p CO", "telvaroctl -p COM", []),
                ("telvaroctl -p COM1", "telvaroctl -p COM1", sorted("COM%d" % n for n in [1] + list(range(10, 17)))),
                ("telvaroctl --config t.conf -s ", "telvaroctl --config t.conf -s ", ["hall", "kitchen"]),
                ("telvaroctl --config t.conf --set k", "telvaroctl --config t.conf --set kitchen ", []),
                ("telvaroctl --config t.conf -s hall mu", "telvaroctl --config t.conf -s hall mute o", []),
                ("telvaroctl --config absent.conf -s ", "telvaroctl --config absent.conf -s ", []),
                ("telvaroctl --conf", "telvaroctl --config ", []),
                # telvarod: the options of its --help, a file after --config.
                ("telvarod --", "telvarod --", sorted(["--config", "--check-config", "--verbose", "--help",
                                                         "--version"])),
                ("telvarod --ch", "telvarod --check-config ", []),
                ("telvarod -c t.c", "telvarod -c t.conf ", []),
                ("telvarod --config=t.c", "telvarod --config=t.conf ", []),
                # telvaro-tvsim: its options, a path after --link, nothing for a number.
                ("telvaro-tvsim --no-p", "telvaro-tvsim --no-pacing ", []),
                ("telvaro-tvsim --hang", "telvaro-tvsim --hangup-after ", []),
                ("telvaro-tvsim --link t.c", "telvaro-tvsim --link t.conf ", []),
                ("telvaro-tvsim --tcp ", "telvaro-tvsim --tcp ", []),
                ("telvaro-tvsim --tcp 0 --sil", "telvaro-tvsim --tcp 0 --silent ", []),
            ]
            for typed, want_line, want_list in cases:
                line, shown = shell.complete(typed)
                check(repr(typed), line == want_line, "the line became %r, not %r" % (line, want_line))
                if want_list is not None:
                    check(repr(typed), sorted(shown) == want_list, "bash listed %r, not %r" % (shown, want_list))
            _, shown = shell.complete(port + "mute on \\; power on ';' input ")
            check("input after two separators", {"tv", "ilink", "1", "6"} <= set(shown), "bash listed %r" % shown)

            # -p offers the port numbers, the schemes and the devices that are
            # there, each once; a pattern that matches nothing is not offered.
            devices = set()
            for pattern in ("/dev/serial/by-id/*", "/dev/ttyUSB*", "/dev/ttyACM*", "/dev/ttyS*"):
                devices.update(glob.glob(pattern))
            _, shown = shell.complete("telvaroctl -p ")
            want = {str(n) for n in range(1, 17)} | {"tcp://", "rfc2217://"} | devices
            check("-p", set(shown) == want, "bash listed %r, not %r" % (sorted(shown), sorted(want)))
            for typed in ("telvaroctl -p ", "telvaroctl -p /dev/tty"):
                _, shown = shell.complete(typed)
                check(repr(typed), len(shown) == len(set(shown)), "a device listed twice: %r" % shown)
                check(repr(typed), not any("*" in s for s in shown), "a pattern listed: %r" % shown)
                check(repr(typed), all(os.path.lexists(s) for s in shown if s.startswith("/")),
                      "a device that is not there: %r" % shown)
        finally:
            shell.close()

    for failure in failures:
        print("FAIL: completion of %s" % failure, file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
