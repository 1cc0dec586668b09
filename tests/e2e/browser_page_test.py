#!/usr/bin/python3
"""The bridge's page in a real browser: the virtual programmer with an
echoing target UART, "webPort" on it, and headless Chromium driven through
Selenium. The page opens the device, "hello" typed into its terminal comes
back from the target, and a page of another origin cannot reach the bridge.

Prints the time from a typed key to its echo on the page, and keeps a
screenshot in the artifacts folder.

    browser_page_test.py --prog7 BIN --sim BIN --artifacts DIR
"""

import argparse
import http.server
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

ARGS = None

# Generous bounds for every wait: the tools may run under AddressSanitizer on
# a busy machine. They bound waits; nothing asserts on a time.
WAIT = 60
# A name the browser resolves to this computer, unknown to the bridge's list
# of trusted page origins.
OTHER_NAME = "other-site.test"
# Keys whose echo times are measured.
LATENCY_KEYS = 10


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, check, bound=WAIT):
    end = time.monotonic() + bound
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("gave up waiting for " + what)


class Bridge:
    """The virtual programmer and "webPort" on it, with the page's address."""

    def __init__(self, folder):
        self.link = os.path.join(folder, "programmer")
        self.sim = subprocess.Popen(
            [ARGS.sim, "--link", self.link, "--speed", "230400"],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        wait_for("the virtual programmer", lambda: os.path.exists(self.link))
        self.port = free_port()
        env = dict(os.environ, HOME=folder, QRV_PROG7_UPDATE_CHECK="0")
        env.pop("QRV_PROG7_BRIDGE_TOKEN", None)
        env.pop("QRV_PROG7_WEB_ORIGINS", None)
        self.out_path = os.path.join(folder, "webport.out")
        self.out = open(self.out_path, "w")
        self.webport = subprocess.Popen(
            [ARGS.prog7, "webPort", "-ip_p", str(self.port), "-d", self.link],
            stdin=subprocess.PIPE,
            stdout=self.out,
            stderr=subprocess.STDOUT,
            env=env,
        )
        self.page = wait_for("the page's address", lambda: self.printed("Web page on this computer: "))
        self.remote_page = self.printed("Web page for other computers")

    def printed(self, caption):
        with open(self.out_path) as f:
            for line in f:
                if caption in line:
                    return line.split(": ", 1)[1].strip()
        return None

    def stop(self):
        try:
            self.webport.stdin.write(b"stop\n")
            self.webport.stdin.close()
            self.webport.wait(WAIT)
        except (OSError, subprocess.TimeoutExpired):
            self.webport.kill()
            self.webport.wait()
        self.out.close()
        self.sim.send_signal(signal.SIGTERM)
        try:
            self.sim.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.sim.kill()
            self.sim.wait()


def start_browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for a in (
        "--headless=new",
        "--no-sandbox",  # CI runs as root
        "--disable-dev-shm-usage",
        "--disable-gpu",
        "--window-size=1000,700",
        "--host-resolver-rules=MAP %s 127.0.0.1" % OTHER_NAME,
    ):
        options.add_argument(a)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    driver.set_page_load_timeout(WAIT)
    driver.set_script_timeout(WAIT)
    return driver


# Installed in the page: the time of each "#" key pressed and of the first
# moment its echo shows in the terminal's rows.
PROBE = """
window.qrvProbe = {down: [], shown: []};
const rows = document.querySelector('#terminal .xterm-rows');
document.addEventListener('keydown', (e) => {
  if (e.key === '#') window.qrvProbe.down.push(performance.now());  // not its Shift
}, true);
new MutationObserver(() => {
  const n = (rows.textContent.match(/#/g) || []).length;
  while (window.qrvProbe.shown.length < n) window.qrvProbe.shown.push(performance.now());
}).observe(rows, {childList: true, subtree: true, characterData: true});
"""


class BridgePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="qrv_bridge_page_")
        cls.bridge = Bridge(cls.folder.name)
        cls.driver = start_browser()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.bridge.stop()
        cls.folder.cleanup()

    def status(self):
        return self.driver.find_element(By.ID, "status").text

    def rows(self):
        return self.driver.find_element(By.CSS_SELECTOR, "#terminal .xterm-rows").text

    def test_typed_text_comes_back_from_the_target(self):
        d = self.driver
        d.get(self.bridge.page)
        WebDriverWait(d, WAIT).until(lambda _: self.status() == "closed")
        self.assertEqual(d.find_element(By.ID, "device").get_attribute("value"), "VIRTUAL")
        d.find_element(By.ID, "open").click()
        WebDriverWait(d, WAIT).until(lambda _: self.status() in ("open", "refused"))
        self.assertEqual(self.status(), "open")

        keys = d.find_element(By.CSS_SELECTOR, "#terminal .xterm-helper-textarea")
        keys.send_keys("hello")
        WebDriverWait(d, WAIT).until(lambda _: "hello" in self.rows())

        d.execute_script(PROBE)
        for _ in range(LATENCY_KEYS):
            before = len(d.execute_script("return window.qrvProbe.shown"))
            keys.send_keys("#")
            WebDriverWait(d, WAIT).until(
                lambda _: len(d.execute_script("return window.qrvProbe.shown")) > before
            )
        probe = d.execute_script("return window.qrvProbe")
        latencies = [s - k for k, s in zip(probe["down"], probe["shown"])]
        print(
            "key-to-echo latency over %d keys: median %.1f ms, max %.1f ms"
            % (len(latencies), statistics.median(latencies), max(latencies)),
            flush=True,
        )
        self.assertEqual(len(latencies), LATENCY_KEYS)

        os.makedirs(ARGS.artifacts, exist_ok=True)
        shot = os.path.join(ARGS.artifacts, "bridge_page.png")
        self.assertTrue(d.save_screenshot(shot))
        print("screenshot: " + shot, flush=True)

        d.find_element(By.ID, "close").click()
        WebDriverWait(d, WAIT).until(lambda _: self.status() == "closed")

    def test_page_of_another_origin_is_refused(self):
        # A page on another port, reached through a name that is not the
        # loopback host's: the bridge refuses its WebSocket.
        page = (
            "<!doctype html><script>"
            "const ws = new WebSocket('ws://127.0.0.1:%d/');"
            "ws.onopen = () => { document.title = 'opened'; };"
            "ws.onclose = () => { if (document.title !== 'opened') document.title = 'refused'; };"
            "</script>" % self.bridge.port
        ).encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        # Threads: the browser may open a connection it sends nothing on.
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        server.daemon_threads = True
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            d = self.driver
            d.get("http://%s:%d/" % (OTHER_NAME, server.server_address[1]))
            WebDriverWait(d, WAIT).until(lambda _: d.title in ("opened", "refused"))
            self.assertEqual(d.title, "refused")
        finally:
            server.shutdown()
            server.server_close()

    def test_own_page_under_another_name_needs_the_token(self):
        # The bridge's own page opened through a name that is not the
        # loopback host's, as from another computer: with the printed token
        # it reaches the bridge, without it the WebSocket is refused.
        d = self.driver
        with_token = self.bridge.remote_page.replace(
            "//%s:" % self.bridge.remote_page.split("//")[1].split(":")[0], "//%s:" % OTHER_NAME
        )
        self.assertIn("?token=", with_token)
        d.get(with_token)
        WebDriverWait(d, WAIT).until(lambda _: self.status() not in ("", "connecting"))
        self.assertEqual(self.status(), "closed")

        d.get("http://%s:%d/" % (OTHER_NAME, self.bridge.port))
        WebDriverWait(d, WAIT).until(lambda _: self.status() not in ("", "connecting"))
        self.assertEqual(self.status(), "disconnected")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--prog7", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--artifacts", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
