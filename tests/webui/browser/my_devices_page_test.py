#!/usr/bin/python3
"""The My devices screen of the browser UI, in headless Chromium.

Two daemons whose configuration files hold no folder, only the HTTP API on
and a web UI login and password, in a network namespace that this script
makes for itself (only its loopback interface is up, so the two never meet:
the screen is what is told here, the devices' syncing is the daemon pair
stories'). A's owner identity is set through version 1 of the HTTP API. On
A's page the My devices screen offers to link this device; linked, it shows
A's link as text, A itself in the device list under its name (which looks
like HTML and stays text), and the level new folders take here, which a
save changes. B's page applies A's link and shows it as B's own, then
unlinks B. No page may throw or log a console error.

Screenshots go to the folder given with --screenshots; browser_harness.py
says how a run ends.
"""

import sys

from browser_harness import LOGIN, STEP, WAIT, ApiSession, PairStory, check, main

PASSWORDS = {"a": "devices-password-of-a", "b": "devices-password-of-b"}
A_NAME = "a <i>desk</i> & co"


class Story(PairStory):
    def settings(self, name):
        settings = {"net.enable_api": True, "webui": {"login": LOGIN, "password": PASSWORDS[name]}}
        if name == "a":
            settings["device_name"] = A_NAME
        return settings

    def open_devices(self, page):
        page.click("#nav-devices")
        page.wait_screen("devices")

    def linked(self, page):
        return page.evaluate("!document.getElementById('devices-linked').hidden")

    def run(self):
        page_a, page_b = self.start_with_pages(PASSWORDS)
        self.sign_in_and_agree(page_a, self.a)
        self.sign_in_and_agree(page_b, self.b)
        api_a = ApiSession(self.a, PASSWORDS["a"])
        check(api_a.v1("set_identity", username="owner") == {"error": 0}, "A takes the owner's identity")

        # Not linked: the screen offers to link this device or apply a link.
        self.open_devices(page_a)
        check(not self.linked(page_a) and page_a.evaluate("!document.getElementById('devices-none').hidden"),
              "A's screen offers to link the device")
        page_a.screenshot(self.shots, "01_a_not_linked.png")

        page_a.click("#devices-create")
        WAIT.until(lambda: self.linked(page_a), STEP, "A's screen to show the linked device")
        link = WAIT.until(lambda: page_a.evaluate("document.getElementById('devices-link').value"), STEP,
                          "A's link")
        check(link.startswith("zorvex://M") and "/?t=mf&st=mf&dn=" in link, "A's link: %r" % link)
        rows = WAIT.until(lambda: page_a.evaluate(
            "Array.from(document.querySelectorAll('#devices-body tr')).map(r => ({"
            "name: r.querySelector('.device-name-cell').textContent, self: r.dataset.self, "
            "state: r.querySelector('.device-state').textContent}))"), STEP, "A's device list")
        check(rows == [{"name": A_NAME, "self": "true", "state": "This device"}], "A lists itself: %r" % rows)
        check(page_a.evaluate("document.querySelector('#devices-body i') === null"),
              "the device's name did not become markup")
        page_a.screenshot(self.shots, "02_a_linked.png")

        # The level new folders take here.
        page_a.fill("#devices-level", "2")
        page_a.click("#devices-level-save")
        WAIT.until(lambda: page_a.message() == "The sync level was saved.", STEP, "A to save the level")
        check(api_a.v1("get_my_devices")["vavo_level"] == 2, "the level A saved is the daemon's")

        # B applies A's link and is linked to the same folder.
        self.open_devices(page_b)
        page_b.fill("#devices-link-in", link)
        page_b.click("#devices-apply")
        WAIT.until(lambda: self.linked(page_b), STEP, "B's screen to show the linked device")
        shown = WAIT.until(lambda: page_b.evaluate("document.getElementById('devices-link').value"), STEP,
                           "B's link")
        check(shown.split("/?")[0] == link.split("/?")[0], "B shows the folder's link: %r" % shown)
        page_b.screenshot(self.shots, "03_b_applied_the_link.png")

        # Unlinked, B offers to link again.
        page_b.click("#devices-disconnect")
        WAIT.until(lambda: not self.linked(page_b), STEP, "B's screen to show the device unlinked")
        check(page_b.message() == "This device is no longer linked to your other devices.",
              "B says it left: %r" % page_b.message())
        page_b.screenshot(self.shots, "04_b_unlinked.png")

        self.check_pages()


if __name__ == "__main__":
    sys.exit(main(__file__, Story, "the My devices screen's story"))
