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
IDLE_MAX_RATIO = 1.05
CLICK_MAX_MEDIAN_EXTRA_MS = 0.15
CLICK_MAX_P99_EXTRA_MS = 0.5
CYCLE_MAX_EXTRA_TICKS = {"median ms": 3, "p99 ms": 4}
STARTUP_MAX_RATIO = 1.05
PEAK_MEMORY_MAX_RATIO = 1.05
CTL_MAX_RATIO = 1.3
SERVICE_IDLE_MAX_SHARE = 0.001  # of one core
SERVICE_MEMORY_MAX_KB_PER_SET = 64
SERVICE_LATENCY_MAX_EXTRA_MS = 1.0
SERVICE_GROUP_MAX_RATIO = 1.2  # time to the last set's frame, against the C floor's
SERVICE_GROUP_MAX_CPU_RATIO = 2.0
SERVICE_ROUND_TRIP_MAX_RATIO = 1.2  # publish -> result, against the C floor's
SERVICE_ROUNDS = 11  # interleaved rounds for the ratios of the service section
ROUND_TRIP_KINDS = (("q1_response", "QoS 1, response topic"), ("q1_result", "QoS 1, the set's result topic"),
                    ("q0_response", "QoS 0, response topic"), ("q0_result", "QoS 0, the set's result topic"))
WEB_HTTP_MAX_EXTRA_MS = 1.0  # over MQTT's figure of the same run
WEB_CLIENTS_MAX_SHARE = 0.001  # of one core, 100 idle WebSocket clients
WEB_PAGE_MAX_BYTES = 150 * 1024
WEB_PAGE_MAX_LAG_GROWTH_MS = 100  # the last tenth's lag over the first tenth's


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
                # One figure, or one a round ("0.51,0.49,...").
                values[key] = [float(v) for v in value.split(",")] if "," in value else float(value)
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


IDLE_FLOORS = ("empty", "lamps", "port")


def paired_difference(telvaro_rows, floor_rows, key):
    """Telvaro's run i minus the floor's run i beside it."""
    return Series([t[key] - f[key] for t, f in zip(telvaro_rows, floor_rows)])


