#!/usr/bin/python3
"""The browser UI's notifications, feedback form and new-version note, in
headless Chromium.

One daemon (LAN search, trackers, relays and port mapping off) and one
Chromium run in a network namespace that this script makes for itself (only
its loopback interface is up). The daemon's debug.txt sets its update server
to a stand-in of this script's on loopback, which records every request and
answers "/cfu.php", "/promo/p.php" and "/feedback2.php".

Before any check the page shows no new-version note and no notifications.
The feedback form starts with "send logs" off; a report sent with it posts
only the report's text to the stand-in (its e-mail address, issue and words,
"Sendlog: No"), the page says the report was started and lists its outcome
among the notifications, which a dismissal removes from the daemon's list.
An anonymous report carries no address; one with "send logs" ticked says the
logs come. Once the device links its devices
the daemon fetches the stand-in's marketing messages: their texts, which
look like HTML, show as the characters they are; an "https://" action is a
link, a "javascript:" one only text; one dismissed leaves the other. The
daemon's notifications reach the page through the "events" long poll (event
38) without it asking again. A check asked for finds the stand-in's version
(event 61): the note shows the answer's message as text and its
"javascript:" address without a link, and a later answer's "https://" one as
the download link. Peers' and folders' names in a notification stay text
(that list is given in the daemon's place: an access change needs a second
owner). No page may throw or log a console error.

Screenshots go to the folder given with --screenshots; browser_harness.py
says how a run ends.
"""

import base64
import http.server
import io
import json
import os
import sys
import threading
import time
import urllib.parse
import zipfile

from browser_harness import LOGIN, STEP, WAIT, DaemonStory, check, main

PASSWORD = "notifications-password"
ISSUE = "Sync <b>stops</b>"
WORDS = "It stops at <i>night</i>.\nTwice & more."
HTML_OFFER = "<b>Half price</b> for <i>you</i>"
OFFER_URL = "https://offers.example.test/half?x=1&y=2"
SCRIPT_OFFER = "<img src=x onerror=\"document.title='injected'\"> a second offer"
SCRIPT_URL = "javascript:document.title='injected'"
VERSION_MESSAGE = "<b>Zuza 3.2</b> is out"
DOWNLOAD_URL = "https://downloads.example.test/zuza-3.2.1"
PEER_NAME = "<img src=x onerror=\"document.title='injected'\">laptop"
FOLDER_NAME = "<b>photos</b>"


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, dict):
        return b"d" + b"".join(bencode(k) + bencode(value[k]) for k in sorted(value)) + b"e"
    raise TypeError(value)


def update_answer(version, message, url):
    return bencode({"update": {"u.ver": version, "u.msg": message, "u.url": url}})


def marketing_answer():
    """Two messages, Base64 of JSON as the server sends them: one with a
    button (type 4), one without (type 1)."""
    def message(number, kind, text, action, button):
        return {"id": number, "type": kind, "ttl": 86400, "action": action,
                "notification": [{"language": "en", "text": text, "benchid": "bench-%d" % number,
                                  "button": button}]}

    reply = {"lid": "7", "data": [message(71, 4, HTML_OFFER, OFFER_URL, "See the offer"),
                                  message(72, 1, SCRIPT_OFFER, SCRIPT_URL, "Run it")]}
    return base64.b64encode(json.dumps(reply).encode())


