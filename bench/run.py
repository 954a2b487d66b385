#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The Telvaro developers
# SPDX-License-Identifier: GPL-3.0-or-later

"""Runs Telvaro's benchmarks side by side with their floors and prints a table.

Every figure comes from several runs in one session, each Telvaro run next to
a run of the floor it is compared with, because the machines are shared and
noisy. A cell reads "median [min-max]" over the runs; a ratio is the median of
the per-run ratios (Telvaro's run over the floor's run beside it: at the same
time for the idle figures, just before it for the others), a difference is
taken between the two medians. scripts/bench builds the programs and calls
this; see bench/RESULTS.md for what each benchmark measures and why.
"""

import argparse
import datetime
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

PHYSICAL_CYCLE_MS = 12 * 10 / 9600 * 1000  # 9 bytes out, 3 back, 10 bits each at 9600 baud

# The targets, each against the floor of the same run (the click's are
# Telvaro's own times: its floor is the line itself).
IDLE_MAX_RATIO = 1.10
CLICK_MAX_MEDIAN_MS = 0.25
CLICK_MAX_P99_MS = 0.6
CYCLE_MAX_EXTRA_TICKS = {"median ms": 3, "p99 ms": 4}
STARTUP_MAX_RATIO = 1.05
PEAK_MEMORY_MAX_RATIO = 1.05
SERVICE_IDLE_MAX_SHARE = 0.001  # of one core
SERVICE_MEMORY_MAX_KB_PER_SET = 64
SERVICE_LATENCY_MAX_EXTRA_MS = 1.0
SERVICE_GROUP_MAX_RATIO = 1.5


class BenchError(RuntimeError):
    pass


class Runner:
    def __init__(self, bindir, qpa):
        self.bindir = bindir
        self.qpa = qpa

    def start(self, program, *args, stamp_spawn=False):
        env = dict(os.environ)
        env["QT_QPA_PLATFORM"] = self.qpa
        env.setdefault("XDG_RUNTIME_DIR", "/tmp/runtime-" + str(os.getuid()))
        cmd = [os.path.join(self.bindir, program), *map(str, args)]
        if stamp_spawn:
            # CLOCK_MONOTONIC, the clock the child reads when its window is shown.
            env["BENCH_SPAWN_NS"] = str(time.monotonic_ns())
        return subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    @staticmethod
    def finish(proc, timeout=600):
        try:
            out, err = proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            raise
        if proc.returncode != 0:
            raise BenchError(f"{' '.join(proc.args[:3])} failed ({proc.returncode}):\n{err.strip()}")
        values = {}
        for line in out.splitlines():
            key, _, value = line.partition(" ")
            try:
                values[key] = float(value)
            except ValueError:
                values[key] = value
        return values

    def run(self, program, *args, stamp_spawn=False, timeout=600):
        return self.finish(self.start(program, *args, stamp_spawn=stamp_spawn), timeout)


def progress(text):
    print(f"[{time.strftime('%H:%M:%S')}] {text}", file=sys.stderr, flush=True)


class Series:
    """One figure over several runs."""

    def __init__(self, values):
        self.values = [v for v in values if v is not None]

    @property
    def median(self):
        return statistics.median(self.values)

    def cell(self, fmt):
        if not self.values:
            return "-"
        lo, hi = min(self.values), max(self.values)
        return f"{fmt.format(self.median)} [{fmt.format(lo)}–{fmt.format(hi)}]"


def collect(rows, key):
    return Series([r.get(key) for r in rows])


def paired_ratio(telvaro_rows, floor_rows, key):
    """Telvaro's run i over the floor's run i, which ran at the same time or
    just before it, and so met much the same load from the rest of the machine."""
    return Series([t[key] / f[key] for t, f in zip(telvaro_rows, floor_rows)])


