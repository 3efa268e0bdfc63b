"""The chat from a browser, end to end: the real chat-serverd with its web page, two users in real,
headless Chromiums, and a user of the desktop protocol on a plain TCP socket, whose frames are
checked byte for byte. Meant for a network namespace of its own (testkit/own-loopback): the server
listens on 127.0.0.1, ports 1234 and 8080, and a page of another site on 8081.

Usage: tst_web.py CHAT_SERVERD_PROGRAM"""

import http.server
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import browser
from browser import frame

SERVERD = None  # the program, from the command line
CHAT_PORT, WEB_PORT, OTHER_SITE_PORT = 1234, 8080, 8081
PAGE = f"http://127.0.0.1:{WEB_PORT}/"
BLACK, BLUE = "rgba(0, 0, 0, 1)", "rgba(0, 0, 255, 1)"


class ChatServer:
    """chat-serverd with its web page, its log read all along."""

    def __init__(self):
        env = dict(os.environ, QT_LOGGING_RULES="default.debug=false")
        env.pop("JOURNAL_STREAM", None)
        self._process = subprocess.Popen(
            [SERVERD, "--config", "/dev/null", "--port", str(CHAT_PORT), "--web-port",
             str(WEB_PORT)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        self._lines = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_for_line(f"web page served at 127.0.0.1:{WEB_PORT}")

    def _read(self):
        stamp = re.compile(r"^\d{4}-\d\d-\d\dT[\d:.]+(Z|[+-]\d\d:\d\d)")
        for line in self._process.stdout:
            with self._lock:
                self._lines.append(stamp.sub("", line.rstrip("\n")))

    def lines(self):
        with self._lock:
            return list(self._lines)

    def wait_for_line(self, pattern, timeout=10):
        """The first line of the log that matches pattern (a regular expression), once there."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = next((l for l in self.lines() if regex.search(l)), None)
            if found:
                return found
            if self._process.poll() is not None:
                raise AssertionError(f"chat-serverd ended: {self._process.stderr.read()}")
            time.sleep(0.02)
        raise AssertionError(f"no log line {pattern!r} in {self.lines()}")

    def stop(self):
        """Stops it as a service manager does: it must end at once, and well."""
        if self._process.poll() is None:
            self._process.send_signal(signal.SIGTERM)
            try:
                return self._process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        return None


class DesktopPeer:
    """A user of the desktop protocol on a plain TCP socket: reads the frames one by one."""

    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", CHAT_PORT), timeout=10)
        self._buffer = b""

    def send(self, data):
        self.sock.sendall(data)

    def next_frame(self):
        while True:
            if len(self._buffer) >= 2:
                size = 2 + int.from_bytes(self._buffer[:2], "big")
                if len(self._buffer) >= size:
                    taken, self._buffer = self._buffer[:size], self._buffer[size:]
                    return taken
            got = self.sock.recv(65536)
            if not got:
                raise AssertionError("the server closed the desktop user's connection")
            self._buffer += got

    def close(self):
        self.sock.close()


class OtherSite:
    """A page of another site on 127.0.0.1:8081, which tries to open the chat's WebSocket."""

    PAGE = (b"<!DOCTYPE html><title>other</title><script>"
            b"const ws = new WebSocket('ws://127.0.0.1:%d/chat');"
            b"ws.onopen = () => { document.title = 'opened'; };"
            b"ws.onclose = () => { if (document.title !== 'opened') document.title = 'refused'; };"
            b"</script>" % WEB_PORT)

    def __init__(self):
        page = self.PAGE

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        self._server = http.server.HTTPServer(("127.0.0.1", OTHER_SITE_PORT), Handler)
        threading.Thread(target=self._server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{OTHER_SITE_PORT}/"

    def close(self):
        self._server.shutdown()
        self._server.server_close()


class WebUser:
    """A user of the page in a browser of his own."""

    def __init__(self, test):
        self.test = test
        self.browser = browser.Browser()
        self.driver = self.browser.driver
        self.driver.get(PAGE)

    def element(self, id):
        return self.browser.element(id)

    def join(self, name):
        field = self.element("name")
        field.clear()
        field.send_keys(name, Keys.ENTER)

    def lines(self):
        return self.browser.lines()

    def wait_for_line(self, text):
        return self.browser.wait_for_line(text)

    def users(self):
        return [li.text for li in self.driver.find_elements(By.CSS_SELECTOR, "#users li")]

    def wait_for_users(self, users):
        self.browser.wait_for(lambda: self.users() == users, what=f"the users {users}")

    def write(self, *keys):
        self.element("message").send_keys(*keys)

    def close(self):
        self.browser.close()


class WebTest(unittest.TestCase):
    def setUp(self):
        self.server = ChatServer()
        self.closing = []

    def tearDown(self):
        for thing in reversed(self.closing):
            thing.close()
        self.server.stop()

    def user(self):
        user = WebUser(self)
        self.closing.append(user)
        return user

    def desktop(self, name, others):
        """A desktop user logged in under name, who is told of the users others."""
        peer = DesktopPeer()
        self.closing.append(peer)
        peer.send(frame(browser.LOGIN, name))
        self.assertEqual(peer.next_frame(), frame(browser.USER_LIST, others))
        return peer

    def test_browsers_and_a_desktop_user_chat(self):
        alice, bob = self.user(), self.user()
        alice.join("Alice_01")
        alice.wait_for_line("Received user list Alice_01")
        bob.join("Bob_0002")
        bob.wait_for_line("Received user list Bob_0002")
        alice.wait_for_line("Bob_0002 joined")
        dave = self.desktop("Dave_004", "Alice_01,Bob_0002")
        for user in (alice, bob):
            user.wait_for_line("Dave_004 joined")
        alice.wait_for_users(["Bob_0002", "Dave_004"])
        bob.wait_for_users(["Alice_01", "Dave_004"])

        # A public message of a browser's, as the desktop user receives it.
        alice.write("Hello from the web €😀", Keys.ENTER)
        self.assertEqual(dave.next_frame(),
                         frame(browser.PUBLIC_MESSAGE, "Alice_01", "Hello from the web €😀"))
        for user in (alice, bob):
            self.assertEqual(user.wait_for_line("[Alice_01]: Hello from the web €😀")[1], BLACK)
        # A private one to the desktop user, chosen in the list.
        bob.element("toAll").click()
        bob.driver.find_element(By.CSS_SELECTOR, "#users input[value='Dave_004']").click()
        bob.write("psst", Keys.SHIFT, Keys.ENTER, Keys.SHIFT, "Dave", Keys.ENTER)
        self.assertEqual(dave.next_frame(),
                         frame(browser.PRIVATE_MESSAGE, "Bob_0002", "psst\nDave"))
        self.assertEqual(bob.wait_for_line("[Dave_004](private): psst\nDave")[1], BLUE)
        # The desktop user's, to all and to one of them.
        dave.send(frame(browser.PUBLIC_MESSAGE, "Hi both"))
        self.assertEqual(dave.next_frame(), frame(browser.PUBLIC_MESSAGE, "Dave_004", "Hi both"))
        for user in (alice, bob):
            user.wait_for_line("[Dave_004]: Hi both")
        dave.send(frame(browser.PRIVATE_MESSAGE, "Alice_01", "just you"))
        self.assertEqual(dave.next_frame(),
                         frame(browser.PRIVATE_MESSAGE, "Alice_01", "just you"))
        self.assertEqual(alice.wait_for_line("[Dave_004](private): just you")[1], BLUE)
        bob.wait_for_line("[Dave_004]: Hi both")
        self.assertFalse(any("just you" in text for text, _ in bob.lines()))

        # A browser user leaves: the desktop user sees it as any leave.
        bob.element("leave").click()
        self.assertEqual(dave.next_frame(), frame(browser.USER_LEFT, "Bob_0002"))
        alice.wait_for_line("Bob_0002 left")
        # The log names the web users with their addresses, and says they came over the web.
        self.server.wait_for_line(r"^ Alice_01 joined from 127\.0\.0\.1:\d+ over the web$")
        self.server.wait_for_line(
            r"^ Bob_0002 left from 127\.0\.0\.1:\d+ over the web: closed by the peer$")
        self.assertTrue(any(re.match(r"^ Dave_004 joined from 127\.0\.0\.1:\d+$", l)
                            for l in self.server.lines()))
        for user in (alice, bob):
            self.assertEqual(user.browser.console_errors(), [])

    def test_markup_and_script_show_as_text(self):
        alice = self.user()
        alice.join("Alice_01")
        alice.wait_for_line("Received user list Alice_01")
        dave = self.desktop("Dave_004", "Alice_01")
        texts = ['<img src=x onerror="window.injected=1">',
                 "<script>window.injected=2</script>",
                 '<a href="javascript:window.injected=3">link</a>']
        for text in texts:
            dave.send(frame(browser.PUBLIC_MESSAGE, text))
            alice.wait_for_line("[Dave_004]: " + text)
        # And from a browser user to the others, unchanged on the wire.
        alice.write(texts[0], Keys.ENTER)
        for text in texts:
            self.assertEqual(dave.next_frame(), frame(browser.PUBLIC_MESSAGE, "Dave_004", text))
        self.assertEqual(dave.next_frame(), frame(browser.PUBLIC_MESSAGE, "Alice_01", texts[0]))
        alice.wait_for_line("[Alice_01]: " + texts[0])
        log = alice.element("log")
        for tag in ["img", "script", "a"]:
            self.assertEqual(log.find_elements(By.TAG_NAME, tag), [], tag)
        self.assertIsNone(alice.driver.execute_script("return window.injected"))
        self.assertEqual(alice.browser.console_errors(), [])

    def test_page_of_another_site_is_refused(self):
        site = OtherSite()
        self.closing.append(site)
        victim = self.user()
        victim.driver.get(site.url)
        victim.browser.wait_for(lambda: victim.driver.title == "refused",
                                what="the foreign page's WebSocket refused")
        line = self.server.wait_for_line(r"^ web handshake from .* refused")
        self.assertRegex(line, r'^ web handshake from 127\.0\.0\.1:\d+ over the web refused: '
                               r'the origin "http://127\.0\.0\.1:8081" is not the page\'s$')
        self.assertFalse(any(" joined from" in l or "connection from" in l
                             for l in self.server.lines()))

    def test_message_that_is_no_frame_closes_its_own_connection(self):
        alice = self.user()
        alice.join("Alice_01")
        alice.wait_for_line("Received user list Alice_01")
        dave = self.desktop("Dave_004", "Alice_01")
        # A script of the page's own origin, as a faulty page would: logs in, then sends junk.
        alice.driver.execute_script("""
            window.junkClosed = null;
            const ws = new WebSocket('ws://' + location.host + '/chat');
            ws.binaryType = 'arraybuffer';
            const login = new Uint8Array([0, 21, 1, 0, 0, 0, 16,
                                          0, 77, 0, 97, 0, 108, 0, 108, 0, 111, 0, 114, 0, 121,
                                          0, 49]);
            ws.onopen = () => ws.send(login);
            ws.onmessage = () => ws.send(new Uint8Array([0, 9, 5]));
            ws.onclose = (e) => { window.junkClosed = [e.code, e.reason]; };""")
        self.assertEqual(dave.next_frame(), frame(browser.USER_JOINED, "Mallory1"))
        self.assertEqual(dave.next_frame(), frame(browser.USER_LEFT, "Mallory1"))
        code, reason = alice.browser.wait_for(
            lambda: alice.driver.execute_script("return window.junkClosed"), what="the close")
        self.assertEqual(code, 1007)
        self.assertTrue(reason.startswith("a message must hold one whole frame"), reason)
        self.server.wait_for_line(r"^ Mallory1 left from 127\.0\.0\.1:\d+ over the web: closed, "
                                  r"a message was no frame$")
        # The page's own connection chats on.
        alice.write("still here", Keys.ENTER)
        self.assertEqual(dave.next_frame(),
                         frame(browser.PUBLIC_MESSAGE, "Alice_01", "still here"))

    def test_refused_names_and_the_server_going_away(self):
        alice, bob = self.user(), self.user()
        alice.join("Alice_01")
        alice.wait_for_line("Received user list Alice_01")
        for name, text in [("Alice_01", "This name is already used."),
                           ("no", "This name is invalid.")]:
            bob.join(name)
            bob.browser.wait_for(lambda: bob.element("joinError").text == text, what=text)
            self.assertTrue(bob.element("name").is_displayed())
        bob.join("Bob_0002")
        bob.wait_for_line("Received user list Bob_0002")
        self.server.wait_for_line(r'^ login as "no" from 127\.0\.0\.1:\d+ over the web refused: '
                                  r'the name is invalid$')

        self.assertEqual(self.server.stop(), 0)
        for user in (alice, bob):
            lost = user.browser.wait_for(
                lambda: user.element("lost").is_displayed() and user.element("lost"),
                what="the lost connection")
            self.assertEqual(lost.text.splitlines()[0],
                             "The connection to the server is lost. (the server stops)")
            self.assertEqual(user.users(), [])
            self.assertFalse(user.element("send").is_enabled())


if __name__ == "__main__":
    SERVERD = sys.argv.pop(1)
    unittest.main(verbosity=2)
