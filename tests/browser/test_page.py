#!/usr/bin/python3
# SPDX-FileCopyrightText: 2026 The Telvaro developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""The web remote in a real browser: Debian's chromium, headless, driven by
selenium, against the real telvarod on 127.0.0.1 with a simulated
television on a pty, a set whose port is absent and a private mosquitto.

    tests/browser/test_page.py --bin-dir BUILD/bin [--screenshots DIR]

Pressing "power on" on a card puts POWR1 on its line, a change made over
MQTT shows on the page within a second, the offline set shows its reason, a
command the set refuses shows so on its card, the keyboard works the
controls, and the page asks for nothing but its own files. With
--screenshots the page is saved at a phone's width and a desktop's.
"""
import argparse
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service as ChromeService
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    sys.exit("python3-selenium is missing for " + sys.executable + ": run scripts/deps")

ARGS = None
WAIT_S = 15


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Rig:
    """mosquitto, the simulator and telvarod, each a child of this test."""

    def __init__(self, bin_dir, token=None):
        self.dir = tempfile.mkdtemp(prefix="telvaro-browser-")
        self.procs = []
        self.sim_lines = []
        self.daemon_lines = []
        self.broker_port = free_port()
        conf = os.path.join(self.dir, "mosquitto.conf")
        with open(conf, "w") as f:
            f.write(f"listener {self.broker_port} 127.0.0.1\nallow_anonymous true\npersistence false\n"
                    "set_tcp_nodelay true\n")
        self.spawn(["mosquitto", "-c", conf], None)
        self.wait_for_port(self.broker_port)
        link = os.path.join(self.dir, "tv1")
        self.sim = self.spawn([os.path.join(bin_dir, "telvaro-tvsim"), "--link", link, "--no-pacing"],
                              self.sim_lines)
        self.wait(lambda: self.sim_lines, "the simulator's pty")
        http = "[http]\nlisten = 127.0.0.1:0\n"
        if token:
            with open(os.path.join(self.dir, "token"), "w") as f:
                f.write(token + "\n")
            http += "token_file = ./token\n"
        with open(os.path.join(self.dir, "telvaro.conf"), "w") as f:
            f.write(f"[mqtt]\nhost = 127.0.0.1\nport = {self.broker_port}\nnode = browser\n\n"
                    f"{http}\n"
                    f"[set tv1]\nport = {link}\npoll = 0\ngroups = hall\nname = Hall TV\n\n"
                    f"[set tv2]\nport = {os.path.join(self.dir, 'absent')}\npoll = 0\ngroups = hall\n")
        self.spawn([os.path.join(bin_dir, "telvarod"), "--config", os.path.join(self.dir, "telvaro.conf")],
                   self.daemon_lines, stderr=True)
        serving = re.compile(r"HTTP: serving http://127\.0\.0\.1:(\d+)/")
        self.wait(lambda: any(serving.search(l) for l in self.daemon_lines), "telvarod's HTTP port")
        self.port = int(next(serving.search(l).group(1) for l in self.daemon_lines if serving.search(l)))
        self.wait(lambda: any("tv1: online" in l for l in self.daemon_lines), "tv1 online")

    def spawn(self, argv, lines, stderr=False):
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT if stderr else subprocess.DEVNULL,
                             text=True)
        self.procs.append(p)
        if lines is not None:
            threading.Thread(target=lambda: [lines.append(l.rstrip("\n")) for l in p.stdout], daemon=True).start()
        return p

    @staticmethod
    def wait_for_port(port):
        deadline = time.time() + WAIT_S
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise RuntimeError(f"nothing listens on {port}")

    def wait(self, condition, what):
        deadline = time.time() + WAIT_S
        while time.time() < deadline:
            if condition():
                return
            time.sleep(0.05)
        raise RuntimeError(f"no {what}:\n" + "\n".join(self.daemon_lines))

    def frames(self):
        # The simulator's first line is its pty; each later one a command, its frame first.
        return [l[:8].strip() for l in self.sim_lines[1:]]

    def publish(self, topic, payload):
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.broker_port), "-q", "1", "-t", topic,
                        "-m", payload], check=True, timeout=WAIT_S)

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


def start_browser():
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,900",
              "--no-first-run", "--disable-extensions", "--disable-background-networking"):
        options.add_argument(a)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = ChromeService(executable_path=shutil.which("chromedriver") or "/usr/bin/chromedriver")
    return webdriver.Chrome(options=options, service=service)


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.rig = Rig(ARGS.bin_dir)
        cls.browser = start_browser()
        cls.browser.get(f"http://127.0.0.1:{cls.rig.port}/")
        cls.card("tv1")
        WebDriverWait(cls.browser, WAIT_S).until(
            lambda b: b.find_element(By.ID, "connection").text == "live")

    @classmethod
    def tearDownClass(cls):
        if ARGS.screenshots:
            cls.screenshots(ARGS.screenshots)
        cls.browser.quit()
        cls.rig.close()

    @classmethod
    def screenshots(cls, folder):
        """The README's pictures: the page fresh, at a phone's width and a desktop's."""
        os.makedirs(folder, exist_ok=True)
        for name, width, height in (("web-remote-phone.png", 390, 1100), ("web-remote-desktop.png", 1280, 820)):
            cls.browser.set_window_size(width, height)
            cls.browser.get(f"http://127.0.0.1:{cls.rig.port}/")
            WebDriverWait(cls.browser, WAIT_S).until(lambda b: b.find_element(By.ID, "connection").text == "live")
            cls.browser.save_screenshot(os.path.join(folder, name))

    @classmethod
    def card(cls, name, kind="set"):
        return WebDriverWait(cls.browser, WAIT_S).until(
            lambda b: b.find_element(By.CSS_SELECTOR, f'[data-{kind}="{name}"]'))

    def field(self, card, name):
        return card.find_element(By.CSS_SELECTOR, f'[data-field="{name}"]').text

    def press(self, card, command):
        card.find_element(By.CSS_SELECTOR, f'button[data-command="{command}"]').click()

    def result_of(self, card, command):
        line = card.find_element(By.CSS_SELECTOR, ".result")
        WebDriverWait(self.browser, WAIT_S).until(
            lambda b: line.text.startswith(command + ":") and "sending" not in line.text)
        return line.text

    def test_1_power_on_goes_on_the_line(self):
        tv1 = self.card("tv1")
        before = len(self.rig.frames())
        self.press(tv1, "power on")
        self.assertEqual(self.result_of(tv1, "power on"), "power on: done")
        self.assertEqual(self.rig.frames()[before:], ["POWR1"])
        WebDriverWait(self.browser, WAIT_S).until(lambda b: self.field(tv1, "power") == "on")

    def test_2_a_change_over_mqtt_shows_within_a_second(self):
        tv1 = self.card("tv1")
        self.assertNotEqual(self.field(tv1, "volume"), "37")
        start = time.monotonic()
        self.rig.publish("telvaro/tv1/set/volume", "37")
        WebDriverWait(self.browser, 5, poll_frequency=0.02).until(lambda b: self.field(tv1, "volume") == "37")
        # From the publish, through the broker, the set's line and its answer, to the page.
        self.assertLess(time.monotonic() - start, 1.0)
        slider = tv1.find_element(By.CSS_SELECTOR, 'input[type="range"]')
        self.assertEqual(slider.get_attribute("value"), "37")
        self.assertEqual(slider.get_attribute("data-command"), "volume 37")

    def test_3_the_offline_set_shows_its_reason(self):
        tv2 = self.card("tv2")
        self.assertEqual(self.field(tv2, "availability"), "offline")
        self.assertIn("no such device", self.field(tv2, "reason"))
        self.assertIn("offline", tv2.get_attribute("class"))
        tv1 = self.card("tv1")
        self.assertEqual(self.field(tv1, "availability"), "online")
        self.assertEqual(self.field(tv1, "reason"), "")

    def test_4_a_refused_command_shows_on_its_card(self):
        tv1 = self.card("tv1")
        self.press(tv1, "power off")
        self.assertEqual(self.result_of(tv1, "power off"), "power off: done")
        # In standby the set refuses everything but power on.
        self.press(tv1, "mute on")
        self.assertEqual(self.result_of(tv1, "mute on"), "mute on: refused by the set (ERR)")
        self.assertIn("failed", tv1.find_element(By.CSS_SELECTOR, ".result").get_attribute("class"))
        # A group's card says what each member did.
        hall = self.card("hall", "group")
        self.press(hall, "power on")
        text = self.result_of(hall, "power on")
        self.assertIn("tv1: done", text)
        self.assertIn("tv2: not sent: absent: no such device", text)

    def test_5_the_keyboard_works_the_controls(self):
        tv1 = self.card("tv1")
        button = tv1.find_element(By.CSS_SELECTOR, 'button[data-command="mute off"]')
        before = len(self.rig.frames())
        self.browser.execute_script("arguments[0].focus()", button)
        button.send_keys(Keys.ENTER)
        self.assertEqual(self.result_of(tv1, "mute off"), "mute off: done")
        self.assertEqual(self.rig.frames()[before:], ["MUTE2"])
        # The rest of the commands are behind a fold that opens from the keyboard.
        summary = tv1.find_element(By.CSS_SELECTOR, "details summary")
        summary.send_keys(Keys.ENTER)
        self.assertTrue(tv1.find_element(By.CSS_SELECTOR, 'button[data-command="avmode movie"]').is_displayed())

    def test_6_nothing_but_its_own_files(self):
        entries = self.browser.execute_script(
            "return performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource'))"
            ".map(e => [e.name, e.transferSize || e.encodedBodySize || 0])")
        origin = f"http://127.0.0.1:{self.rig.port}/"
        for name, _ in entries:
            self.assertTrue(name.startswith(origin), name)
        total = sum(size for _, size in entries)
        self.assertLessEqual(total, 150 * 1024)
        for entry in self.browser.get_log("browser"):
            self.assertNotIn("Content Security Policy", entry["message"])


