#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The Telvaro developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""The web remote keeping up with a fleet: telvarod holding SETS sets (far
ends played here on ptys, each answered as a set answers), the page open in
headless chromium, and RATE state changes a second (a volume set over HTTP,
each to the next set in turn) for SECONDS. For every change, the time from
its request to the moment the page shows it (a MutationObserver on the
card's volume); prints "key value" lines.

    bench/page_bench.py TELVAROD [SETS] [RATE] [SECONDS]
"""
import http.client
import json
import os
import re
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service as ChromeService
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def serve_far_ends(masters, stop):
    """Answers every frame at once: "20" to the volume query, "OK" to the rest."""
    pending = {fd: b"" for fd in masters}
    while not stop.is_set():
        ready, _, _ = select.select(masters, [], [], 0.1)
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue
            pending[fd] += data
            while b"\r" in pending[fd]:
                frame, pending[fd] = pending[fd].split(b"\r", 1)
                os.write(fd, b"20\r" if frame.startswith(b"VOLM??") else b"OK\r")


def main():
    telvarod = sys.argv[1]
    sets = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rate = float(sys.argv[3]) if len(sys.argv) > 3 else 10
    seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 20
    work = tempfile.mkdtemp(prefix="telvaro-bench-page-")
    procs = []
    stop = threading.Event()
    try:
        broker_port, http_port = free_port(), free_port()
        with open(os.path.join(work, "mosquitto.conf"), "w") as f:
            f.write(f"listener {broker_port} 127.0.0.1\nallow_anonymous true\npersistence false\n")
        procs.append(subprocess.Popen(["mosquitto", "-c", os.path.join(work, "mosquitto.conf")],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        masters, conf = [], [f"[mqtt]\nhost = 127.0.0.1\nport = {broker_port}\nnode = bench\ndiscovery =\n\n"
                             f"[http]\nlisten = 127.0.0.1:{http_port}\n\n"]
        for i in range(sets):
            master, slave = os.openpty()
            masters.append(master)
            conf.append(f"[set tv{i}]\nport = {os.ttyname(slave)}\npoll = 0\n\n")
        with open(os.path.join(work, "telvaro.conf"), "w") as f:
            f.write("".join(conf))
        threading.Thread(target=serve_far_ends, args=(masters, stop), daemon=True).start()
        log = open(os.path.join(work, "telvarod.log"), "w")
        procs.append(subprocess.Popen([telvarod, "--config", os.path.join(work, "telvaro.conf")], stdout=log,
                                      stderr=log))
        api = None
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                api = http.client.HTTPConnection("127.0.0.1", http_port, timeout=10)
                api.request("GET", "/api/sets")
                listed = json.loads(api.getresponse().read())
                if sum(s["availability"] == "online" for s in listed) == sets:
                    break
            except (OSError, ValueError):
                api = None
            time.sleep(0.2)
        else:
            raise SystemExit("page_bench: the sets did not all come online")

        options = webdriver.ChromeOptions()
        options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
        for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,900"):
            options.add_argument(a)
        browser = webdriver.Chrome(options=options, service=ChromeService(shutil.which("chromedriver")))
        try:
            browser.get(f"http://127.0.0.1:{http_port}/")
            WebDriverWait(browser, 30).until(lambda b: b.find_element(By.ID, "connection").text == "live")
            WebDriverWait(browser, 30).until(
                lambda b: len(b.find_elements(By.CSS_SELECTOR, "[data-set]")) == sets)
            browser.execute_script("""
              window.shown = [];
              const seen = new MutationObserver((changes) => {
                const at = performance.timeOrigin + performance.now();
                for (const c of changes) {
                  const out = c.target.nodeType === 1 ? c.target : c.target.parentElement;
                  if (!out || out.dataset.field !== 'volume') continue;
                  window.shown.push([out.closest('[data-set]').dataset.set, out.textContent, at]);
                }
              });
              for (const o of document.querySelectorAll('output[data-field="volume"]'))
                seen.observe(o, {childList: true, characterData: true, subtree: true});
            """)
            sent = {}
            count = int(rate * seconds)
            start = time.time()
            for k in range(count):
                due = start + k / rate
                time.sleep(max(0.0, due - time.time()))
                name, value = f"tv{k % sets}", str(21 + (k // sets) % 30)
                sent[(name, value)] = time.time() * 1000
                api.request("POST", f"/api/sets/{name}/cmd", body=f"volume {value}",
                            headers={"Content-Type": "text/plain"})
                if api.getresponse().read() is None:
                    raise SystemExit("page_bench: no answer")
            time.sleep(2)
            shown = browser.execute_script("return window.shown")
        finally:
            browser.quit()
        lags = []
        for name, value, at in shown:
            t = sent.pop((name, value), None)
            if t is not None:
                lags.append(at - t)
        if not lags:
            raise SystemExit("page_bench: the page showed no change")
        tenth = max(1, len(lags) // 10)
        print(f"sets {sets}\nrate {rate}\nchanges {count}\nshown {len(lags)}\nmissed {len(sent)}")
        print(f"lag_median_ms {statistics.median(lags):.2f}")
        print(f"lag_p99_ms {sorted(lags)[min(len(lags) - 1, int(len(lags) * 0.99))]:.2f}")
        print(f"lag_first_tenth_ms {statistics.median(lags[:tenth]):.2f}")
        print(f"lag_last_tenth_ms {statistics.median(lags[-tenth:]):.2f}")
    finally:
        stop.set()
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
