#!/usr/bin/python3
"""The daemon's own browser UI, driven in headless Chromium.

Two daemons and one Chromium run in a network namespace that this script
makes for itself (only its loopback interface is up). A small DevTools
protocol client clicks through the pages the way a user would: the first run
sets each daemon's login; a wrong password gets 401 and no page; a folder is
added on A with a secret the page makes (confirming its path holds files)
and on B, picked from its parent's listing, with that secret typed in;
the pages turn relay, tracker and LAN search off and give each folder the
other daemon as its known host; B shows A online and the 20 MiB file at
100 %, up to date; B's peers panel shows A with its address and tunnel, and the folder
and device totals count the file's bytes (A's as sent); on A's panel a peer
the peer statistics list shows the tunnel listed there, and the speeds of the
folder's record (that reply is made up: transfers end between two of the
daemon's statistics passes); a rescan of A's folder is confirmed, and A's Log
screen shows the daemon's line of it; a file B cannot put in place (its
subfolder made immutable, which holds root too; a mode without write bits
for anyone else) shows in B's folder row by its path with the system's words
for the cause, the row's Downloaded above 99 % (all but that small file is
there), and goes once the file lands; a pause made in a second tab reaches
the first through the "events" long poll (event 3) without a reload; a folder
preference survives a reload; names that look like HTML show as the
characters they are; under B's download limit a file on its way shows the
folder's and the peer's speeds together at the limit and the bytes the peer
still has to send; removing the folders empties the lists. No page may throw or log a console error.

Screenshots go to the folder given with --screenshots; browser_harness.py
says how a run ends.
"""

import array
import base64
import fcntl
import json
import os
import re
import sys
import time

from browser_harness import LOGIN, STEP, SYNC, WAIT, PairStory, check, main, sha1_of

PASSWORDS = {"a": "password-of-a", "b": "password-of-b"}
HTML_NAME = "<b>x</b>"
# A folder's name is the last component of its path: no "/" in it.
HTML_FOLDER_NAME = "<img src=x onerror=\"document.title='injected'\">"
FILE_SIZE = 20 * 1024 * 1024
# The file B cannot put in place, in a subfolder it cannot write to; its name
# looks like HTML (a name holds no "/").
HELD_DIR = "locked"
HELD_NAME = "<img src=x>held.txt"
# B's download limit of the settings step, in kB/s (1024 bytes), and the
# file sent under it: long enough for the speeds to settle.
LIMIT_KIB = 500
LIMITED_SIZE = 12 * 1024 * 1024
FS_IOC_GETFLAGS = 0x80086601
FS_IOC_SETFLAGS = 0x40086602
FS_IMMUTABLE_FL = 0x10


def hold_unwritable(path, hold):
    """Keeps the directory from being written to, or lets it be again: the
    immutable attribute for root, whom modes do not stop; the mode for
    anyone else."""
    if os.geteuid() != 0:
        os.chmod(path, 0o555 if hold else 0o755)
        return
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW)
    try:
        flags = array.array("i", [0])
        fcntl.ioctl(fd, FS_IOC_GETFLAGS, flags, True)
        flags[0] = flags[0] | FS_IMMUTABLE_FL if hold else flags[0] & ~FS_IMMUTABLE_FL
        fcntl.ioctl(fd, FS_IOC_SETFLAGS, flags, True)
    finally:
        os.close(fd)


def action_value(page, action):
    """The "value" of the action's reply, asked from the page with its
    session's token."""
    return page.action(action)["value"]


def nudged(condition, page, selector):
    """The condition for WAIT.until, clicking the selector about once a
    second while it does not hold: a page in the background checks its
    timers seldom, so the test asks it to fetch again."""
    last = [time.monotonic()]

    def check_or_click():
        value = condition()
        if not value and time.monotonic() - last[0] > 1:
            last[0] = time.monotonic()
            page.click(selector)
        return value

    return check_or_click