class UpdateServerStandIn:
    """The update server on 127.0.0.1 at a port the kernel picks: every
    request is recorded (method, path, query, body) and answered with the
    body set for its path, or 404 for a path it was given nothing for."""

    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        self.bodies = {}
        stand_in = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def answer(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length > 0 else b""
                target = urllib.parse.urlsplit(self.path)
                with stand_in.lock:
                    stand_in.requests.append({"method": self.command, "path": target.path,
                                              "query": urllib.parse.parse_qs(target.query), "target": self.path,
                                              "body": body})
                    reply = stand_in.bodies.get(target.path)
                self.send_response(404 if reply is None else 200)
                self.send_header("Content-Length", str(len(reply or b"")))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(reply or b"")
                self.close_connection = True

            do_GET = answer
            do_POST = answer

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def serve(self, path, body):
        with self.lock:
            self.bodies[path] = body

    def seen(self, path):
        with self.lock:
            return [request for request in self.requests if request["path"] == path]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(STEP)


def reports(stand_in):
    """The reports the stand-in received, in order: each report's
    "feedback.txt" and the names of the files it posted, the report's text
    first."""
    found = {}
    for request in stand_in.seen("/feedback2.php"):
        name = (request["query"].get("file_name") or [""])[0]
        if not name:
            continue
        report = found.setdefault((request["query"].get("reportid") or [""])[0], {"text": None, "files": []})
        report["files"].append(name)
        if name.endswith(".fbc") and request["body"]:
            with zipfile.ZipFile(io.BytesIO(request["body"])) as archive:
                report["text"] = archive.read("feedback.txt").decode()
    return list(found.values())


class Story(DaemonStory):
    def __init__(self, args, root):
        self.stand_in = UpdateServerStandIn()
        super().__init__(args, root)
        with open(os.path.join(self.a.storage, "debug.txt"), "w") as f:
            json.dump({"update_server": self.stand_in.url()}, f)

    def settings(self, name):
        return {"webui": {"login": LOGIN, "password": PASSWORD}, "service_folders.use_relay": False,
                "service_folders.use_tracker": False, "service_folders.use_lan_broadcast": False}

    def stop(self):
        problems = super().stop()
        self.stand_in.stop()
        return problems

    def shown_notifications(self, page):
        return page.evaluate("""Array.from(document.querySelectorAll('#notifications-list li.notification'))
            .map(item => ({
                id: item.dataset.id,
                type: item.dataset.type,
                title: item.querySelector('.notification-title')?.textContent ?? null,
                text: item.querySelector('.notification-text').textContent,
                links: Array.from(item.querySelectorAll('a')).map(a => [a.getAttribute('href'), a.target,
                                                                       a.textContent]),
                address: item.querySelector('.plain-address')?.textContent ?? null,
                dismiss: item.querySelector('.notification-dismiss') !== null,
            }))""")

    def daemon_ids(self, page):
        return [n["id"] for n in page.action("getnotifications")["value"]]

    def run(self):
        page = self.start_with_pages({"a": PASSWORD})
        self.sign_in_and_agree(page, self.a)
        check(page.evaluate("document.getElementById('new-version').hidden") is True,
              "no note of a new version before any check")
        check(self.stand_in.seen("/cfu.php") == [], "no check was asked for")
        page.click("#nav-notifications")
        page.wait_screen("notifications")
        check(self.shown_notifications(page) == [] and page.text("#notifications-list .empty") == "No notifications.",
              "no notifications at first")
        check(page.evaluate("document.getElementById('notifications-count').hidden") is True, "no count at first")
        page.screenshot(self.shots, "01_no_notifications.png")

        self.feedback(page)
        self.marketing(page)
        self.new_version(page)
        self.names_as_text(page)
        check(page.evaluate("document.title") == "Quorvik Zuza" and
              page.evaluate("document.querySelector('main img, main b, main i, #new-version b') === null"),
              "no server text became markup")
        self.check_pages()

    def send_report(self, page, email, anonymous=False, logs=False):
        page.click("#nav-feedback")
        page.wait_screen("feedback")
        check(page.evaluate("document.getElementById('feedback-sendlogs').checked") is False,
              "\"send logs\" is off when the form opens")
        check(page.evaluate("document.getElementById('feedback-anonymous').checked") is False,
              "\"anonymous\" is off when the form opens")
        if email is not None:
            page.fill("#feedback-email", email)
        page.fill("#feedback-issue", ISSUE)
        page.fill("#feedback-text", WORDS)
        if logs:
            page.click("#feedback-sendlogs")
        if anonymous:
            page.click("#feedback-anonymous")
            check(page.evaluate("document.getElementById('feedback-email').disabled") is True,
                  "an anonymous report takes no address")
        else:
            page.screenshot(self.shots, "02_feedback_form.png")
        page.click("#feedback-submit")
        page.wait_screen("notifications")
        check(page.message() == "Your feedback report was started; its progress shows under Notifications.",
              "the page says the report was started: %r" % page.message())

    def wait_report(self, page, count):
        """The count-th report the stand-in received, once the page lists it
        as sent (event 38 brings it: the page is not asked to fetch
        again)."""
        def received():
            found = reports(self.stand_in)
            return len(found) >= count and found[count - 1]["text"] is not None and found

        found = WAIT.until(received, STEP, "report %d at the stand-in" % count)
        check(len(found) == count, "one report for each sent: %r" % found)

        def sent():
            reports = [n for n in self.shown_notifications(page) if n["type"] == "feedback"]
            done = [n for n in reports if n["text"] == "Your feedback report was sent. Thank you."]
            # The reports before it were dismissed.
            return len(done) == 1 and done

        done = WAIT.until(sent, STEP, "the page to list report %d as sent" % count)
        # The files went before the outcome was told.
        return reports(self.stand_in)[count - 1], done

    def feedback(self, page):
        self.stand_in.serve("/feedback2.php", b"")
        self.send_report(page, "user@example.test")
        report, done = self.wait_report(page, 1)
        text = report["text"]
        check(text.startswith("Email: user@example.test\r\n"), "the report's address: %r" % text[:80])
        for line in ("Sendlog: No\r\n", "Anonimous: No\r\n", "Issue: %s\r\n" % ISSUE):
            check(line in text, "the report says %r: %r" % (line, text))
        check(text.endswith("\r\nFeedback:\r\n" + WORDS), "the report ends with the user's words: %r" % text[-80:])
        check(len(report["files"]) == 1, "only the report's text was posted: %r" % report["files"])
        check(done[0]["dismiss"], "a sent report can be dismissed")
        check(page.text("#notifications-count") == "1", "the count says 1: %r" % page.text("#notifications-count"))
        page.screenshot(self.shots, "03_feedback_sent.png")

        page.click('#notifications-list li[data-id="%s"] .notification-dismiss' % done[0]["id"])
        WAIT.until(lambda: self.shown_notifications(page) == [], STEP, "the dismissed report to leave the list")
        check(done[0]["id"] not in self.daemon_ids(page), "the daemon no longer lists the dismissed report")

        self.send_report(page, None, anonymous=True)
        report, done = self.wait_report(page, 2)
        text = report["text"]
        check(text.startswith("Email: \r\n") and "Anonimous: Yes\r\n" in text and "Sendlog: No\r\n" in text,
              "an anonymous report carries no address: %r" % text[:400])
        check(len(report["files"]) == 1, "the anonymous report posted its text alone too: %r" % report["files"])
        page.click('#notifications-list li[data-id="%s"] .notification-dismiss' % done[0]["id"])
        WAIT.until(lambda: self.shown_notifications(page) == [], STEP, "the second report to leave the list")

        # Asked for, the logs go too (this daemon logs to its standard
        # error and holds no folder: there is no log file or tree to send).
        self.send_report(page, "user@example.test", logs=True)
        report, _ = self.wait_report(page, 3)
        check("Sendlog: Yes\r\n" in report["text"], "the report says the logs come: %r" % report["text"][:400])

    def marketing(self, page):
        self.stand_in.serve("/promo/p.php", marketing_answer())
        check(self.stand_in.seen("/promo/p.php") == [], "no marketing fetch without linked devices")
        # The owner's identity, which linking the devices needs, through the web UI's action.
        check("error" not in page.action("setuseridentity", {"username": "owner"}), "the device takes an identity")
        page.click("#nav-devices")
        page.wait_screen("devices")
        page.click("#devices-create")
        WAIT.until(lambda: page.evaluate("!document.getElementById('devices-linked').hidden"), STEP,
                   "the device to link its devices")
        WAIT.until(lambda: self.stand_in.seen("/promo/p.php"), STEP, "the daemon to fetch the marketing messages")

        # The count in the header follows event 38 while another screen shows.
        def counted():
            count = page.text("#notifications-count")
            return not page.evaluate("document.getElementById('notifications-count').hidden") and \
                count.isdigit() and int(count) >= 3

        WAIT.until(counted, STEP, "the header to count the two offers and the report")
        page.click("#nav-notifications")
        page.wait_screen("notifications")
        offers = [n for n in self.shown_notifications(page) if n["type"] == "marketing"]
        check(len(offers) == 2, "both offers are listed: %r" % self.shown_notifications(page))
        by_text = {offer["text"]: offer for offer in offers}
        check(set(by_text) == {HTML_OFFER, SCRIPT_OFFER}, "the offers' texts as they came: %r" % offers)
        first, second = by_text[HTML_OFFER], by_text[SCRIPT_OFFER]
        check(first["links"] == [[OFFER_URL, "_blank", "See the offer"]], "an https action is a link: %r" % first)
        check(second["links"] == [] and second["address"] == SCRIPT_URL,
              "a javascript: action is text, no link: %r" % second)
        check(page.evaluate("document.querySelector('#notifications-list b, #notifications-list i, "
                            "#notifications-list img') === null"), "no offer's text became markup")
        page.screenshot(self.shots, "04_marketing_offers.png")

        page.click('#notifications-list li[data-id="%s"] .notification-dismiss' % first["id"])
        WAIT.until(lambda: first["id"] not in [n["id"] for n in self.shown_notifications(page)], STEP,
                   "the dismissed offer to leave the list")
        ids = self.daemon_ids(page)
        check(first["id"] not in ids and second["id"] in ids, "the daemon lists the other offer only: %r" % ids)
        check([n["id"] for n in self.shown_notifications(page) if n["type"] == "marketing"] == [second["id"]],
              "the page lists the other offer")

    def new_version(self, page):
        self.stand_in.serve("/cfu.php", update_answer(30200, VERSION_MESSAGE, SCRIPT_URL))
        reply = page.action("checkforupdate")
        check("error" not in reply, "the check was asked for: %r" % reply)

        def note(version):
            return page.evaluate("""(() => {
                const note = document.getElementById('new-version');
                return !note.hidden && note.dataset.version === %s && {
                    message: document.getElementById('new-version-message').textContent,
                    links: Array.from(note.querySelectorAll('a')).map(a => [a.getAttribute('href'), a.target,
                                                                           a.textContent]),
                    address: note.querySelector('.plain-address')?.textContent ?? null,
                    text: note.textContent.replace(/\\s+/g, ' ').trim(),
                    markup: note.querySelector('b:not(strong), img') !== null,
                };
            })()""" % json.dumps(str(version)))

        shown = WAIT.until(lambda: note(30200), STEP, "event 61 to bring the note of version 30200")
        check(shown["message"] == VERSION_MESSAGE and not shown["markup"], "the message is text: %r" % shown)
        check(shown["links"] == [] and shown["address"] == SCRIPT_URL,
              "a javascript: address is shown, not linked: %r" % shown)
        page.screenshot(self.shots, "05_new_version_no_link.png")

        self.stand_in.serve("/cfu.php", update_answer(30201, VERSION_MESSAGE, DOWNLOAD_URL))
        page.action("checkforupdate")
        shown = WAIT.until(lambda: note(30201), STEP, "the note of version 30201")
        check(shown["links"] == [[DOWNLOAD_URL, "_blank", "Download it"]] and shown["address"] is None,
              "an https address is the download link: %r" % shown)
        page.screenshot(self.shots, "06_new_version_link.png")
        checks = self.stand_in.seen("/cfu.php")
        check(len(checks) == 2 and all(c["target"].endswith("&forced=1") for c in checks),
              "two checks asked for by the user: %r" % [c["target"] for c in checks])

    def names_as_text(self, page):
        """Every kind the page words itself, with names that look like
        HTML; a kind the daemon writes without data is left out."""
        now = int(time.time())
        listed = [
            {"id": "1", "type": "acl", "date": now, "data": {"folderid": "9", "foldername": FOLDER_NAME,
                                                               "authorid": "AAAA", "authorname": PEER_NAME,
                                                               "newaccess": 2}},
            {"id": "2", "type": "acl", "date": now, "data": {"folderid": "9", "foldername": FOLDER_NAME,
                                                               "newaccess": 1}},
            {"id": "3", "type": "foldererror", "date": now},
            {"id": "4", "type": "feedback", "date": now, "data": {"feedbackID": 5, "state": 2, "progress": 40}},
            {"id": "5", "type": "trigger", "date": now, "data": {"id": 2, "text": "See <a href=x>help</a>",
                                                                   "start": now, "exp": now + 60}},
        ]
        page.answer("getnotifications", {"value": listed})
        page.click("#nav-notifications")
        expected = [
            ("1", PEER_NAME + " gave you read-only access to " + FOLDER_NAME + ".", True),
            ("2", "Your access to " + FOLDER_NAME + " was revoked.", True),
            ("4", "Your feedback report is being sent (40 %)", False),
            ("5", "See <a href=x>help</a>", True),
        ]
        WAIT.until(lambda: [(n["id"], n["text"], n["dismiss"]) for n in self.shown_notifications(page)] == expected,
                   STEP, "the page to word the listed kinds")
        check(page.evaluate("document.querySelector('#notifications-list a, #notifications-list img, "
                            "#notifications-list b') === null"), "no name became markup")
        page.screenshot(self.shots, "07_names_as_text.png")
        # The daemon knows none of these ids: its refusal shows as an error.
        page.click('#notifications-list li[data-id="1"] .notification-dismiss')
        WAIT.until(lambda: page.evaluate("document.getElementById('message').className") == "message error", STEP,
                   "the daemon's refusal of an unknown id to show")
        check(page.message() != "", "the refusal says why")
        page.answer("getnotifications", None)
        page.click("#nav-notifications")
        WAIT.until(lambda: "1" not in [n["id"] for n in self.shown_notifications(page)], STEP,
                   "the daemon's own list again")


if __name__ == "__main__":
    sys.exit(main(__file__, Story, "the notifications page's story"))
