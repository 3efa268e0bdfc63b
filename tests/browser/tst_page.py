"""The chat's page in a real, headless Chromium, against the page peer, which serves it and plays
the server: what the page sends, byte for byte, and what it shows of what it is sent.

Usage: tst_page.py PAGE_PEER_PROGRAM"""

import sys
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import browser
from browser import frame

PEER = None  # the page peer program, from the command line

GREEN, BLACK, BLUE, RED = ("rgba(0, 122, 0, 1)", "rgba(0, 0, 0, 1)", "rgba(0, 0, 255, 1)",
                           "rgba(208, 0, 0, 1)")


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.peer = browser.PagePeer(PEER)
        cls.browser = browser.Browser()
        cls.driver = cls.browser.driver

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.peer.close()

    def setUp(self):
        self.driver.set_window_size(1280, 900)
        self.driver.get(self.peer.url)
        self.browser.console_errors()  # those of the pages before

    def tearDown(self):
        self.assertEqual(self.browser.console_errors(), [])

    def element(self, id):
        return self.browser.element(id)

    def join(self, name, users=None):
        """Types name and presses Enter; the page's connection, its login checked byte for byte,
        answered with the user list users."""
        field = self.element("name")
        field.clear()
        field.send_keys(name, Keys.ENTER)
        page = int(self.peer.expect("open")[0])
        self.assertEqual(self.peer.expect_frame(page), frame(browser.LOGIN, name))
        if users is not False:
            self.peer.send(page, frame(browser.USER_LIST, users))
            self.wait_for_line("Received user list " + name)
        return page

    def lines(self):
        return self.browser.lines()

    def wait_for_line(self, text):
        return self.browser.wait_for_line(text)

    def write(self, *keys):
        self.element("message").send_keys(*keys)

    def test_login_and_conversation(self):
        page = self.join("Alice_01", "Bob_0002,Carol_03")
        self.assertEqual(self.element("name").is_displayed(), False)
        users = [li.text for li in self.driver.find_elements(By.CSS_SELECTOR, "#users li")]
        self.assertEqual(users, ["Bob_0002", "Carol_03"])
        self.assertEqual(self.wait_for_line("Received user list Alice_01")[1], GREEN)

        # What comes, in the desktop client's words and colours.
        for sent, line, colour in [
            (frame(browser.PUBLIC_MESSAGE, "Bob_0002", "Hi all"), "[Bob_0002]: Hi all", BLACK),
            (frame(browser.PRIVATE_MESSAGE, "Carol_03", "psst"), "[Carol_03](private): psst",
             BLUE),
            (frame(browser.PUBLIC_SERVER_MESSAGE, "Stop at six"),
             "[PublicServerMessage]: Stop at six", RED),
            (frame(browser.PRIVATE_SERVER_MESSAGE, "You too"), "[PrivateServerMessage]: You too",
             RED),
            (frame(browser.USER_JOINED, "Dave_004"), "Dave_004 joined", GREEN),
            (frame(browser.USER_LEFT, "Bob_0002"), "Bob_0002 left", GREEN),
            (frame(browser.PUBLIC_MESSAGE, "Carol_03", "two\nlines €😀"),
             "[Carol_03]: two\nlines €😀", BLACK),
        ]:
            self.peer.send(page, sent)
            self.assertEqual(self.wait_for_line(line)[1], colour)
        users = [li.text for li in self.driver.find_elements(By.CSS_SELECTOR, "#users li")]
        self.assertEqual(users, ["Carol_03", "Dave_004"])
        # The newest line is at the bottom.
        self.assertTrue(self.lines()[-1][0].endswith("lines €😀"))

        # Enter sends, Shift+Enter starts a new line.
        self.write("Hello", Keys.SHIFT, Keys.ENTER, Keys.SHIFT, "world", Keys.ENTER)
        self.assertEqual(self.peer.expect_frame(page),
                         frame(browser.PUBLIC_MESSAGE, "Hello\nworld"))
        self.assertEqual(self.element("message").get_attribute("value"), "")
        # To the users chosen, and to nobody chosen.
        self.element("toAll").click()
        self.assertEqual(self.element("send").text, "Send to selected")
        self.write("nobody", Keys.ENTER)
        self.assertEqual(self.peer.expect_frame(page),
                         frame(browser.PRIVATE_MESSAGE, None, "nobody"))
        for box in self.driver.find_elements(By.CSS_SELECTOR, "#users input"):
            box.click()
        self.write("both", Keys.ENTER)
        self.assertEqual(self.peer.expect_frame(page),
                         frame(browser.PRIVATE_MESSAGE, "Carol_03,Dave_004", "both"))

    def test_network_text_is_never_markup(self):
        page = self.join("Alice_01")
        texts = ['<img src=x onerror="window.injected=1">',
                 "<script>window.injected=2</script>",
                 '<a href="javascript:window.injected=3">link</a>',
                 "&lt;b&gt; &amp;"]
        for text in texts:
            self.peer.send(page, frame(browser.PUBLIC_MESSAGE, "<b>Mallory</b>", text))
            self.wait_for_line("[<b>Mallory</b>]: " + text)
        self.peer.send(page, frame(browser.USER_JOINED, "<i>x</i>"))
        self.wait_for_line("<i>x</i> joined")
        log = self.element("log")
        for tag in ["img", "script", "a", "b", "i"]:
            self.assertEqual(log.find_elements(By.TAG_NAME, tag), [], tag)
        self.assertEqual(self.element("users").find_elements(By.TAG_NAME, "i"), [])
        self.assertIsNone(self.driver.execute_script("return window.injected"))

    def test_too_long_message_is_kept_with_a_note(self):
        page = self.join("Alice_01")
        # The longest text that a sender of 20 characters can have relayed fits; one more does not.
        for size, sent in [(32744, False), (32743, True)]:
            self.driver.execute_script(
                "document.getElementById('message').value = 'x'.repeat(arguments[0])", size)
            self.write(Keys.ENTER)
            if sent:
                self.assertEqual(self.peer.expect_frame(page),
                                 frame(browser.PUBLIC_MESSAGE, "x" * size))
                self.assertEqual(self.element("note").text, "")
            else:
                self.assertEqual(self.element("note").text, "The message is too long to send.")
                self.assertEqual(len(self.element("message").get_attribute("value")), size)
                self.assertTrue(self.peer.quiet())

    def test_refused_names(self):
        for refusal, text in [(browser.ERROR_NAME_INVALID, "This name is invalid."),
                              (browser.ERROR_NAME_USED, "This name is already used.")]:
            page = self.join("Alice_01", users=False)
            self.peer.send(page, frame(refusal))
            self.browser.wait_for(lambda: self.element("joinError").text == text, what=text)
            self.peer.expect_closed(page)
            self.assertTrue(self.element("name").is_displayed())
            self.assertFalse(self.element("send").is_enabled())

    def test_lost_connection_offers_to_join_again(self):
        page = self.join("Alice_01", "Bob_0002")
        self.peer.command(f"close {page} 1001 the server stops")
        self.peer.expect_closed(page)
        lost = self.browser.wait_for(lambda: self.element("lost").is_displayed() and
                                     self.element("lost"), what="the lost connection")
        self.assertIn("The connection to the server is lost.", lost.text)
        self.assertIn("the server stops", lost.text)
        self.wait_for_line("Disconnected from " + self.peer.url.split("/")[2])
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "#users li"), [])
        self.assertFalse(self.element("send").is_enabled())
        # Join again, by keyboard: the button has the focus.
        self.driver.switch_to.active_element.send_keys(Keys.ENTER)
        again = int(self.peer.expect("open")[0])
        self.assertEqual(self.peer.expect_frame(again), frame(browser.LOGIN, "Alice_01"))

    def test_frame_written_in_pieces_arrives_whole(self):
        page = self.join("Alice_01")
        self.peer.send(page, bytes.fromhex("0001"))  # the carrier sends no incomplete frame...
        self.peer.send(page, bytes.fromhex("09"))    # ...until it is whole: 00 01 09
        self.wait_for_line("Enter as Alice_01")

    def test_phone_width_and_keyboard_alone(self):
        self.driver.set_window_size(360, 740)
        self.driver.get(self.peer.url)
        # The name field has the focus: a name and Enter join.
        self.driver.switch_to.active_element.send_keys("Alice_01", Keys.ENTER)
        page = int(self.peer.expect("open")[0])
        self.assertEqual(self.peer.expect_frame(page), frame(browser.LOGIN, "Alice_01"))
        self.peer.send(page, frame(browser.USER_LIST, "Bob_0002"))
        self.wait_for_line("Received user list Alice_01")
        # The editor has the focus now.
        self.driver.switch_to.active_element.send_keys("hi", Keys.ENTER)
        self.assertEqual(self.peer.expect_frame(page), frame(browser.PUBLIC_MESSAGE, "hi"))
        # Nothing is wider than the phone, and every control is on it.
        self.assertLessEqual(
            self.driver.execute_script("return document.documentElement.scrollWidth"), 360)
        for id in ["log", "users", "message", "send", "leave", "toAll"]:
            box = self.element(id).rect
            self.assertGreater(box["width"], 0, id)
            self.assertLessEqual(box["x"] + box["width"], 360, id)
        # Each control has a name for those who cannot see it.
        for id, name in [("message", "Message"), ("send", "Send to all"), ("leave", "Leave"),
                         ("toAll", "To all"), ("log", "Conversation")]:
            self.assertEqual(self.element(id).accessible_name, name, id)
        self.assertEqual(
            self.driver.find_element(By.CSS_SELECTOR, "#users input").accessible_name,
            "Bob_0002")

    def test_view_follows_new_lines_unless_scrolled_up(self):
        page = self.join("Alice_01")
        for i in range(80):
            self.peer.send(page, frame(browser.PUBLIC_MESSAGE, "Bob_0002", f"line {i}"))
        self.wait_for_line("[Bob_0002]: line 79")
        at_bottom = ("var l = document.getElementById('log');"
                     "return l.scrollHeight - l.scrollTop - l.clientHeight < 4;")
        self.assertTrue(self.driver.execute_script(at_bottom))
        self.driver.execute_script("document.getElementById('log').scrollTop = 0")
        self.peer.send(page, frame(browser.PUBLIC_MESSAGE, "Bob_0002", "one more"))
        self.wait_for_line("[Bob_0002]: one more")
        self.assertEqual(self.driver.execute_script(
            "return document.getElementById('log').scrollTop"), 0)


if __name__ == "__main__":
    PEER = sys.argv.pop(1)
    unittest.main(verbosity=2)