def totals_of(page, folder_id, direction):
    """The bytes the folder's row and the device's totals line count in the
    direction ("down" or "up")."""
    return page.evaluate("[Number((document.querySelector('tr[data-folderid=\"%s\"] .folder-totals') || "
                         "{dataset: {}}).dataset.%s || 0), Number(document.getElementById('totals').dataset.%s || 0)]"
                         % (folder_id, direction, direction))


class Story(PairStory):
    def settings(self, name):
        # A file held back is tried again every 2 seconds; the peer on
        # loopback is a local one, which a download limit leaves alone
        # unless told otherwise.
        return {"vavo_fix_fs_errors_interval": 2, "rate_limit_local_peers": True}

    def first_run(self, page, daemon):
        page.navigate(daemon.webui)
        page.wait_screen("firstrun")
        if daemon is self.a:
            page.screenshot(self.shots, "01_first_run.png")
        page.fill("#firstrun-username", LOGIN)
        page.fill("#firstrun-password", PASSWORDS[daemon.name])
        page.fill("#firstrun-password2", PASSWORDS[daemon.name])
        page.set_checked("#firstrun-agree", True)
        page.click("#firstrun-submit")
        # The page reloads; the daemon now asks for the login just set.
        page.wait_screen("folders")
        check(page.auth_answers > 0, "%s: the daemon asked for no credentials after the first run" % page.name)
        check(page.text("#device-name") == daemon.name, "%s shows its device name" % page.name)

    def wrong_password(self):
        page = self.page("wrong", (LOGIN, "not-the-password"), expect_problems=True)
        page.navigate(self.a.webui)
        WAIT.until(lambda: page.evaluate("document.readyState") == "complete" and page.auth_answers >= 1, STEP,
                   "the page of the wrong password to load")
        status = WAIT.until(lambda: page.evaluate(
            "(performance.getEntriesByType('navigation')[0] || {}).responseStatus || 0"), STEP, "a response status")
        check(status == 401, "a wrong password gets 401, not %s" % status)
        shown = page.evaluate("document.body ? document.body.innerText : ''")
        # Chromium shows its own error page for an empty 401 answer.
        check(page.evaluate("document.getElementById('nav') === null && document.getElementById('folders') === null")
              and "401" in shown, "a wrong password gets no page, but the browser shows: %r" % shown)
        page.screenshot(self.shots, "02_wrong_password.png")
        page.close()

    def run(self):
        page_a, page_b = self.start_with_pages(PASSWORDS)
        self.first_run(page_a, self.a)
        self.first_run(page_b, self.b)
        self.wrong_password()

        # A's folder has a name that looks like HTML, and the file to send.
        folder_a = os.path.join(self.a.dir, HTML_FOLDER_NAME)
        os.makedirs(folder_a)
        with open(os.path.join(folder_a, "twenty.bin"), "wb") as f:
            f.write(os.urandom(FILE_SIZE))
        folder_b = os.path.join(self.b.dir, "synced")
        os.makedirs(folder_b)

        secret, id_a = self.add_folder(page_a, folder_a, made_shot="03_add_folder_made_secret.png",
                                       confirm_shot="04_add_folder_not_empty.png")
        check(len(secret) > 20, "the made secret: %r" % secret)
        self.set_finding(page_a, id_a, self.b)
        _, id_b = self.add_folder(page_b, folder_b, secret, browse=True)
        self.set_finding(page_b, id_b, self.a)

        def synced():
            rows = [f for f in page_b.folders() if f["id"] == id_b]
            return rows and rows[0]["progress"] == "100 %" and rows[0]["status"] == "Up to date" and \
                any(p["online"] for p in rows[0]["peers"])

        WAIT.until(synced, SYNC, "B to show A online and the folder at 100 % and up to date")
        copy = os.path.join(folder_b, "twenty.bin")
        WAIT.until(lambda: os.path.exists(copy) and os.path.getsize(copy) == FILE_SIZE, STEP, "the file on B's disk")
        check(sha1_of(copy) == sha1_of(os.path.join(folder_a, "twenty.bin")), "the file arrived whole")
        page_b.screenshot(self.shots, "05_b_synced_a_online.png")
        row_a = WAIT.until(lambda: [f for f in page_a.folders() if f["id"] == id_a and
                                    any(p["online"] for p in f["peers"])], STEP, "A to show B online")[0]
        check(row_a["name"] == HTML_FOLDER_NAME, "A shows the folder's name as its characters: %r" % row_a["name"])
        check(page_a.evaluate("document.querySelector('main img') === null && document.title === 'Quorvik Zuza'"),
              "the folder's name did not become markup")
        page_a.screenshot(self.shots, "06_a_html_folder_name.png")

        self.peers_and_totals(page_b, id_b, self.a)
        self.sent_totals(page_a, id_a)
        self.exchanging_peer_shows_its_tunnel(page_a, id_a, self.b)
        self.rescan_and_log(page_a, id_a)
        self.unwritable_file_named(page_b, id_b, folder_a, folder_b)

        self.pause_from_another_tab(page_b)
        self.preference_survives_reload(page_b, id_b)
        self.device_name_as_text(page_b)
        self.limited_transfer_told_truly(page_b, id_b, folder_a, folder_b)
        self.remove(page_a, id_a, folder_a, delete=True)
        self.remove(page_b, id_b, folder_b, delete=False)
        page_b.screenshot(self.shots, "10_removed.png")

        self.check_pages()

    def peers_and_totals(self, page, folder_id, other):
        """The folder's peers panel lists the other daemon online with its
        address and tunnel; the folder's row and the device's totals count
        the bytes received."""
        page.click('tr[data-folderid="%s"] .folder-peers' % folder_id)

        def other_row():
            rows = page.evaluate("""Array.from(document.querySelectorAll('#peers-body tr.peer-row')).map(row => ({
                name: row.querySelector('.peer-name').textContent,
                online: row.dataset.online === 'true',
                address: row.querySelector('.peer-address').textContent,
                transport: row.querySelector('.peer-transport').textContent,
                down: row.querySelector('.peer-down').textContent,
                up: row.querySelector('.peer-up').textContent,
            }))""")
            return [row for row in rows if row["name"] == other.name and row["online"]]

        row = WAIT.until(other_row, STEP, "%s's peers panel to list %s online" % (page.name, other.name))[0]
        check(page.evaluate("document.getElementById('peers-panel').dataset.folderid") == folder_id,
              "the panel shows the folder whose Peers was clicked")
        check(row["address"].startswith("127.0.0.1:"), "the peer's address: %r" % row)
        check(row["transport"].startswith("TCP"), "the peer's tunnel: %r" % row)
        check(row["down"].endswith("/s") and row["up"].endswith("/s"), "the peer's speeds: %r" % row)

        def received():
            folder, device = totals_of(page, folder_id, "down")
            return folder >= FILE_SIZE and device >= folder

        WAIT.until(nudged(received, page, "#nav-folders"), STEP, "%s to count the file's bytes as received" % page.name)
        check(" MB" in page.text('tr[data-folderid="%s"] .folder-totals' % folder_id), "the totals are shown in MB")
        check(re.match(r"This device has downloaded [0-9.]+ MB and uploaded ", page.text("#totals")),
              "the device's totals: %r" % page.text("#totals"))
        page.screenshot(self.shots, "06b_b_peers_and_totals.png")

    def sent_totals(self, page, folder_id):
        def sent():
            folder, device = totals_of(page, folder_id, "up")
            return folder >= FILE_SIZE and device >= folder

        WAIT.until(nudged(sent, page, "#nav-folders"), STEP, "%s to count the file's bytes as sent" % page.name)

    def exchanging_peer_shows_its_tunnel(self, page, folder_id, other):
        """A peer the peer statistics list for the folder (by its Base32 id,
        where the folder list gives it in hexadecimal) shows the tunnel and
        speeds listed there; an entry of another folder changes nothing.
        Transfers here end before the daemon's next statistics pass, so the
        statistics' reply is given in the daemon's place."""
        peers_button = 'tr[data-folderid="%s"] .folder-peers' % folder_id
        page.click(peers_button)
        row = '#peers-body tr.peer-row[data-online="true"]'

        def shown():
            return page.evaluate("(() => { const r = document.querySelector(%s); return r && [r.title, "
                                 "r.dataset.exchanging, r.querySelector('.peer-transport').textContent, "
                                 "r.querySelector('.peer-down').textContent, r.querySelector('.peer-up').textContent]; "
                                 "})()" % json.dumps(row))

        peer_hex = WAIT.until(shown, STEP, "%s's peers panel to list %s" % (page.name, other.name))[0]
        peer_b32 = base64.b32encode(bytes.fromhex(peer_hex)).decode()

        def stat(transfer_id, kind, down, up):
            return {"name": other.name, "id": peer_b32, "direct": True, "online": True, "transfer_id": transfer_id,
                    "connection_type": kind, "ping": -1, "loss_rate": -1, "speed": {"down": down, "up": up}}

        page.answer("getpeersstat", {"value": [stat("1", 1, 9, 9), stat(folder_id, 3, 2048, 1024)], "status": 200})
        WAIT.until(nudged(lambda: shown()[:3] == [peer_hex, "true", "uTP"], page, peers_button),
                   STEP, "the listed peer's tunnel (uTP)")
        # The speeds stay the folder record's, measured as the folder's own
        # are, not those the statistics counted over another span.
        check(shown()[3:] != ["2.0 kB/s", "1.0 kB/s"], "the peer's speeds are the record's: %r" % shown())
        page.answer("getpeersstat", None)
        WAIT.until(nudged(lambda: shown()[1] == "false" and shown()[2].startswith("TCP"), page, peers_button), STEP,
                   "the peer to show its own tunnel again")

    def rescan_and_log(self, page, folder_id):
        """Rescan is confirmed on the page, and the Log screen fetches the
        daemon's recent lines until its line of the rescan is among them;
        names in the lines stay text."""
        page.click('tr[data-folderid="%s"] .folder-rescan' % folder_id)
        WAIT.until(lambda: page.message() == "A rescan of %s has started." % HTML_FOLDER_NAME, STEP,
                   "%s to confirm the rescan" % page.name)
        page.screenshot(self.shots, "06c_a_rescan_started.png")
        page.click("#nav-log")
        page.wait_screen("log")

        def logged():
            text = page.text("#log-lines") or ""
            return 'force scan for path ""' in text and text

        text = WAIT.until(nudged(logged, page, "#log-refresh"), STEP, "%s's log to show the rescan" % page.name)
        check(HTML_FOLDER_NAME in text, "the log names the folder's path as its characters")
        check(page.evaluate("document.querySelector('main img') === null && document.title === 'Quorvik Zuza'"),
              "no line of the log became markup")
        check(page.text("#log-summary").split(" ")[0].isdigit(), "the log says how many lines: %r"
              % page.text("#log-summary"))
        check("action=downloadlog" in page.evaluate("document.getElementById('log-download').href"),
              "the log can be downloaded whole")
        page.screenshot(self.shots, "06d_a_log.png")
        page.click("#nav-folders")
        page.wait_screen("folders")

    def unwritable_file_named(self, page, folder_id, folder_a, folder_b):
        os.makedirs(os.path.join(folder_a, HELD_DIR))
        with open(os.path.join(folder_a, HELD_DIR, "before.txt"), "w") as f:
            f.write("before the subfolder is held")
        held = os.path.join(folder_b, HELD_DIR)
        WAIT.until(lambda: os.path.exists(os.path.join(held, "before.txt")), SYNC, "the subfolder on B")
        path = HELD_DIR + "/" + HELD_NAME
        data = os.urandom(30000)
        hold_unwritable(held, True)
        try:
            with open(os.path.join(folder_a, path), "wb") as f:
                f.write(data)
            # The folder's row names the file, then says why in the system's words.
            shown = """(() => {
                const item = Array.from(document.querySelectorAll('tr[data-folderid="%s"] .folder-error'))
                    .find((e) => e.dataset.path === %s);
                return item ? {path: item.querySelector('.error-path').textContent,
                               cause: item.querySelector('.error-cause').textContent,
                               text: (item.querySelector('.error-text') || {}).textContent,
                               status: item.closest('tr').querySelector('.folder-status').textContent,
                               progress: item.closest('tr').querySelector('.folder-progress').textContent} : null;
            })()""" % (folder_id, json.dumps(path))
            item = WAIT.until(lambda: page.evaluate(shown), SYNC, "B's row to name the file it cannot put in place")
            cause = "Operation not permitted" if os.geteuid() == 0 else "Permission denied"
            check(item["path"] == path and item["cause"] == cause, "the error names the file and its cause: %r" % item)
            check(item["text"].startswith("Cannot finish %s download" % path), "the error's own text: %r" % item)
            check(item["status"] == "Error: Can't download file", "the status says what failed: %r" % item)
            # All but one small file is here: its share of the bytes, not
            # the share of the files still to come.
            percent = float(item["progress"].rstrip(" %"))
            check(99 < percent < 100, "the folder lacking one small file shows above 99 %%: %r" % item)
            check(page.evaluate("document.querySelector('.folder-error img') === null"), "the file's name is no markup")
            page.screenshot(self.shots, "06e_b_unwritable_file_named.png")
        finally:
            hold_unwritable(held, False)
        copy = os.path.join(folder_b, path)

        def landed():
            if not os.path.exists(copy):
                return False
            with open(copy, "rb") as f:
                return f.read() == data

        WAIT.until(landed, SYNC, "the held file to land on B once its subfolder can be written")
        WAIT.until(lambda: page.evaluate(shown) is None, SYNC, "B's row to drop the error once the file is in place")

    def pause_from_another_tab(self, page):
        page.evaluate("window.zuzaTestMark = 'not reloaded'")
        other = self.page("B2", (LOGIN, PASSWORDS["b"]))
        other.navigate(self.b.webui)
        other.wait_screen("folders")
        check(page.text("#pause-state") == "Syncing", "B starts unpaused")
        other.click("#pause-button")
        WAIT.until(lambda: other.text("#pause-state") == "Paused", STEP, "the pausing tab to show the pause")
        sources = action_value(other, "pause")["sources"]
        check(sources == [1], "\"pause\" lists the user's pause: %r" % sources)
        WAIT.until(lambda: page.text("#pause-state") == "Paused", STEP, "event 3 to show the pause in the first tab")
        check(page.evaluate("window.zuzaTestMark") == "not reloaded", "the first tab was not reloaded")
        page.screenshot(self.shots, "07_paused_by_event.png")
        other.click("#pause-button")
        WAIT.until(lambda: page.text("#pause-state") == "Syncing", STEP, "event 3 to show the resume")
        check(page.evaluate("window.zuzaTestMark") == "not reloaded", "the first tab was still not reloaded")
        other.close()

    def preference_survives_reload(self, page, folder_id):
        page.reload()
        page.wait_screen("folders")
        page.click('tr[data-folderid="%s"] .folder-prefs' % folder_id)
        page.wait_screen("prefs")
        check(page.evaluate("document.getElementById('pref-transferpriority').value") == "3",
              "the transfer priority survives a reload")
        check(page.evaluate("document.getElementById('pref-searchlan').checked") is False,
              "LAN search stays off after a reload")
        check(page.evaluate("document.getElementById('pref-hosts').value") == "127.0.0.1:%d" % self.a.port,
              "the known host survives a reload")
        page.screenshot(self.shots, "08_preferences_after_reload.png")
        page.click("#screen-prefs .cancel")
        page.wait_screen("folders")

    def device_name_as_text(self, page):
        page.click("#nav-settings")
        page.wait_screen("settings")
        page.fill("#set-devicename", HTML_NAME)
        page.fill("#set-dlrate", "500")
        page.click("#settings-submit")
        page.wait_screen("folders")
        WAIT.until(lambda: page.text("#device-name") == HTML_NAME, STEP, "the new device name in the header")
        check(page.evaluate("document.querySelector('header b, main b') === null"), "no name became markup")
        page.click("#nav-settings")
        page.wait_screen("settings")
        check(page.evaluate("document.getElementById('set-dlrate').value") == "500", "the download limit is kept")
        page.screenshot(self.shots, "09_settings_html_device_name.png")
        page.click("#screen-settings .cancel")
        page.wait_screen("folders")

    def limited_transfer_told_truly(self, page, folder_id, folder_a, folder_b):
        """Under B's download limit, a file on its way shows in B's row and
        peers panel as it is: below 100 % with bytes the peer still has to
        send us, and the folder's speed and its peer's agreeing at the
        limit."""
        limit = LIMIT_KIB * 1024
        page.click('tr[data-folderid="%s"] .folder-peers' % folder_id)
        data = os.urandom(LIMITED_SIZE)
        with open(os.path.join(folder_a, "limited.bin"), "wb") as f:
            f.write(data)
        sample = """(() => {
            const row = document.querySelector('tr[data-folderid="%s"]');
            const peer = document.querySelector('#peers-body tr.peer-row[data-online="true"]');
            return row && peer ? {folder: Number(row.querySelector('.folder-speed').dataset.down),
                                  peer: Number(peer.querySelector('.peer-down').dataset.speed),
                                  receive: peer.querySelector('.peer-downdiff').textContent,
                                  progress: row.querySelector('.folder-progress').textContent} : null;
        })()""" % folder_id
        copy = os.path.join(folder_b, "limited.bin")
        seen = []

        def landed():
            if not os.path.exists(copy) or os.path.getsize(copy) != LIMITED_SIZE:
                return False
            with open(copy, "rb") as f:
                return f.read() == data

        def at_limit(speed):
            return abs(speed - limit) <= limit / 10

        # A sample of the file on its way (not 100 %, bytes still to come
        # from the peer), and one of the speeds together at the limit; the
        # speeds are averages over a span, so they may settle only as the
        # file lands: they are watched until they fall to 0.
        on_its_way = []
        limited = []

        def both_seen_or_over():
            now = page.evaluate(sample)
            if now and now["folder"] > 0:
                seen.append(now)
            if now and now["progress"] != "100 %" and now["receive"] != "0 B":
                on_its_way.append(now)
            if now and at_limit(now["folder"]) and at_limit(now["peer"]) and \
                    abs(now["folder"] - now["peer"]) <= limit / 10:
                limited.append(now)
            if on_its_way and limited:
                return "seen"
            return landed() and now and now["folder"] == 0 and "over"

        WAIT.until(nudged(both_seen_or_over, page, "#nav-folders"), SYNC,
                   "B to show the file on its way under the limit")
        check(on_its_way, "B's row showed the file on its way (below 100 %%, bytes to receive from the peer); "
              "the last shown: %r" % seen[-8:])
        check(limited, "the folder's and the peer's speeds reached the limit of %d B/s together; the last shown: %r"
              % (limit, seen[-8:]))
        page.screenshot(self.shots, "09b_b_limited_transfer.png")

        WAIT.until(landed, SYNC, "the limited file to land on B")
        page.click("#peers-close")

    def remove(self, page, folder_id, path, delete):
        page.click('tr[data-folderid="%s"] .folder-remove' % folder_id)
        page.wait_screen("remove")
        page.set_checked("#remove-delete", delete)
        page.click("#remove-submit")
        page.wait_screen("folders")
        WAIT.until(lambda: page.folders() == [] and page.text("#folders-body .empty") is not None, STEP,
                   "%s's folder list to empty" % page.name)
        if delete:
            check(page.message() == "The folder was removed and its files deleted.", page.message())
            check(not os.path.exists(path), "the removed folder's files were deleted")
        else:
            check(os.path.exists(os.path.join(path, "twenty.bin")), "the removed folder's files stay")


if __name__ == "__main__":
    sys.exit(main(__file__, Story, "browser UI story"))