def idle_section(r, runs, seconds):
    # The three run at the same time: each takes a few per cent of one core,
    # and so all three meet the same load from the rest of the machine.
    floor, stopped, running = [], [], []
    for i in range(runs):
        progress(f"idle {i + 1}/{runs}")
        procs = [r.start("telvaro-bench-floor", "idle", seconds), r.start("telvaro-bench", "idle", "stopped", seconds),
                 r.start("telvaro-bench", "idle", "running", seconds)]
        f, s, t = (r.finish(p) for p in procs)
        floor.append(f)
        stopped.append(s)
        running.append(t)
    return {"floor": floor, "stopped": stopped, "running": running}


def click_section(r, runs, clicks):
    out = {}
    for far in ("spin", "poll"):
        floor, telvaro = [], []
        for i in range(runs):
            progress(f"click to wire, {far} far end {i + 1}/{runs}")
            floor.append(r.run("floor_cycle", "wire", os.path.join(r.bindir, "bench-farend"), far, clicks))
            telvaro.append(r.run("telvaro-bench", "click", far, clicks))
        out[far] = {"floor": floor, "telvaro": telvaro}
    return out


def cycle_section(r, runs, cycles, paced_cycles):
    out = {}
    tvsim = os.path.join(r.bindir, "telvaro-tvsim")
    for pacing, count in (("unpaced", cycles), ("paced", paced_cycles)):
        floor, telvaro = [], []
        for i in range(runs):
            progress(f"command cycle, {pacing} {i + 1}/{runs}")
            floor.append(r.run("floor_cycle", "cycle", tvsim, pacing, count))
            telvaro.append(r.run("telvaro-bench", "cycle", pacing, count))
        out[pacing] = {"floor": floor, "telvaro": telvaro}
    return out


def startup_section(r, runs):
    absent = []
    for n in range(1, 17):
        absent += ["--com", f"{n}=/nonexistent/telvaro-bench/com{n}"]
    # Sixteen pseudo-terminals, held open here for the whole section.
    ptys = [os.openpty() for _ in range(16)]
    mapped = []
    for n, (_, slave) in enumerate(ptys, start=1):
        mapped += ["--com", f"{n}={os.ttyname(slave)}"]
    out = {"plain": [], "layout": [], "absent": [], "ptys": []}
    try:
        for i in range(runs):
            progress(f"startup {i + 1}/{runs}")
            out["plain"].append(r.run("telvaro-bench-floor", "startup", "plain", stamp_spawn=True))
            out["layout"].append(r.run("telvaro-bench-floor", "startup", "layout", stamp_spawn=True))
            out["absent"].append(r.run("telvaro-bench", "startup", *absent, stamp_spawn=True))
            out["ptys"].append(r.run("telvaro-bench", "startup", *mapped, stamp_spawn=True))
    finally:
        for master, slave in ptys:
            os.close(master)
            os.close(slave)
    out["lock_folder"] = lock_folder()
    listed = {int(v.get("ports_listed", -1)) for v in out["ptys"]}
    if listed != {16}:
        raise BenchError(f"the sixteen pseudo-terminals were listed as {listed} ports")
    return out


def memory_section(r, cycles):
    progress(f"memory over {cycles} command cycles")
    return r.run("telvaro-bench", "memory", cycles, timeout=3600)