def idle_section(r, runs, seconds):
    # All five run at the same time: each takes a few per cent of one core,
    # and so all meet the same load from the rest of the machine.
    out = {"floor_" + w: [] for w in IDLE_FLOORS}
    out.update(stopped=[], running=[])
    for i in range(runs):
        progress(f"idle {i + 1}/{runs}")
        procs = {"floor_" + w: r.start("telvaro-bench-floor", "idle", w, seconds) for w in IDLE_FLOORS}
        procs["stopped"] = r.start("telvaro-bench", "idle", "stopped", seconds)
        procs["running"] = r.start("telvaro-bench", "idle", "running", seconds)
        for key, proc in procs.items():
            out[key].append(r.finish(proc))
    return out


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
    """Simulated televisions answering at the 9600-baud line rate, each on its
    own pseudo-terminal behind a link in a scratch folder, or (tcp) each
    serving raw TCP on a port of 127.0.0.1 of its own choosing: the machine
    has too few pseudo-terminals for a thousand."""

    def __init__(self, bindir, count, tcp=False):
        self.dir = tempfile.mkdtemp(prefix="telvaro-bench-ctl-")
        self.procs = []
        tvsim = os.path.join(bindir, "telvaro-tvsim")
        outputs = [os.path.join(self.dir, f"tv{i}.out") for i in range(count)]
        links = [os.path.join(self.dir, f"tv{i}") for i in range(count)]
        for i in range(count):
            # The first line of the output is the pseudo-terminal's path or the
            # TCP port; the command log follows, to a file, so it never blocks.
            with open(outputs[i], "w") as out:
                cmd = [tvsim, "--tcp", "0"] if tcp else [tvsim, "--link", links[i]]
                self.procs.append(subprocess.Popen(cmd, stdout=out, stderr=subprocess.DEVNULL))
        self.ports = []
        deadline = time.monotonic() + 30
        for i in range(count):
            while True:
                first = ""
                if tcp:
                    with open(outputs[i]) as f:
                        first = f.readline()
                if (tcp and first.endswith("\n")) or (not tcp and os.path.exists(links[i])):
                    break
                if time.monotonic() > deadline or self.procs[i].poll() is not None:
                    self.stop()
                    raise BenchError("the simulated televisions did not all start")
                time.sleep(0.01)
            self.ports.append(f"tcp://127.0.0.1:{int(first)}" if tcp else links[i])
        if not tcp:
            self.avoid_held_locks(tvsim)

    def avoid_held_locks(self, tvsim):
        """Other programs on this machine may leave a lock file for a pty
        number that is free again, or hold one; a simulator given such a
        number is replaced by one on another number (the first stays up
        until the end, so that its number is not handed out again)."""
        for i, link in enumerate(self.ports):
            for attempt in range(20):
                name = os.path.realpath(link).removeprefix("/dev/").replace("/", "_")
                if not os.path.exists(os.path.join("/var/lock", "LCK.." + name)):
                    break
                link = os.path.join(self.dir, f"tv{i}-{attempt}")
                self.procs.append(subprocess.Popen([tvsim, "--link", link], stdout=subprocess.DEVNULL,
                                                   stderr=subprocess.DEVNULL))
                deadline = time.monotonic() + 10
                while not os.path.exists(link):
                    if time.monotonic() > deadline or self.procs[-1].poll() is not None:
                        self.stop()
                        raise BenchError("a simulated television did not start")
                    time.sleep(0.01)
            self.ports[i] = link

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
    fds, hwm_kb, threads = 0, 0, 0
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
                    elif line.startswith("Threads:"):
                        threads = max(threads, int(line.split()[1]))
        except (OSError, ValueError):
            pass
    wall_ms = (time.monotonic_ns() - start) / 1e6
    out_fd.seek(0)
    err_fd.seek(0)
    return ({"wall_ms": wall_ms, "hwm_kb": hwm_kb, "fds": fds, "threads": threads}, os.waitstatus_to_exitcode(status),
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


def ctl_threads_started(r, links):
    """How many threads one telvaroctl run over `links` starts, counted by
    strace (not timed); None without strace."""
    if not shutil.which("strace"):
        return None
    with tempfile.NamedTemporaryFile(mode="r") as summary:
        cmd = ["strace", "-f", "-c", "-e", "trace=clone,clone3", "-o", summary.name,
               os.path.join(r.bindir, "telvaroctl"), "--json"]
        for link in links:
            cmd += ["--port", link]
        if subprocess.run(cmd + ["power", "off"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode:
            return None
        started = 0
        for line in summary:
            fields = line.split()
            if fields and fields[-1] in ("clone", "clone3"):
                # calls, then errors when there were any, then the name
                numbers = [int(f) for f in fields[3:-1]]
                started += numbers[0] - (numbers[1] if len(numbers) > 1 else 0)
        return started


def floor_ctl_run(r, links, locks=True, threads=0):
    """The same power-off by floor_ctl: the system calls only, a thread a port
    (or `threads` threads taking the ports in turn); without QSerialPort's
    lock files if not `locks`."""
    options = ([] if locks else ["--no-lock"]) + (["--threads", str(threads)] if threads else [])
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


def ctl_fleet_rounds(r, fleet, runs, label, with_bare):
    out = {"one": [], "many": [], "floor_one": [], "floor_many": [], "bare_many": [], "floor_capped": []}
    # Warm the page cache and each set's line once.
    floor_ctl_run(r, fleet.ports)
    warm = ctl_run(r, fleet.ports)
    # telvaroctl runs at most so many sessions at once, a thread each; where
    # that is fewer than the sets, floor_ctl runs the same way too, to show
    # what the limit costs by itself.
    sessions = ctl_threads_started(r, fleet.ports)
    if sessions is None:
        # Sampled while it ran: threads of sessions that end quickly are missed.
        sessions = warm["threads"] - 1
    capped = sessions if 0 < sessions < len(fleet.ports) else 0
    out["session_threads"] = sessions
    for i in range(runs):
        progress(f"telvaroctl and floor_ctl, {label} {i + 1}/{runs}")
        # Each telvaroctl run right after the floor's run of the same sets.
        out["floor_one"].append(floor_ctl_run(r, fleet.ports[:1]))
        out["one"].append(ctl_run(r, fleet.ports[:1]))
        if with_bare:
            out["bare_many"].append(floor_ctl_run(r, fleet.ports, locks=False))
        if capped:
            out["floor_capped"].append(floor_ctl_run(r, fleet.ports, threads=capped))
        out["floor_many"].append(floor_ctl_run(r, fleet.ports))
        out["many"].append(ctl_run(r, fleet.ports))
    return out


def ctl_section(r, runs, sets, tcp_sets, tcp_runs):
    out = {"lock_folder": lock_folder()}
    fleet = Fleet(r.bindir, sets)
    try:
        out["pty"] = ctl_fleet_rounds(r, fleet, runs, f"{sets} sets on ptys", True)
        out["pty"]["sets"] = sets
    finally:
        fleet.stop()
    if tcp_sets > 0:
        progress(f"starting {tcp_sets} simulated televisions on TCP")
        fleet = Fleet(r.bindir, tcp_sets, tcp=True)
        try:
            out["tcp"] = ctl_fleet_rounds(r, fleet, tcp_runs, f"{tcp_sets} sets on tcp://", False)
            out["tcp"]["sets"] = tcp_sets
        finally:
            fleet.stop()
    return out


def node_bridge_modules(bindir):
    """Where the Node bridge's modules are (mqtt and serialport, installed by
    hand: npm install --prefix build-bench/node-bridge mqtt serialport), or
    None with the reason it is left out."""
    if not shutil.which("node"):
        return None, "no node"
    modules = os.path.join(os.path.dirname(os.path.abspath(bindir)), "node-bridge", "node_modules")
    for module in ("mqtt", "serialport"):
        if not os.path.isdir(os.path.join(modules, module)):
            return None, (f"node's {module} module is not in {os.path.relpath(modules)} "
                          "(npm install --prefix build-bench/node-bridge mqtt serialport)")
    return modules, ""


def service_section(r, runs, idle_seconds, commands, idle_sets, group_sets, rounds, rt_commands, peers):
    telvarod = os.path.join(r.bindir, "telvarod")
    tvsim = os.path.join(r.bindir, "telvaro-tvsim")
    if not os.path.exists(telvarod):
        raise BenchError(f"no telvarod in {r.bindir}")
    out = {"idle": [], "memory": [], "latency": [], "idle_sets": idle_sets, "group_sets": group_sets}
    for i in range(runs):
        progress(f"telvarod idle with {idle_sets} sets {i + 1}/{runs}")
        out["idle"].append(r.run("service_bench", "idle", telvarod, tvsim, idle_sets, idle_seconds))
        progress(f"telvarod memory, 1 and {idle_sets + 1} sets {i + 1}/{runs}")
        out["memory"].append(r.run("service_bench", "memory", telvarod, tvsim, idle_sets))
        progress(f"telvarod command latency and its floor {i + 1}/{runs}")
        out["latency"].append(r.run("service_bench", "latency", telvarod, commands))
    # The ratios below come from interleaved rounds within one run each: the
    # floor's and telvarod's commands alternate, round by round.
    progress(f"telvarod group command to {group_sets} sets and the C floor, {rounds} rounds")
    out["group"] = r.run("service_bench", "group", telvarod, group_sets, rounds)
    shell = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bridges", "shell-bridge.sh")
    node = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bridges", "node-bridge.js")
    out["peers"] = {}
    bridge_args = ["", ""]
    if peers:
        if shutil.which("mosquitto_sub") and shutil.which("mosquitto_pub"):
            bridge_args[0] = shell
            out["peers"]["shell"] = ""
        else:
            out["peers"]["shell"] = "no mosquitto_sub and mosquitto_pub"
        modules, why = node_bridge_modules(r.bindir)
        if modules:
            bridge_args[1] = node
            os.environ["NODE_PATH"] = modules
        out["peers"]["node"] = why
    else:
        out["peers"] = {"shell": "--no-peers", "node": "--no-peers"}
    progress(f"result round trip, telvarod and the C floor, {SERVICE_ROUNDS} rounds of {rt_commands} commands"
             + (", and the bridges" if any(bridge_args) else ""))
    out["roundtrip"] = r.run("service_bench", "roundtrip", telvarod, SERVICE_ROUNDS, rt_commands, *bridge_args)
    progress(f"telvaroctl --broker and the floor client, {SERVICE_ROUNDS} rounds")
    out["ctl"] = r.run("service_bench", "ctl", telvarod, os.path.join(r.bindir, "telvaroctl"), SERVICE_ROUNDS)
    return out


def web_section(r, runs, commands, clients, seconds, page_sets, rate, page_seconds):
    telvarod = os.path.join(r.bindir, "telvarod")
    if not os.path.exists(telvarod):
        raise BenchError(f"no telvarod in {r.bindir}")
    out = {"http": [], "websockets": [], "page": [], "fleet": [], "clients": clients, "page_sets": page_sets,
           "rate": rate}
    for i in range(runs):
        progress(f"telvarod over HTTP and over MQTT {i + 1}/{runs}")
        out["http"].append(r.run("service_bench", "http", telvarod, commands))
        progress(f"telvarod idle without and with {clients} WebSocket clients {i + 1}/{runs}")
        out["websockets"].append(r.run("service_bench", "websockets", telvarod, clients, seconds))
    out["page"].append(r.run("service_bench", "page", telvarod))
    page_bench = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page_bench.py")
    for i in range(runs):
        progress(f"the page with {page_sets} sets at {rate:g} changes a second {i + 1}/{runs}")
        proc = subprocess.run(["/usr/bin/python3", page_bench, telvarod, str(page_sets), str(rate), str(page_seconds)],
                              capture_output=True, text=True, timeout=600)
        if proc.returncode != 0:
            raise BenchError(f"page_bench failed: {proc.stderr.strip()[-500:]}")
        out["fleet"].append({k: float(v) for k, v in (line.split() for line in proc.stdout.splitlines())})
    return out


def verdict(ok, how):
    return ("met" if ok else "missed") + (f" ({how})" if how else "")


def ratio_verdict(ratios, limit, unit="of the floor"):
    """Met when every round is within the limit, missed when none is, and
    within noise when the rounds' spread straddles it (the median said)."""
    lo, hi, median = min(ratios.values), max(ratios.values), ratios.median
    by = f"by {(median - limit) * 100:+.0f} % {unit}"
    if hi <= limit:
        return "met"
    if lo > limit:
        return f"missed ({by})"
    return "within noise (median " + ("met" if median <= limit else f"missed {by}") + ")"


def table(results, args):
    rows = []
    targets = []

    def row(bench, what, floor, telvaro, relation, target, result):
        if result.startswith("missed"):
            # Each benchmark's number is its paragraph under Targets.
            number = bench.split(".", 1)[0]
            result = f"{result[:-1]}; cause: bench/RESULTS.md, Targets {number})" if result.endswith(")") else \
                f"{result} (cause: bench/RESULTS.md, Targets {number})"
        line = f"| {bench} | {what} | {floor} | {telvaro} | {relation} | {target} | {result} |"
        rows.append(line)
        if target:
            targets.append(line)

    if "idle" in results:
        idle = results["idle"]
        empty = idle["floor_empty"]
        for state, floor_key, floor_text in (
                ("stopped", "floor_lamps", "floor (a): the 1 ms tick reading the two off-lamp files every 20th tick"),
                ("running", "floor_port", "floor (b): as (a), and a pty watched by a QSocketNotifier")):
            floor = idle[floor_key]
            name = "StateStopped" if state == "stopped" else "StateRunning"
            pct = lambda rows: Series([v["cpu_share"] * 100 for v in rows]).cell("{:.2f}")
            ratios = paired_ratio(idle[state], floor, "cpu_share")
            row(f"1. Idle, {name}", f"CPU, % of one core over {args.idle_seconds} s; {floor_text}", pct(floor),
                pct(idle[state]), ratios.cell("{:.3f}") + " ×", f"≤ {IDLE_MAX_RATIO:.2f} ×",
                ratio_verdict(ratios, IDLE_MAX_RATIO))
            ref = paired_ratio(idle[state], empty, "cpu_share")
            row(f"1. Idle, {name}", "CPU, % of one core; floor: the empty 1 ms-timer window", pct(empty),
                pct(idle[state]), ref.cell("{:.2f}") + " ×", "", "(reference)")
            f_tick, t_tick = collect(floor, "ticks_per_s"), collect(idle[state], "ticks_per_s")
            tick_ratios = paired_ratio(idle[state], floor, "ticks_per_s")
            row(f"1. Idle, {name}", f"ticks per second; floor: {floor_key[6:]}", f_tick.cell("{:.0f}"),
                t_tick.cell("{:.0f}"), tick_ratios.cell("{:.3f}") + " ×", "same rate (± 5 %)",
                verdict(abs(tick_ratios.median - 1) <= 0.05, ""))
        floors = [(w, collect(idle["floor_" + w], "cpu_share")) for w in IDLE_FLOORS]
        lamp_cost = paired_ratio(idle["floor_lamps"], empty, "cpu_share")
        port_cost = paired_ratio(idle["floor_port"], idle["floor_lamps"], "cpu_share")
        row("1. Idle, the floors", "CPU, % of one core: empty, (a) lamps, (b) lamps and port", "",
            ", ".join(f"{w} {Series([v * 100 for v in c.values]).cell('{:.2f}')}" for w, c in floors),
            f"(a)/empty {lamp_cost.cell('{:.3f}')} ×, (b)/(a) {port_cost.cell('{:.3f}')} ×", "", "(reference)")

    if "click" in results:
        # The line's own figures swing between runs by more than Telvaro's
        # share (the floor's p99 by over a millisecond), so the target is on
        # the difference of each Telvaro run to the floor run just before it.
        for far, label in (("spin", "spinning far end (the line)"), ("poll", "polling far end (as the simulator)")):
            c = results["click"][far]
            runs = len(c["telvaro"])
            for key, what, limit in (("median_ms", f"median ms, {args.clicks} clicks a run", CLICK_MAX_MEDIAN_EXTRA_MS),
                                     ("p99_ms", "p99 ms", CLICK_MAX_P99_EXTRA_MS)):
                f, t = collect(c["floor"], key), collect(c["telvaro"], key)
                extra = paired_difference(c["telvaro"], c["floor"], key)
                per_run = " ".join(f"{d:+.3f}" for d in extra.values)
                row(f"2. Click to wire, {label}", f"{what}; Telvaro minus floor in each of {runs} runs: {per_run}",
                    f.cell("{:.3f}"), t.cell("{:.3f}"), extra.cell("{:+.3f}") + " ms", f"≤ floor + {limit} ms",
                    verdict(extra.median <= limit,
                            f"by {extra.median - limit:+.3f} ms" if extra.median > limit else ""))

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
        lf = results["ctl"]["lock_folder"]
        for kind in ("pty", "tcp"):
            if kind not in results["ctl"]:
                continue
            c = results["ctl"][kind]
            n = c["sets"]
            label = (f"6. telvaroctl, power off {n} sets on ptys, 9600-baud pacing" if kind == "pty" else
                     f"6. telvaroctl, power off {n} sets on tcp:// (telvaro-tvsim --tcp 0), 9600-baud pacing")
            f_wall, t_wall = collect(c["floor_many"], "wall_ms"), collect(c["many"], "wall_ms")
            ratios = paired_ratio(c["many"], c["floor_many"], "wall_ms")
            work = ("lock file, open, TIOCEXCL, raw 9600 8N1, frame, reply, close" if kind == "pty" else
                    "resolve, connect, TCP_NODELAY, the 250 ms settle, frame, reply, close")
            row(label, f"ms from spawn to exit; floor: floor_ctl for the same sets, a thread a port ({work})",
                f_wall.cell("{:.1f}"), t_wall.cell("{:.1f}"), ratios.cell("{:.2f}") + " ×",
                f"≤ {CTL_MAX_RATIO:.1f} ×",
                verdict(ratios.median <= CTL_MAX_RATIO,
                        f"by {(ratios.median - CTL_MAX_RATIO) * 100:+.0f} % of the floor"
                        if ratios.median > CTL_MAX_RATIO else ""))
            if c.get("floor_capped"):
                capped = collect(c["floor_capped"], "wall_ms")
                cap_ratios = paired_ratio(c["many"], c["floor_capped"], "wall_ms")
                row(label, f"ms from spawn to exit; floor: floor_ctl --threads {c['session_threads']}, as many "
                    "sessions at once as telvaroctl ran (the threads it started, counted by strace)", capped.cell("{:.1f}"),
                    t_wall.cell("{:.1f}"), cap_ratios.cell("{:.2f}") + " ×", "", "(cause)")
            f_one, t_one = collect(c["floor_one"], "wall_ms"), collect(c["one"], "wall_ms")
            one_ratios = paired_ratio(c["one"], c["floor_one"], "wall_ms")
            row(label, "ms from spawn to exit, one set (the same port); floor: floor_ctl", f_one.cell("{:.1f}"),
                t_one.cell("{:.1f}"), one_ratios.cell("{:.2f}") + " ×", "", "(reference)")
            t_scale = paired_ratio(c["many"], c["one"], "wall_ms")
            f_scale = paired_ratio(c["floor_many"], c["floor_one"], "wall_ms")
            row(label, f"{n} sets over one set, each program against itself", f_scale.cell("{:.2f}") + " ×",
                t_scale.cell("{:.2f}") + " ×", "", "", "(reference)")
            if c.get("bare_many"):
                bare = collect(c["bare_many"], "wall_ms")
                locks = paired_difference(c["floor_many"], c["bare_many"], "wall_ms")
                row(label, f"ms floor_ctl takes for {n} sets; columns: without lock files (--no-lock), with them",
                    bare.cell("{:.1f}"), f_wall.cell("{:.1f}"), locks.cell("{:+.1f}") + " ms for the lock files",
                    "", f"(reference; /var/lock is {lf['folder']} on {lf['mount']}, {lf['fstype']})")
            f_mem = Series([v / 1024 for v in collect(c["floor_many"], "hwm_kb").values])
            t_mem = Series([v / 1024 for v in collect(c["many"], "hwm_kb").values])
            t_one_mem = Series([v / 1024 for v in collect(c["one"], "hwm_kb").values])
            row(label, f"peak resident set (VmHWM), MB, {n} sets", f_mem.cell("{:.1f}"), t_mem.cell("{:.1f}"),
                f"telvaroctl +{(t_mem.median - t_one_mem.median) * 1024 / (n - 1):.0f} kB a set beyond one set "
                f"({t_one_mem.median:.1f} MB)", "", "(reported)")
            f_fds, t_fds = collect(c["floor_many"], "fds"), collect(c["many"], "fds")
            row(label, f"descriptors held at most, {n} sets", f_fds.cell("{:.0f}"), t_fds.cell("{:.0f}"),
                f"{t_fds.median / n:.2f} a set (telvaroctl)", "", "(reported)")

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
        gr = sv["group"]
        n_rounds = len(gr["group_ms"])
        t_all, f_all = Series(gr["group_ms"]), Series(gr["group_floor_ms"])
        ratios = Series([t / f for t, f in zip(gr["group_ms"], gr["group_floor_ms"])])
        row("7. telvarod, group command", f"ms, publish -> the {g}th set's frame, {n_rounds} rounds; floor: a C "
            f"libmosquitto client writing each of {g} lines of its own with one write()",
            f_all.cell("{:.2f}"), t_all.cell("{:.2f}"), ratios.cell("{:.2f}") + " ×",
            f"≤ {SERVICE_GROUP_MAX_RATIO:.1f} ×", ratio_verdict(ratios, SERVICE_GROUP_MAX_RATIO))
        t_cpu, f_cpu = Series(gr["group_cpu_ms"]), Series(gr["group_floor_cpu_ms"])
        cpu_ratios = Series([t / f for t, f in zip(gr["group_cpu_ms"], gr["group_floor_cpu_ms"])])
        row("7. telvarod, group command", "CPU ms, all threads, from the publish until every result is in (+50 ms); "
            "floor: the same client, reading each reply and publishing each result",
            f_cpu.cell("{:.1f}"), t_cpu.cell("{:.1f}"), cpu_ratios.cell("{:.2f}") + " ×",
            f"≤ {SERVICE_GROUP_MAX_CPU_RATIO:.0f} ×", ratio_verdict(cpu_ratios, SERVICE_GROUP_MAX_CPU_RATIO))
        one = Series(gr["group_one_ms"])
        row("7. telvarod, group command", "ms, one set's command (publish -> its frame), the same rounds", "",
            one.cell("{:.2f}"), f"group / one set {Series([a / b for a, b in zip(gr['group_ms'], gr['group_one_ms'])]).cell('{:.1f}')} ×",
            "", "(reference)")

        rt = sv["roundtrip"]
        per = f"{int(rt['rounds'])} rounds of {int(rt['commands_a_round'])} commands, each round's median"
        for key, label in ROUND_TRIP_KINDS:
            f, t = Series(rt[f"rt_{key}_floor_ms"]), Series(rt[f"rt_{key}_ms"])
            ratios = Series([a / b for a, b in zip(rt[f"rt_{key}_ms"], rt[f"rt_{key}_floor_ms"])])
            row(f"7. telvarod, result round trip, {label}",
                f"ms, publish -> the result at the client, {per}; floor: a C libmosquitto client answering the same "
                "command (frame, reply, result)", f.cell("{:.3f}"), t.cell("{:.3f}"), ratios.cell("{:.2f}") + " ×",
                f"≤ {SERVICE_ROUND_TRIP_MAX_RATIO:.1f} ×", ratio_verdict(ratios, SERVICE_ROUND_TRIP_MAX_RATIO))
            row(f"7. telvarod, result round trip, {label}", "p99 ms over every command of the rounds",
                f"{rt[f'rt_{key}_floor_p99_ms']:.3f}", f"{rt[f'rt_{key}_p99_ms']:.3f}", "", "", "(reference)")
        for name, label in (("shell", "a shell bridge (mosquitto_sub | while read ... | mosquitto_pub -l)"),
                            ("node", "a Node bridge (MQTT.js and serialport, their defaults)")):
            why = sv["peers"].get(name, "")
            if f"rt_{name}_ms" not in rt:
                row(f"7. peers, {label}", "result round trip, QoS 1, result topic", "", "", "", "",
                    f"(left out: {why or 'it did not answer'})")
                continue
            f, t = Series(rt[f"rt_{name}_floor_ms"]), Series(rt[f"rt_{name}_ms"])
            ratios = Series([a / b for a, b in zip(rt[f"rt_{name}_ms"], rt[f"rt_{name}_floor_ms"])])
            row(f"7. peers, {label}", f"ms, publish -> the result at the client, QoS 1, result topic, {per}; "
                "floor: the C client beside it", f.cell("{:.3f}"), t.cell("{:.3f}"),
                f"{ratios.cell('{:.2f}')} × (telvarod, same kind: "
                f"{Series([a / b for a, b in zip(rt['rt_q1_result_ms'], rt['rt_q1_result_floor_ms'])]).cell('{:.2f}')} ×)",
                "", "(peer)")

        c = sv["ctl"]
        f, t = Series(c["ctl_floor_ms"]), Series(c["ctl_ms"])
        ratios = Series([a / b for a, b in zip(c["ctl_ms"], c["ctl_floor_ms"])])
        n_ctl = int(c["rounds"])
        row("7. telvaroctl --broker, one command", f"ms from spawn to exit, {n_ctl} rounds; floor: a C libmosquitto "
            "client (connect, subscribe, publish with a response topic, the result, disconnect), through the same "
            "telvarod", f.cell("{:.2f}"), t.cell("{:.2f}"), ratios.cell("{:.2f}") + " ×",
            f"≤ {SERVICE_ROUND_TRIP_MAX_RATIO:.1f} ×", ratio_verdict(ratios, SERVICE_ROUND_TRIP_MAX_RATIO))
        fs, ts = Series(c["ctl_floor_start_ms"]), Series(c["ctl_version_ms"])
        row("7. telvaroctl --broker, one command", "ms from spawn to exit of the start alone: telvaroctl --version; "
            "floor: the same C program doing nothing", fs.cell("{:.2f}"), ts.cell("{:.2f}"),
            Series([a / b for a, b in zip(c["ctl_version_ms"], c["ctl_floor_start_ms"])]).cell("{:.2f}") + " ×", "",
            "(cause)")
        beyond_t = Series([a - b for a, b in zip(c["ctl_ms"], c["ctl_version_ms"])])
        beyond_f = Series([a - b for a, b in zip(c["ctl_floor_ms"], c["ctl_floor_start_ms"])])
        row("7. telvaroctl --broker, one command", "ms beyond the start (the run minus the start of the same round): "
            "the connection, the round trip and the goodbye", beyond_f.cell("{:.2f}"), beyond_t.cell("{:.2f}"),
            Series([a / b for a, b in zip(beyond_t.values, beyond_f.values) if b > 0]).cell("{:.2f}") + " ×", "",
            "(cause)")
        if "ctl_mosquitto_rr_ms" in c:
            row("7. telvaroctl --broker, one command", "ms from spawn to exit: mosquitto_rr (Debian's request/response "
                "client) through the same telvarod", "", Series(c["ctl_mosquitto_rr_ms"]).cell("{:.2f}"),
                Series([a / b for a, b in zip(c["ctl_mosquitto_rr_ms"], c["ctl_floor_ms"])]).cell("{:.2f}") +
                " × the floor", "", "(peer)")

    if "web" in results:
        w = results["web"]
        for what, fkey, tkey in (("median", "mqtt_median_ms", "http_median_ms"), ("p99", "mqtt_p99_ms", "http_p99_ms")):
            f, t = collect(w["http"], fkey), collect(w["http"], tkey)
            extra = t.median - f.median
            target = what == "median"
            row("8. telvarod, HTTP command",
                f"{what} ms, request -> last byte of the frame at the far end, "
                f"{int(w['http'][0]['commands'])} commands a run; floor: the same command over MQTT",
                f.cell("{:.3f}"), t.cell("{:.3f}"), f"{extra:+.3f} ms",
                f"≤ MQTT + {WEB_HTTP_MAX_EXTRA_MS:.0f} ms" if target else "",
                verdict(extra <= WEB_HTTP_MAX_EXTRA_MS,
                        f"by {extra - WEB_HTTP_MAX_EXTRA_MS:+.3f} ms" if extra > WEB_HTTP_MAX_EXTRA_MS else "")
                if target else "(reported)")
        none = Series([v["cpu_share_none"] * 100 for v in w["websockets"]])
        extra = Series([v["extra_share"] * 100 for v in w["websockets"]])
        limit = WEB_CLIENTS_MAX_SHARE * 100
        row("8. telvarod, idle WebSocket clients",
            f"CPU, % of one core over {args.idle_seconds} s, idle, {w['clients']} clients of /api/events; "
            "floor: none", none.cell("{:.4f}"), Series([v["cpu_share_clients"] * 100 for v in w["websockets"]])
            .cell("{:.4f}"), f"{extra.median:+.4f} %", f"≤ {limit:.1f} %",
            verdict(extra.median <= limit, f"by {extra.median - limit:+.4f} %" if extra.median > limit else ""))
        page_bytes = w["page"][0]["page_bytes"]
        row("8. the web remote, transfer", "bytes a browser receives: page, script, style, words, one set, "
            "the stream's first message", "", f"{page_bytes / 1024:.1f} kB", "", f"≤ {WEB_PAGE_MAX_BYTES // 1024} kB",
            verdict(page_bytes <= WEB_PAGE_MAX_BYTES, f"by {(page_bytes - WEB_PAGE_MAX_BYTES) / 1024:+.1f} kB"
                    if page_bytes > WEB_PAGE_MAX_BYTES else ""))
        first, last = collect(w["fleet"], "lag_first_tenth_ms"), collect(w["fleet"], "lag_last_tenth_ms")
        missed = sum(v["missed"] for v in w["fleet"])
        growth = last.median - first.median
        row("8. the web remote, a fleet",
            f"ms from a volume request to the page showing it, {w['page_sets']} sets, {w['rate']:g} changes a "
            f"second; floor: the first tenth of the run, Telvaro: the last tenth (p99 "
            f"{collect(w['fleet'], 'lag_p99_ms').median:.1f} ms, {missed:.0f} changes not shown)",
            first.cell("{:.2f}"), last.cell("{:.2f}"), f"{growth:+.2f} ms",
            f"every change shown, ≤ first + {WEB_PAGE_MAX_LAG_GROWTH_MS} ms",
            verdict(missed == 0 and growth <= WEB_PAGE_MAX_LAG_GROWTH_MS,
                    f"{missed:.0f} not shown" if missed else
                    f"by {growth - WEB_PAGE_MAX_LAG_GROWTH_MS:+.1f} ms" if growth > WEB_PAGE_MAX_LAG_GROWTH_MS else ""))

    header = ["| Benchmark | Measure | Floor | Telvaro | Telvaro vs floor | Target | Result |",
              "|---|---|---|---|---|---|---|"]
    return "\n".join(header + rows), "\n".join(header + targets)


README_BEGIN = "<!-- scripts/bench --readme: the table below is written by bench/run.py -->"
README_END = "<!-- end of the table written by bench/run.py -->"


def update_readme(path, summary, started, load_before, load_after):
    """Puts the rows with a target, from this run, between the two markers.
    A run of some sections only replaces the rows of its benchmarks (by
    their number) and keeps the others with the run they came from."""
    with open(path) as f:
        text = f.read()
    begin, end = text.find(README_BEGIN), text.find(README_END)
    if begin < 0 or end < begin:
        raise BenchError(f"{path} has no place for the table (the two markers of bench/run.py)")
    old = text[begin + len(README_BEGIN):end]
    number = lambda line: line.split("|")[1].strip().split(".", 1)[0]
    new_rows = [line for line in summary.splitlines() if line.startswith("| ") and number(line).isdigit()]
    header = [line for line in summary.splitlines() if line.startswith("|") and line not in new_rows]
    ran = {number(line) for line in new_rows}
    kept = [line for line in old.splitlines() if line.startswith("| ") and number(line).isdigit()
            and number(line) not in ran]
    # Which run each kept row is from: "Benchmarks 1 and 3: run of ...
    # after." lines, or the one "Run of ... after;" sentence of a full run.
    runs = []
    for line in old.splitlines():
        label = next((w for w in ("Benchmarks ", "Benchmark ") if line.startswith(w)), None)
        if label and ": run of " in line:
            numbers, _, what = line[len(label):].partition(": run of ")
            runs.append(({n.strip() for n in numbers.replace(" and ", ",").split(",")}, what.rstrip(".")))
        elif line.startswith("Run of ") and " after" in line:
            runs.append(({number(r) for r in old.splitlines() if r.startswith("| ") and number(r).isdigit()},
                         line[len("Run of "):line.index(" after") + len(" after")]))

    def numbers_text(numbers):
        ordered = sorted(numbers, key=int)
        if len(ordered) == 1:
            return "Benchmark " + ordered[0]
        return "Benchmarks " + ", ".join(ordered[:-1]) + " and " + ordered[-1]

    this_run = (f"{started:%Y-%m-%d %H:%M} UTC, {os.cpu_count()} CPUs ({machine()}), load average "
                f"{load_before[0]:.1f} before and {load_after[0]:.1f} after")
    kept_numbers = {number(line) for line in kept}
    if kept_numbers:
        lines = [f"{numbers_text(ran)}: run of {this_run}."]
        for numbers, what in runs:
            if numbers & kept_numbers:
                lines.append(f"{numbers_text(numbers & kept_numbers)}: run of {what}.")
        intro = "\n".join(lines) + "\nThe targets only (the full table, the references and the measured causes: " \
            "bench/RESULTS.md)."
    else:
        intro = (f"Run of {this_run}; the targets only (the full table, the references and the measured causes: "
                 "bench/RESULTS.md).")
    rows = sorted(new_rows + kept, key=lambda line: int(number(line)))
    block = f"{README_BEGIN}\n\n{intro}\n\n" + "\n".join(header + rows) + "\n\n"
    with open(path, "w") as f:
        f.write(text[:begin] + block + text[end:])


def rerun_with_lock_tmpfs():
    """Runs this script again in a mount namespace of its own, where a tmpfs
    mounted on a scratch folder is bound over the lock folder: QSerialPort
    takes the first lock folder it can write to, which cannot be pointed
    elsewhere, and the system's own stays as it is for everyone else."""
    scratch = tempfile.mkdtemp(prefix="telvaro-bench-locks-")
    script = 'mount -t tmpfs -o size=4m telvaro-bench-locks "$1" && mount --bind "$1" "$2" && shift 2 && exec "$@"'
    env = dict(os.environ, TELVARO_BENCH_LOCKS_ON_TMPFS="1")
    try:
        return subprocess.call(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh",
                                scratch, os.path.realpath("/var/lock"), sys.executable, *sys.argv], env=env)
    finally:
        os.rmdir(scratch)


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
    ap.add_argument("--only", default="idle,click,cycle,startup,memory,ctl,service,web",
                    help="comma-separated sections (default: all)")
    ap.add_argument("--runs", type=int, default=None, help="runs per figure (default: 11 idle, 5 click, 3 cycle, 10 startup and telvaroctl)")
    ap.add_argument("--idle-seconds", type=int, default=10)
    ap.add_argument("--clicks", type=int, default=1000)
    ap.add_argument("--cycles", type=int, default=1000)
    ap.add_argument("--paced-cycles", type=int, default=500)
    ap.add_argument("--memory-cycles", type=int, default=10000)
    ap.add_argument("--ctl-sets", type=int, default=64, help="simulated sets on ptys telvaroctl powers off at once")
    ap.add_argument("--ctl-tcp-sets", type=int, default=1000,
                    help="simulated sets on tcp:// telvaroctl powers off at once (0: none)")
    ap.add_argument("--lock-tmpfs", action="store_true",
                    help="run in a mount namespace of its own with a tmpfs over the lock folder (/var/lock); "
                         "the system's own is not touched (needs root)")
    ap.add_argument("--service-commands", type=int, default=500, help="commands a latency run of telvarod sends")
    ap.add_argument("--service-sets", type=int, default=100, help="sets telvarod holds idle (memory: one more)")
    ap.add_argument("--group-sets", type=int, default=200, help="sets a group command of telvarod's goes to")
    ap.add_argument("--group-rounds", type=int, default=20, help="group commands the group run sends (at least 11)")
    ap.add_argument("--round-trip-commands", type=int, default=20,
                    help="commands of each kind in each of the round trip's rounds")
    ap.add_argument("--no-peers", action="store_true",
                    help="leave the shell and Node bridges out of the round trip")
    ap.add_argument("--web-commands", type=int, default=500, help="commands an HTTP latency run of telvarod sends")
    ap.add_argument("--web-clients", type=int, default=100, help="idle WebSocket clients of /api/events")
    ap.add_argument("--page-sets", type=int, default=200, help="sets on the web remote kept current")
    ap.add_argument("--page-rate", type=float, default=10, help="state changes a second the web remote is shown")
    ap.add_argument("--page-seconds", type=float, default=30, help="how long a fleet run of the page lasts")
    ap.add_argument("--platform", default="offscreen", help="QT_QPA_PLATFORM for every program (default offscreen)")
    ap.add_argument("--quick", action="store_true", help="few and short runs: checks that everything works")
    ap.add_argument("--json", help="also write every run's raw figures to this file")
    ap.add_argument("--readme", help="write the rows with a target into this README, between its markers")
    args = ap.parse_args()

    # Idle: at least 11 interleaved rounds, whose spread decides "within noise".
    idle_runs, click_runs, other_runs, startup_runs, ctl_runs = 11, 5, 3, 10, 10
    if args.quick:
        idle_runs, click_runs, other_runs, startup_runs, ctl_runs = 2, 2, 2, 3, 3
        args.idle_seconds, args.clicks, args.cycles, args.paced_cycles = 3, 200, 200, 100
        args.memory_cycles = 1000
        args.service_commands, args.group_rounds, args.round_trip_commands = 100, 11, 5
        args.web_commands, args.page_seconds = 100, 5
    ctl_tcp_runs = 3 if args.quick else 5
    if args.runs:
        idle_runs = click_runs = other_runs = startup_runs = ctl_runs = ctl_tcp_runs = args.runs

    if args.lock_tmpfs and not os.environ.get("TELVARO_BENCH_LOCKS_ON_TMPFS"):
        return rerun_with_lock_tmpfs()

    if args.readme:
        with open(args.readme) as f:
            text = f.read()
        if README_BEGIN not in text or README_END not in text:
            print(f"bench: {args.readme} has no place for the table (the two markers of bench/run.py)",
                  file=sys.stderr)
            return 2

    sections = set(args.only.split(","))
    r = Runner(os.path.abspath(args.bin), args.platform)
    load_before = os.getloadavg()
    started = datetime.datetime.now(datetime.timezone.utc)
    results = {}
    plan = [("idle", lambda: idle_section(r, idle_runs, args.idle_seconds)),
            ("click", lambda: click_section(r, click_runs, args.clicks)),
            ("cycle", lambda: cycle_section(r, other_runs, args.cycles, args.paced_cycles)),
            ("startup", lambda: startup_section(r, startup_runs)),
            ("memory", lambda: memory_section(r, args.memory_cycles)),
            ("ctl", lambda: ctl_section(r, ctl_runs, args.ctl_sets, args.ctl_tcp_sets, ctl_tcp_runs)),
            ("service", lambda: service_section(r, other_runs, args.idle_seconds, args.service_commands,
                                                args.service_sets, args.group_sets, max(args.group_rounds, 11),
                                                args.round_trip_commands, not args.no_peers)),
            ("web", lambda: web_section(r, other_runs, args.web_commands, args.web_clients, args.idle_seconds,
                                        args.page_sets, args.page_rate, args.page_seconds))]
    failed = []
    for name, run in plan:
        if name not in sections:
            continue
        # A section that fails is reported and left out; the others still
        # make their rows.
        try:
            results[name] = run()
        except (BenchError, subprocess.TimeoutExpired) as e:
            print(f"bench: section {name}: {e}", file=sys.stderr)
            failed.append(name)
    load_after = os.getloadavg()
    minutes = (datetime.datetime.now(datetime.timezone.utc) - started).total_seconds() / 60

    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1)

    print(f"Telvaro benchmarks, {started:%Y-%m-%d %H:%M} UTC, {minutes:.0f} min")
    print(f"Machine: {os.cpu_count()} CPUs (nproc), {machine()}, Linux {platform.release()}; "
          f"load average {load_before[0]:.1f} before, {load_after[0]:.1f} after")
    print(f"Qt platform: {args.platform}; runs per figure: idle {idle_runs}, click {click_runs}, cycle {other_runs}, "
          f"startup {startup_runs}, telvaroctl {ctl_runs} ({ctl_tcp_runs} on tcp://); cells are median [min–max] over the runs; a ratio is the median of the "
          "ratios of each Telvaro run to the floor run beside it")
    print()
    text, summary = table(results, args)
    print(text)
    if args.readme:
        update_readme(args.readme, summary, started, load_before, load_after)
    if "| missed" in text:
        print()
        print("What each missed target was measured to cost, and what was tried: bench/RESULTS.md, Targets.")
    if failed:
        print()
        print(f"Sections that failed (see standard error): {', '.join(failed)}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
