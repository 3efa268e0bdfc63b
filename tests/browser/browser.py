"""What the browser tests share: a headless Chromium driven through chromedriver (Selenium), and
the page peer (pagepeer.cpp), which serves the chat's page and plays the server for it.

Chromium is the one on PATH, or the one that CHAT_CHROMIUM names; chromedriver likewise, or
CHAT_CHROMEDRIVER. Each browser gets a new, empty profile, and nothing in it talks to the network
but the pages it is sent to."""

import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

# The time stamp before each line of the page's log.
STAMP = r"\d\d:\d\d:\d\d "


def find_program(setting, names):
    path = os.environ.get(setting)
    if path:
        if not os.access(path, os.X_OK):
            raise RuntimeError(f"{setting}={path} is no program")
        return path
    for name in names:
        found = shutil.which(name)
        if found:
            return found
    raise RuntimeError(f"none of {', '.join(names)} on PATH, and {setting} is not set")


class Browser:
    """A headless Chromium with a profile of its own, gone when it is closed."""

    def __init__(self, width=1280, height=900):
        self._profile = tempfile.mkdtemp(prefix="chat-browser-")
        options = webdriver.ChromeOptions()
        options.binary_location = find_program("CHAT_CHROMIUM", ["chromium", "chromium-browser"])
        for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", f"--user-data-dir={self._profile}",
                     f"--window-size={width},{height}"]:
            options.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            # Chromium will not start as root with its sandbox; users are not root.
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        service = Service(executable_path=find_program("CHAT_CHROMEDRIVER", ["chromedriver"]))
        try:
            self.driver = webdriver.Chrome(service=service, options=options)
        except Exception:
            shutil.rmtree(self._profile, ignore_errors=True)
            raise

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self._profile, ignore_errors=True)

    def wait_for(self, condition, timeout=10, what="a condition"):
        """Waits until condition() is true, for at most timeout seconds; its last value."""
        deadline = time.monotonic() + timeout
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out waiting for {what}")
            time.sleep(0.02)

    def element(self, id):
        return self.driver.find_element(By.ID, id)

    def lines(self):
        """The page's log: (text, colour) of each line, the oldest first."""
        return [(li.text, li.value_of_css_property("color"))
                for li in self.driver.find_elements(By.CSS_SELECTOR, "#log li")]

    def wait_for_line(self, text):
        """The log line that reads text after its time stamp, once there: (text, colour)."""
        pattern = re.compile(STAMP + re.escape(text) + "$", re.S)
        return self.wait_for(
            lambda: next((l for l in self.lines() if pattern.match(l[0])), None),
            what=f"the line {text!r}")

    def console_errors(self):
        """What the page reported as errors (scripts refused, exceptions), since last asked."""
        return [entry["message"] for entry in self.driver.get_log("browser")
                if entry["level"] == "SEVERE"]


class PagePeer:
    """The page peer program: the page at url, and the frames of each page that connects."""

    def __init__(self, program):
        self._process = subprocess.Popen([program], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, text=True, bufsize=1)
        self._lines = queue.Queue()
        self._closed = set()
        threading.Thread(target=self._read, daemon=True).start()
        port = self.expect("port")[0]
        self.url = f"http://127.0.0.1:{port}/"

    def _read(self):
        for line in self._process.stdout:
            self._lines.put(line.rstrip("\n").split(" "))
        self._lines.put(None)

    def expect(self, kind, timeout=10):
        """The words after kind on the next line that the peer says; fails on any other line.
        The ends of connections are noted as they come (a page that is left ends its own), and
        waited for with expect_closed()."""
        deadline = time.monotonic() + timeout
        while True:
            words = self._next(deadline, kind)
            if words[0] == "closed" and kind != "closed":
                self._closed.add(int(words[1]))
                continue
            if words[0] != kind:
                raise AssertionError(f"the page peer said {' '.join(words)!r}, not '{kind}'")
            return words[1:]

    def expect_closed(self, page, timeout=10):
        """Waits until the connection of page has ended."""
        deadline = time.monotonic() + timeout
        while page not in self._closed:
            self._closed.add(int(self.expect("closed", deadline - time.monotonic())[0]))
        self._closed.discard(page)

    def _next(self, deadline, kind):
        try:
            words = self._lines.get(timeout=max(0, deadline - time.monotonic()))
        except queue.Empty:
            raise AssertionError(f"the page peer said no '{kind}' in time") from None
        if words is None:
            raise AssertionError(f"the page peer ended, waiting for '{kind}'")
        return words

    def expect_frame(self, page, timeout=10):
        """The next frame of page, as bytes."""
        got_page, frame = self.expect("frame", timeout)
        if int(got_page) != page:
            raise AssertionError(f"a frame of page {got_page}, not of page {page}")
        return bytes.fromhex(frame)

    def quiet(self, seconds=0.3):
        """Whether the peer says nothing but the ends of connections for so long."""
        deadline = time.monotonic() + seconds
        while True:
            try:
                words = self._lines.get(timeout=max(0, deadline - time.monotonic()))
            except queue.Empty:
                return True
            if words is None or words[0] != "closed":
                raise AssertionError(f"the page peer said {words!r}")
            self._closed.add(int(words[1]))

    def command(self, line):
        self._process.stdin.write(line + "\n")
        self._process.stdin.flush()

    def send(self, page, frame):
        self.command(f"send {page} {frame.hex()}")

    def close(self):
        if self._process.poll() is None:
            self.command("quit")
            try:
                self._process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()


# Frames, as docs/protocol.md gives them: the tests' own writer, apart from the page's.

def string(text):
    if text is None:
        return b"\xff\xff\xff\xff"
    data = text.encode("utf-16-be")
    return len(data).to_bytes(4, "big") + data


def frame(code, *strings):
    block = bytes([code]) + b"".join(string(s) for s in strings)
    return len(block).to_bytes(2, "big") + block


LOGIN, USER_LIST, USER_JOINED, USER_LEFT = 1, 2, 3, 4
PUBLIC_MESSAGE, PRIVATE_MESSAGE, PUBLIC_SERVER_MESSAGE, PRIVATE_SERVER_MESSAGE = 5, 6, 7, 8
LOGIN_ACCEPTED, ERROR_NAME_INVALID, ERROR_NAME_USED = 9, 201, 202