class Fleet:
    """Simulated televisions, each on its own pseudo-terminal behind a link in
    a scratch folder, answering at the 9600-baud line rate."""

    def __init__(self, bindir, count):
        self.dir = tempfile.mkdtemp(prefix="telvaro-bench-ctl-")
        self.links = [os.path.join(self.dir, f"tv{i}") for i in range(count)]
        self.procs = [subprocess.Popen([os.path.join(bindir, "telvaro-tvsim"), "--link", link],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for link in self.links]
        deadline = time.monotonic() + 10
        while not all(os.path.exists(link) for link in self.links):
            if time.monotonic() > deadline or any(p.poll() is not None for p in self.procs):
                self.stop()
                raise BenchError("the simulated televisions did not all start")
            time.sleep(0.01)

    def stop(self):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def timed_exit(cmd):
    """Runs cmd to its exit: wall time from spawn to exit, and its peak
    resident set and the most descriptors it held, both read from /proc while
    it runs (VmHWM only grows, so its last reading is the peak; the kernel's
    rusage of the child would also count the pages it shared with this Python
    process before the exec). Every program of the section is timed this way,
    so that each meets the same watcher busying one core."""
    out_fd, err_fd = tempfile.TemporaryFile(), tempfile.TemporaryFile()
    start = time.monotonic_ns()
    proc = subprocess.Popen(cmd, stdout=out_fd, stderr=err_fd)
    fds, hwm_kb = 0, 0
    fd_dir, status_file = f"/proc/{proc.pid}/fd", f"/proc/{proc.pid}/status"
    while True:
        # WNOHANG keeps the child a zombie until it is reaped here, so the
        # time taken is that of its exit.
        pid, status, _ = os.wait4(proc.pid, os.WNOHANG)
        if pid == proc.pid:
            break
        try:
            fds = max(fds, len(os.listdir(fd_dir)))
            with open(status_file) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        hwm_kb = max(hwm_kb, int(line.split()[1]))
        except (OSError, ValueError):
            pass
    wall_ms = (time.monotonic_ns() - start) / 1e6
    out_fd.seek(0)
    err_fd.seek(0)
    return ({"wall_ms": wall_ms, "hwm_kb": hwm_kb, "fds": fds}, os.waitstatus_to_exitcode(status),
            out_fd.read().decode(), err_fd.read().decode().strip())


def ctl_run(r, links):
    """One telvaroctl run powering off every set in `links`."""
    cmd = [os.path.join(r.bindir, "telvaroctl"), "--json"]
    for link in links:
        cmd += ["--port", link]
    cmd += ["power", "off"]
    figures, code, out, err = timed_exit(cmd)
    results = [json.loads(line) for line in out.splitlines()]
    if code != 0 or len(results) != len(links) or any(x["status"] != 0 for x in results):
        raise BenchError(f"telvaroctl failed ({code}): {err}")
    return figures


def floor_ctl_run(r, links, locks=True):
    """The same power-off by floor_ctl: the system calls only, a thread a port;
    without QSerialPort's lock files if not `locks`."""
    options = [] if locks else ["--no-lock"]
    figures, code, _, err = timed_exit([os.path.join(r.bindir, "floor_ctl"), *options, *links])
    if code != 0:
        raise BenchError(f"floor_ctl failed ({code}): {err}")
    return figures


def lock_folder():
    """Where QSerialPort's lock files go, and the file system that holds them:
    on a tmpfs, creating, syncing and removing one costs next to nothing; on a
    journalled disk they queue in its journal."""
    folder = os.path.realpath("/var/lock")
    best = ("", "?", "?")
    try:
        with open("/proc/mounts") as f:
            for line in f:
                device, point, fstype = line.split()[:3]
                point = point.replace("\\040", " ")
                inside = folder == point or folder.startswith(point.rstrip("/") + "/")
                if inside and len(point) >= len(best[0]):
                    best = (point, fstype, device)
    except OSError:
        pass
    return {"folder": folder, "mount": best[0], "fstype": best[1], "device": best[2]}


def ctl_section(r, runs, sets):
    fleet = Fleet(r.bindir, sets)
    one, many, floor_one, floor_many, bare_one, bare_many = [], [], [], [], [], []
    try:
        # Warm the page cache and each set's line once.
        floor_ctl_run(r, fleet.links)
        ctl_run(r, fleet.links)
        for i in range(runs):
            progress(f"telvaroctl and its floor, one set and {sets} sets {i + 1}/{runs}")
            # Each telvaroctl run right after the floor's run of the same sets.
            bare_one.append(floor_ctl_run(r, fleet.links[:1], locks=False))
            floor_one.append(floor_ctl_run(r, fleet.links[:1]))
            one.append(ctl_run(r, fleet.links[:1]))
            bare_many.append(floor_ctl_run(r, fleet.links, locks=False))
            floor_many.append(floor_ctl_run(r, fleet.links))
            many.append(ctl_run(r, fleet.links))
    finally:
        fleet.stop()
    return {"sets": sets, "one": one, "many": many, "floor_one": floor_one, "floor_many": floor_many,
            "bare_one": bare_one, "bare_many": bare_many, "lock_folder": lock_folder()}


def service_section(r, runs, idle_seconds, commands, idle_sets, group_sets, rounds):
    telvarod = os.path.join(r.bindir, "telvarod")
    tvsim = os.path.join(r.bindir, "telvaro-tvsim")
    if not os.path.exists(telvarod):
        raise BenchError(f"no telvarod in {r.bindir}")
    out = {"idle": [], "memory": [], "latency": [], "group": [], "idle_sets": idle_sets, "group_sets": group_sets}
    for i in range(runs):
        progress(f"telvarod idle with {idle_sets} sets {i + 1}/{runs}")
        out["idle"].append(r.run("service_bench", "idle", telvarod, tvsim, idle_sets, idle_seconds))
        progress(f"telvarod memory, 1 and {idle_sets + 1} sets {i + 1}/{runs}")
        out["memory"].append(r.run("service_bench", "memory", telvarod, tvsim, idle_sets))
        progress(f"telvarod command latency and its floor {i + 1}/{runs}")
        out["latency"].append(r.run("service_bench", "latency", telvarod, commands))
        progress(f"telvarod group command to {group_sets} sets {i + 1}/{runs}")
        out["group"].append(r.run("service_bench", "group", telvarod, group_sets, rounds))
    return out


def verdict(ok, how):
    return ("met" if ok else "missed") + (f" ({how})" if how else "")


def table(results, args):
    rows = []

    def row(bench, what, floor, telvaro, relation, target, result):
        rows.append(f"| {bench} | {what} | {floor} | {telvaro} | {relation} | {target} | {result} |")

    if "idle" in results:
        idle = results["idle"]
        f_cpu = collect(idle["floor"], "cpu_share")
        f_tick = collect(idle["floor"], "ticks_per_s")
        for state in ("stopped", "running"):
            t_cpu = collect(idle[state], "cpu_share")
            t_tick = collect(idle[state], "ticks_per_s")
            ratios = paired_ratio(idle[state], idle["floor"], "cpu_share")
            ratio = ratios.median
            tick_ratios = paired_ratio(idle[state], idle["floor"], "ticks_per_s")
            tick_ratio = tick_ratios.median
            name = "StateStopped" if state == "stopped" else "StateRunning"
            row(f"1. Idle, {name}", f"CPU, % of one core over {args.idle_seconds} s",
                Series([v * 100 for v in f_cpu.values]).cell("{:.2f}"),
                Series([v * 100 for v in t_cpu.values]).cell("{:.2f}"),
                ratios.cell("{:.2f}") + " ×", f"≤ {IDLE_MAX_RATIO:.2f} ×",
                verdict(ratio <= IDLE_MAX_RATIO,
                        f"by {(ratio - IDLE_MAX_RATIO) * 100:+.0f} % of the floor" if ratio > IDLE_MAX_RATIO else ""))
            row(f"1. Idle, {name}", "ticks per second", f_tick.cell("{:.0f}"), t_tick.cell("{:.0f}"),
                tick_ratios.cell("{:.3f}") + " ×", "same rate (± 5 %)", verdict(abs(tick_ratio - 1) <= 0.05, ""))

    if "click" in results:
        for far, label in (("spin", "spinning far end (the line)"), ("poll", "polling far end (as the simulator)")):
            c = results["click"][far]
            f_med, t_med = collect(c["floor"], "median_ms"), collect(c["telvaro"], "median_ms")
            f_p99, t_p99 = collect(c["floor"], "p99_ms"), collect(c["telvaro"], "p99_ms")
            for what, f, t, limit in ((f"median ms, {args.clicks} clicks a run", f_med, t_med, CLICK_MAX_MEDIAN_MS),
                                      ("p99 ms", f_p99, t_p99, CLICK_MAX_P99_MS)):
                row(f"2. Click to wire, {label}", what, f.cell("{:.3f}"), t.cell("{:.3f}"),
                    f"+{t.median - f.median:.3f} ms", f"≤ {limit} ms",
                    verdict(t.median <= limit, f"by {t.median - limit:+.3f} ms" if t.median > limit else ""))

    if "cycle" in results:
        for pacing in ("unpaced", "paced"):
            c = results["cycle"][pacing]
            f_med, t_med = collect(c["floor"], "median_ms"), collect(c["telvaro"], "median_ms")
            f_p99, t_p99 = collect(c["floor"], "p99_ms"), collect(c["telvaro"], "p99_ms")
            tick = collect(c["telvaro"], "tick_ms").median
            count = args.cycles if pacing == "unpaced" else args.paced_cycles
            label = "3. Command cycle, --no-pacing" if pacing == "unpaced" else "3. Command cycle, 9600-baud pacing"
            for what, f, t in (("median ms", f_med, t_med), ("p99 ms", f_p99, t_p99)):
                extra = t.median - f.median
                in_ticks = extra / tick
                if pacing == "unpaced":
                    # A tick stretches with what runs between two ticks, so
                    # the milliseconds stand beside the ticks.
                    limit = CYCLE_MAX_EXTRA_TICKS[what]
                    target = f"≤ floor + {limit} ticks (+{limit * tick:.2f} ms)"
                    result = verdict(in_ticks <= limit, f"by {in_ticks - limit:+.1f} ticks, "
                                     f"{(in_ticks - limit) * tick:+.2f} ms" if in_ticks > limit else "")
                else:
                    target = f"physical limit {PHYSICAL_CYCLE_MS:.1f} ms"
                    result = "(reference)"
                row(label, f"{what}, {count} cycles a run", f.cell("{:.3f}"), t.cell("{:.3f}"),
                    f"+{extra:.3f} ms = +{in_ticks:.1f} ticks of {tick:.2f} ms", target, result)

    if "startup" in results:
        s = results["startup"]
        plain = collect(s["plain"], "startup_ms")
        layout = collect(s["layout"], "startup_ms")
        row("4. Startup, floor", "ms from spawn to first expose, empty 682×230 QWidget", plain.cell("{:.1f}"),
            "", "", "", "(reference)")
        for config, label in (("absent", "sixteen absent ports"), ("ptys", "sixteen ptys mapped")):
            t = collect(s[config], "startup_ms")
            ratios = paired_ratio(s[config], s["layout"], "startup_ms")
            ratio = ratios.median
            row(f"4. Startup, {label}", "ms from spawn to first expose; floor: same controls, no logic",
                layout.cell("{:.1f}"), t.cell("{:.1f}"), ratios.cell("{:.2f}") + " ×", f"≤ {STARTUP_MAX_RATIO:.2f} ×",
                verdict(ratio <= STARTUP_MAX_RATIO,
                        f"by {(ratio - STARTUP_MAX_RATIO) * 100:+.0f} % of the floor" if ratio > STARTUP_MAX_RATIO else ""))
        lf = s["lock_folder"]
        row("4. Startup, sixteen ptys mapped", "where QSerialPort's lock files go (one made and synced for each "
            "port the scan opens)", "", "", f"/var/lock is {lf['folder']} on {lf['mount']} ({lf['fstype']}, "
            f"{lf['device']})", "", "a tmpfs" if lf["fstype"] == "tmpfs" else "not a tmpfs: each lock is synced to the disk")
        f_hwm = Series([v / 1024 for v in collect(s["layout"], "hwm_kb").values])
        p_hwm = Series([v / 1024 for v in collect(s["plain"], "hwm_kb").values])
        t_hwm = Series([v / 1024 for v in collect(s["absent"], "hwm_kb").values])
        ratios = paired_ratio(s["absent"], s["layout"], "hwm_kb")
        ratio = ratios.median
        row("5. Memory, peak after startup", "VmHWM MB 1 s after shown; floor: same controls (empty QWidget: "
            f"{p_hwm.median:.1f} MB)", f_hwm.cell("{:.1f}"), t_hwm.cell("{:.1f}"), ratios.cell("{:.2f}") + " ×",
            f"≤ {PEAK_MEMORY_MAX_RATIO:.2f} ×",
            verdict(ratio <= PEAK_MEMORY_MAX_RATIO,
                    f"by {(ratio - PEAK_MEMORY_MAX_RATIO) * 100:+.0f} % of the floor"
                    if ratio > PEAK_MEMORY_MAX_RATIO else ""))

    if "memory" in results:
        m = results["memory"]
        rss = m["rss_growth_kb"] / 1024
        heap = m["heap_growth_bytes"] / 1024 / 1024
        hwm = m["hwm_growth_kb"] / 1024
        row("5. Memory, growth", f"over {int(m['cycles'])} cycles against the simulator (one run)", "0 (no growth)",
            f"RSS {rss:+.2f} MB, peak {hwm:+.2f} MB, heap in use {heap:+.3f} MB", "", "< 1 MB",
            verdict(max(rss, hwm) < 1.0, ""))

    if "ctl" in results:
        c = results["ctl"]
        n = c["sets"]
        label = f"6. telvaroctl, power off {n} sets at 9600-baud pacing"
        one_wall, many_wall = collect(c["one"], "wall_ms"), collect(c["many"], "wall_ms")
        ratios = paired_ratio(c["many"], c["one"], "wall_ms")
        row(label, "ms from spawn to exit; floor: the same run for one set", one_wall.cell("{:.1f}"),
            many_wall.cell("{:.1f}"), ratios.cell("{:.2f}") + " ×", "≤ 1.2 ×",
            verdict(ratios.median <= 1.2,
                    f"by {(ratios.median - 1.2) * 100:+.0f} % of the one-set run" if ratios.median > 1.2 else ""))
        f_one, f_many = collect(c["floor_one"], "wall_ms"), collect(c["floor_many"], "wall_ms")
        f_ratios = paired_ratio(c["floor_many"], c["floor_one"], "wall_ms")
        row(label, "ms from spawn to exit of floor_ctl alone (the system calls only, a thread a port); "
            f"columns: one set, {n} sets",
            f_one.cell("{:.1f}"), f_many.cell("{:.1f}"), f_ratios.cell("{:.2f}") + " ×", "(the machine's own)",
            "(reference; over 1.2 × by itself)" if f_ratios.median > 1.2 else "(reference)")
        vs_floor = paired_ratio(c["many"], c["floor_many"], "wall_ms")
        row(label, f"ms from spawn to exit, {n} sets; floor: floor_ctl for the same sets", f_many.cell("{:.1f}"),
            many_wall.cell("{:.1f}"), vs_floor.cell("{:.2f}") + " ×", "", "(reported)")
        def growth(many_key, one_key):
            return Series([m["wall_ms"] - o["wall_ms"] for m, o in zip(c[many_key], c[one_key])])

        f_growth, t_growth = growth("floor_many", "floor_one"), growth("many", "one")
        b_growth = growth("bare_many", "bare_one")
        row(label, f"ms the {n}-set run takes beyond the one-set run; floor: floor_ctl's", f_growth.cell("{:.1f}"),
            t_growth.cell("{:.1f}"), f"{t_growth.median - f_growth.median:+.1f} ms", "", "(reported)")
        row(label, f"ms floor_ctl's {n}-set run takes beyond its one-set run; columns: without lock files "
            "(--no-lock), with them", b_growth.cell("{:.1f}"), f_growth.cell("{:.1f}"),
            f"{f_growth.median - b_growth.median:+.1f} ms for the lock files", "", "(reference)")
        row(label, "ms the run grows by with each further set", "", "",
            f"+{(many_wall.median - one_wall.median) / (n - 1):.2f} ms a set", "", "(reported)")
        lf = c["lock_folder"]
        row(label, "where QSerialPort's lock files go", "", "",
            f"/var/lock is {lf['folder']} on {lf['mount']} ({lf['fstype']}, {lf['device']})", "",
            "a tmpfs" if lf["fstype"] == "tmpfs" else "not a tmpfs: each lock is synced to the disk")
        one_mem = Series([v / 1024 for v in collect(c["one"], "hwm_kb").values])
        many_mem = Series([v / 1024 for v in collect(c["many"], "hwm_kb").values])
        row(label, "peak resident set (VmHWM), MB", one_mem.cell("{:.1f}"), many_mem.cell("{:.1f}"),
            f"+{(many_mem.median - one_mem.median) * 1024 / (n - 1):.0f} kB a set", "", "(reported)")
        one_fds, many_fds = collect(c["one"], "fds"), collect(c["many"], "fds")
        row(label, "descriptors held at most", one_fds.cell("{:.0f}"), many_fds.cell("{:.0f}"),
            f"+{(many_fds.median - one_fds.median) / (n - 1):.2f} a set", "", "(reported)")

    if "service" in results:
        sv = results["service"]
        n = sv["idle_sets"]
        cpu = Series([v["cpu_share"] * 100 for v in sv["idle"]])
        limit = SERVICE_IDLE_MAX_SHARE * 100
        row(f"7. telvarod, idle", f"CPU, % of one core over {args.idle_seconds} s, {n} simulated sets, polls off",
            "0", cpu.cell("{:.4f}"), "", f"≤ {limit:.1f} %",
            verdict(cpu.median <= limit, f"by {cpu.median - limit:+.4f} %" if cpu.median > limit else ""))
        per_set = collect(sv["memory"], "per_set_kb")
        one = Series([v / 1024 for v in collect(sv["memory"], "rss_one_kb").values])
        many = Series([v / 1024 for v in collect(sv["memory"], "rss_many_kb").values])
        row("7. telvarod, memory", f"RSS MB with 1 set and with {n + 1}; per set: the difference / {n}",
            one.cell("{:.1f}"), many.cell("{:.1f}"), per_set.cell("{:.1f}") + " kB a set",
            f"≤ {SERVICE_MEMORY_MAX_KB_PER_SET} kB a set",
            verdict(per_set.median <= SERVICE_MEMORY_MAX_KB_PER_SET,
                    f"by {per_set.median - SERVICE_MEMORY_MAX_KB_PER_SET:+.1f} kB" if per_set.median >
                    SERVICE_MEMORY_MAX_KB_PER_SET else ""))
        for what, fkey, tkey in (("median", "floor_median_ms", "median_ms"), ("p99", "floor_p99_ms", "p99_ms")):
            f, t = collect(sv["latency"], fkey), collect(sv["latency"], tkey)
            extra = t.median - f.median
            row("7. telvarod, command latency",
                f"{what} ms, publish -> last byte of the frame at the far end, "
                f"{int(sv['latency'][0]['commands'])} commands a run; floor: a client that subscribes and writes "
                "the frame itself", f.cell("{:.3f}"), t.cell("{:.3f}"), f"{extra:+.3f} ms",
                f"≤ floor + {SERVICE_LATENCY_MAX_EXTRA_MS:.0f} ms",
                verdict(extra <= SERVICE_LATENCY_MAX_EXTRA_MS,
                        f"by {extra - SERVICE_LATENCY_MAX_EXTRA_MS:+.3f} ms" if extra > SERVICE_LATENCY_MAX_EXTRA_MS
                        else ""))
        g = sv["group_sets"]
        one_ms, all_ms = collect(sv["group"], "one_ms"), collect(sv["group"], "group_ms")
        ratio = collect(sv["group"], "ratio")
        row("7. telvarod, group command", f"ms, publish -> the {g}th set's frame; floor: one set's command",
            one_ms.cell("{:.2f}"), all_ms.cell("{:.2f}"), ratio.cell("{:.2f}") + " ×",
            f"≤ {SERVICE_GROUP_MAX_RATIO:.1f} ×",
            verdict(ratio.median <= SERVICE_GROUP_MAX_RATIO,
                    f"by {(ratio.median - SERVICE_GROUP_MAX_RATIO) * 100:+.0f} % of one set's"
                    if ratio.median > SERVICE_GROUP_MAX_RATIO else ""))

    header = ["| Benchmark | Measure | Floor | Telvaro | Telvaro vs floor | Target | Result |",
              "|---|---|---|---|---|---|---|"]
    return "\n".join(header + rows)


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return model


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", required=True, help="folder with the built programs (build-bench/bin)")
    ap.add_argument("--only", default="idle,click,cycle,startup,memory,ctl,service",
                    help="comma-separated sections (default: all)")
    ap.add_argument("--runs", type=int, default=None, help="runs per figure (default: 5 idle, 3 others, 10 startup)")
    ap.add_argument("--idle-seconds", type=int, default=10)
    ap.add_argument("--clicks", type=int, default=1000)
    ap.add_argument("--cycles", type=int, default=1000)
    ap.add_argument("--paced-cycles", type=int, default=500)
    ap.add_argument("--memory-cycles", type=int, default=10000)
    ap.add_argument("--ctl-sets", type=int, default=64, help="simulated sets telvaroctl powers off at once")
    ap.add_argument("--service-commands", type=int, default=500, help="commands a latency run of telvarod sends")
    ap.add_argument("--service-sets", type=int, default=100, help="sets telvarod holds idle (memory: one more)")
    ap.add_argument("--group-sets", type=int, default=200, help="sets a group command of telvarod's goes to")
    ap.add_argument("--group-rounds", type=int, default=20, help="group commands a run sends")
    ap.add_argument("--platform", default="offscreen", help="QT_QPA_PLATFORM for every program (default offscreen)")
    ap.add_argument("--quick", action="store_true", help="few and short runs: checks that everything works")
    ap.add_argument("--json", help="also write every run's raw figures to this file")
    args = ap.parse_args()

    idle_runs, other_runs, startup_runs, ctl_runs = 5, 3, 10, 10
    if args.quick:
        idle_runs, other_runs, startup_runs, ctl_runs = 2, 2, 3, 3
        args.idle_seconds, args.clicks, args.cycles, args.paced_cycles = 3, 200, 200, 100
        args.memory_cycles = 1000
        args.service_commands, args.group_rounds = 100, 5
    if args.runs:
        idle_runs = other_runs = startup_runs = ctl_runs = args.runs

    sections = set(args.only.split(","))
    r = Runner(os.path.abspath(args.bin), args.platform)
    load_before = os.getloadavg()
    started = datetime.datetime.now(datetime.timezone.utc)
    results = {}
    try:
        if "idle" in sections:
            results["idle"] = idle_section(r, idle_runs, args.idle_seconds)
        if "click" in sections:
            results["click"] = click_section(r, other_runs, args.clicks)
        if "cycle" in sections:
            results["cycle"] = cycle_section(r, other_runs, args.cycles, args.paced_cycles)
        if "startup" in sections:
            results["startup"] = startup_section(r, startup_runs)
        if "memory" in sections:
            results["memory"] = memory_section(r, args.memory_cycles)
        if "ctl" in sections:
            results["ctl"] = ctl_section(r, ctl_runs, args.ctl_sets)
        if "service" in sections:
            results["service"] = service_section(r, other_runs, args.idle_seconds, args.service_commands,
                                                 args.service_sets, args.group_sets, args.group_rounds)
    except (BenchError, subprocess.TimeoutExpired) as e:
        print(f"bench: {e}", file=sys.stderr)
        return 1
    load_after = os.getloadavg()
    minutes = (datetime.datetime.now(datetime.timezone.utc) - started).total_seconds() / 60

    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)

    print(f"Telvaro benchmarks, {started:%Y-%m-%d %H:%M} UTC, {minutes:.0f} min")
    print(f"Machine: {os.cpu_count()} CPUs (nproc), {machine()}, Linux {platform.release()}; "
          f"load average {load_before[0]:.1f} before, {load_after[0]:.1f} after")
    print(f"Qt platform: {args.platform}; runs per figure: idle {idle_runs}, click and cycle {other_runs}, "
          f"startup {startup_runs}, telvaroctl {ctl_runs}; cells are median [min–max] over the runs; a ratio is the median of the "
          "ratios of each Telvaro run to the floor run beside it")
    print()
    text = table(results, args)
    print(text)
    if "| missed" in text:
        print()
        print("What each missed target was measured to cost, and what was tried: bench/RESULTS.md, Targets.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