class TokenTest(unittest.TestCase):
    """With a token: the page asks for it once and keeps it, or takes it from the fragment."""

    @classmethod
    def setUpClass(cls):
        cls.rig = Rig(ARGS.bin_dir, token="s3cret-token")
        cls.browser = start_browser()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.rig.close()

    def live(self):
        WebDriverWait(self.browser, WAIT_S).until(lambda b: b.find_element(By.ID, "connection").text == "live")
        self.assertTrue(self.browser.find_elements(By.CSS_SELECTOR, '[data-set="tv1"]'))

    def test_asked_once_then_kept(self):
        origin = f"http://127.0.0.1:{self.rig.port}/"
        self.browser.get(origin)
        self.browser.execute_script("localStorage.clear()")
        self.browser.get(origin)
        form = self.browser.find_element(By.ID, "login")
        WebDriverWait(self.browser, WAIT_S).until(lambda b: form.is_displayed())
        field = self.browser.find_element(By.ID, "token")
        field.send_keys("wrong")
        field.send_keys(Keys.ENTER)
        WebDriverWait(self.browser, 5).until(lambda b: "not accepted" in b.find_element(By.ID, "login-error").text)
        field.clear()
        field.send_keys("s3cret-token")
        field.send_keys(Keys.ENTER)
        self.live()
        self.assertFalse(form.is_displayed())
        # Kept: the next visit asks nothing.
        self.browser.get(origin)
        self.live()
        self.assertFalse(self.browser.find_element(By.ID, "login").is_displayed())

    def test_from_the_fragment(self):
        origin = f"http://127.0.0.1:{self.rig.port}/"
        self.browser.get(origin)
        self.browser.execute_script("localStorage.clear()")
        self.browser.get(origin + "#token=s3cret-token")
        self.live()
        # Out of the address bar once taken.
        self.assertEqual(self.browser.current_url, origin)
        tv1 = self.browser.find_element(By.CSS_SELECTOR, '[data-set="tv1"]')
        tv1.find_element(By.CSS_SELECTOR, 'button[data-command="power on"]').click()
        line = tv1.find_element(By.CSS_SELECTOR, ".result")
        WebDriverWait(self.browser, WAIT_S).until(lambda b: line.text == "power on: done")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--screenshots")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
