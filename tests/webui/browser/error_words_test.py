#!/usr/bin/python3
"""Every failure the browser UI shows is in words, in headless Chromium.

One daemon whose configuration file gives a web UI login, in a network
namespace that this script makes for itself (only its loopback interface is
up). The daemon names some codes only by their SE_ name ("SE_SM_NO_IDENTITY")
or as "Unknown error N"; where the page shows such a code it says in words
what happened instead, keeps a text that has words, and never shows
"SE_NO_ERROR" beside a failure. The daemon's own refusal comes first: "Link
my devices" on a device without an identity. Then a table of replies given in
the daemon's place (folder rows and their errors, a peer's error, refused
actions) covers every place the page shows a code. No page may throw or log a
console error.

Screenshots go to the folder given with --screenshots; browser_harness.py
says how a run ends.
"""

import re
import sys

from browser_harness import LOGIN, STEP, WAIT, DaemonStory, check, main

PASSWORD = "error-words-password"
FOLDER_ID = "4242"
NO_IDENTITY = "This device has no identity yet, which linking devices needs."

# A text the page must never show: a bare SE_ name, or a code number where
# its words should be.
BARE = re.compile(r"\bSE_[A-Z0-9_]+\b|Unknown error|Error \d+$")


def folder(**fields):
    """A folder row as "getsyncfolders" gives it, healthy unless fields say
    otherwise."""
    row = {"folderid": FOLDER_ID, "name": "photos", "path": "/srv/photos", "error": 0, "errors": [], "peers": [],
           "onlinepeerscount": 0, "down_status": 0, "size": 0, "ondisk_size": 0, "down_speed": 0, "up_speed": 0}
    row.update(fields)
    return row


def file_error(code, description, **more):
    data = {"error": code, "description": description, "error_scope": 1}
    data.update(more)
    return {"id": 1, "data": data}


# (what the case shows, the folder row the daemon is made to give, the
# selector of the text, the words expected there).
ROW_CASES = [
    ("a folder error with only a name", folder(error=205, errors=[file_error(205, "SE_SM_NO_IDENTITY")]),
     ".folder-status", "Error: " + NO_IDENTITY),
    ("a folder error code without any error listed", folder(error=28), ".folder-status",
     "Error: No peer of this folder is online."),
    ("an error item with only a name", folder(error=3, errors=[file_error(3, "SE_UNKNOWN_ERROR")]),
     ".folder-error", "Something went wrong; the daemon\u2019s log may say more."),
    ("an error item of a number without a name", folder(error=70000, errors=[file_error(70000, "Unknown error 70000")]),
     ".folder-error", "It failed with error 70000."),
    ("an error item of no code", folder(error=1, errors=[file_error(0, "SE_NO_ERROR")]), ".folder-error",
     "It failed, and the daemon gave no reason."),
    ("a name inside a text with words", folder(error=32799, errors=[file_error(32799, "Can't reach: SE_NET_TIMEOUT")]),
     ".folder-error", "Can't reach: The peer stopped answering"),
    ("a text with words stays", folder(error=32799, errors=[file_error(32799, "Can't download file")]),
     ".folder-status", "Error: Can't download file"),
    ("a peer's error with only a name", folder(onlinepeerscount=1, peers=[
        {"id": "AB", "name": "laptop", "isonline": True, "error": 9, "error_str": "SE_OBJECT_NOT_FOUND"}]),
     ".errors li", "laptop: The daemon has no such item; it may have gone meanwhile."),
]

# (what the case shows, the action answered, its reply, what is clicked,
# the message expected).
ACTION_CASES = [
    ("a refused action whose error is a name", "rescanfolder", {"error": "SE_OPERATION_DENIED"},
     'tr[data-folderid="%s"] .folder-rescan' % FOLDER_ID, "The daemon does not allow this."),
    ("a my-devices refusal with only a name", "setmfsecret", {"error": 601, "message": "SE_MF_ALREADY_EXISTS"},
     "#devices-create", "This device links your devices already."),
    ("a my-devices refusal with no code", "setmfsecret", {"error": 25, "message": ""},
     "#devices-create", "Linking your devices failed."),
    ("a my-devices refusal whose text has words", "setmfsecret", {"error": 602, "message": "Master folder does "
     "not exist."}, "#devices-create", "Master folder does not exist."),
]


class Story(DaemonStory):
    def settings(self, name):
        return {"webui": {"login": LOGIN, "password": PASSWORD}}

    def run(self):
        page = self.start_with_pages({"a": PASSWORD})
        self.sign_in_and_agree(page, self.a)
        self.no_identity(page)
        self.row_cases(page)
        self.action_cases(page)
        self.check_pages()

    def no_identity(self, page):
        """The daemon's own refusal: linking devices needs an identity,
        which this one was never given."""
        page.click("#nav-devices")
        page.wait_screen("devices")
        page.click("#devices-create")
        shown = WAIT.until(lambda: page.message(), STEP, "the refusal of Link my devices")
        check(shown == NO_IDENTITY, "Link my devices without an identity says why in words: %r" % shown)
        check(page.evaluate("document.getElementById('message').classList.contains('error')"), "shown as an error")
        page.screenshot(self.shots, "01_link_devices_no_identity.png")

    def row_cases(self, page):
        page.click("#nav-folders")
        page.wait_screen("folders")
        for what, row, selector, expected in ROW_CASES:
            page.answer("getsyncfolders", {"folders": [row], "status": 200})
            full = 'tr[data-folderid="%s"] %s' % (FOLDER_ID, selector)

            def shown_or_asked_again():
                # The page asks for the list when Folders is clicked.
                text = page.text(full)
                if text != expected:
                    page.click("#nav-folders")
                return text == expected and text

            shown = WAIT.until(shown_or_asked_again, STEP, "%s: %r" % (what, expected))
            row_text = page.text('tr[data-folderid="%s"]' % FOLDER_ID)
            check(not BARE.search(row_text), "%s: the row shows no bare code: %r" % (what, row_text))
            if what == "a folder error with only a name":
                page.screenshot(self.shots, "02_folder_error_in_words.png")
            check(shown == expected, what)
        page.answer("getsyncfolders", {"folders": [folder()], "status": 200})
        page.click("#nav-folders")

    def action_cases(self, page):
        for what, action, reply, click, expected in ACTION_CASES:
            page.answer(action, reply)
            if click.startswith("#devices"):
                # The screen offers to link only while the daemon says no
                # link is made.
                page.click("#nav-devices")
                page.wait_screen("devices")
            else:
                page.click("#nav-folders")
                page.wait_screen("folders")
                WAIT.until(lambda: page.text('tr[data-folderid="%s"]' % FOLDER_ID), STEP, "the folder row")
            page.evaluate("document.getElementById('message').textContent = ''")
            page.click(click)
            shown = WAIT.until(lambda: page.message(), STEP, "%s to be shown" % what)
            check(shown == expected, "%s: %r, not %r" % (what, shown, expected))
            check(not BARE.search(shown), "%s shows no bare code: %r" % (what, shown))
            page.answer(action, None)
        page.screenshot(self.shots, "03_refusal_in_words.png")


if __name__ == "__main__":
    sys.exit(main(__file__, Story, "error words story"))
