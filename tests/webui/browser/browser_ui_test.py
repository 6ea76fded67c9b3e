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
100 %; a pause made in a second tab reaches the first through the "events"
long poll (event 3) without a reload; a folder preference survives a reload; names
that look like HTML show as the characters they are; removing the folders
empties the lists. No page may throw or log a console error.

Screenshots go to the folder given with --screenshots. Exit status 77 tells
CTest the test was skipped (no network namespace could be made). With
ZUZA_BROWSER_TEST_KEEP set, a failed run keeps its daemons' folders and logs.
"""

import argparse
import base64
import ctypes
import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback

import websocket

SKIP = 77
NAMESPACE_MARK = "ZUZA_BROWSER_TEST_IN_NAMESPACE"

# Bounds of the waits: a sanitizer build of the daemon on a busy machine.
START_UP = 120
STEP = 60
SYNC = 300
STOP = 30

LOGIN = "admin"
PASSWORDS = {"a": "password-of-a", "b": "password-of-b"}
HTML_NAME = "<b>x</b>"
# A folder's name is the last component of its path: no "/" in it.
HTML_FOLDER_NAME = "<img src=x onerror=\"document.title='injected'\">"
FILE_SIZE = 20 * 1024 * 1024


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def enter_namespace():
    """Runs the rest of the script in a new network namespace, or exits
    with SKIP when none can be made."""
    if os.environ.get(NAMESPACE_MARK) == "1":
        up = subprocess.run(["ip", "link", "set", "lo", "up"], capture_output=True, text=True)
        if up.returncode != 0:
            print("SKIP: the namespace's loopback does not come up: " + up.stderr.strip())
            sys.exit(SKIP)
        return
    probe = subprocess.run(["unshare", "-n", "true"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("SKIP: no network namespace can be made here: " + probe.stderr.strip())
        sys.exit(SKIP)
    sys.stdout.flush()
    env = dict(os.environ, **{NAMESPACE_MARK: "1"})
    os.execvpe("unshare", ["unshare", "-n", "--", sys.executable, os.path.abspath(__file__)] + sys.argv[1:], env)


def die_with_parent():
    """Run in a child before exec: it gets SIGKILL when this script ends,
    even when the script itself is killed."""
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_pdeathsig = 1
    libc.prctl(pr_set_pdeathsig, signal.SIGKILL)


class Waiter:
    """Bounded waits on conditions. Between two looks at the condition it
    serves the open DevTools connections (paused requests and credential
    requests are answered there), for at most a tenth of a second."""

    def __init__(self):
        self.connections = []

    def pump(self, seconds):
        if not self.connections:
            time.sleep(seconds)
            return
        share = seconds / len(self.connections)
        for connection in list(self.connections):
            connection.pump(share)

    def until(self, condition, seconds, what):
        deadline = time.monotonic() + seconds
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > deadline:
                raise Failure("timed out after %d s waiting for %s" % (seconds, what))
            self.pump(0.1)


WAIT = Waiter()


class DevTools:
    """One DevTools protocol connection (the browser's or a page's)."""

    def __init__(self, url):
        # Chromium refuses (403) a client that sends an Origin header.
        self.socket = websocket.create_connection(url, suppress_origin=True, timeout=STEP)
        self.next_id = 0
        self.handlers = {}
        self.closed = False
        WAIT.connections.append(self)

    def on(self, method, handler):
        self.handlers[method] = handler

    def send(self, method, params=None):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params or {}}))
        return self.next_id

    def _dispatch(self, message):
        handler = self.handlers.get(message.get("method"))
        if handler:
            handler(message.get("params", {}))

    def _receive(self, seconds):
        self.socket.settimeout(max(seconds, 0.001))
        try:
            text = self.socket.recv()
        except websocket.WebSocketTimeoutException:
            return None
        return json.loads(text)

    def call(self, method, params=None, seconds=STEP):
        wanted = self.send(method, params)
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise Failure("no answer to %s within %d s" % (method, seconds))
            message = self._receive(left)
            if message is None:
                continue
            if message.get("id") == wanted:
                if "error" in message:
                    raise Failure("%s failed: %s" % (method, message["error"]))
                return message.get("result", {})
            self._dispatch(message)

    def pump(self, seconds):
        if self.closed:
            return
        deadline = time.monotonic() + seconds
        while True:
            try:
                message = self._receive(deadline - time.monotonic())
            except (websocket.WebSocketConnectionClosedException, ConnectionError):
                self.close()
                return
            if message is None:
                return
            self._dispatch(message)
            if time.monotonic() >= deadline:
                return

    def close(self):
        if self in WAIT.connections:
            WAIT.connections.remove(self)
        if not self.closed:
            self.closed = True
            try:
                self.socket.close()
            except Exception:  # the browser may be gone already
                pass


class Browser:
    """Headless Chromium with its own profile folder, background networking
    off, its DevTools port read from DevToolsActivePort."""

    def __init__(self, root):
        self.profile = os.path.join(root, "chromium-profile")
        os.makedirs(self.profile)
        self.log = open(os.path.join(root, "chromium.log"), "wb")
        self.process = subprocess.Popen(
            ["chromium", "--headless", "--no-sandbox", "--disable-dev-shm-usage", "--remote-debugging-port=0",
             "--user-data-dir=" + self.profile, "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--no-first-run", "--no-default-browser-check", "--disable-gpu",
             "--window-size=1280,800", "about:blank"],
            stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=die_with_parent)
        active = os.path.join(self.profile, "DevToolsActivePort")

        def port_file():
            if self.process.poll() is not None:
                raise Failure("chromium ended with status %s" % self.process.returncode)
            try:
                with open(active) as f:
                    lines = f.read().split("\n")
            except FileNotFoundError:
                return None
            return lines if len(lines) >= 2 and lines[0].isdigit() and lines[1] else None

        lines = WAIT.until(port_file, START_UP, "chromium's DevToolsActivePort")
        self.port = int(lines[0])
        self.devtools = DevTools("ws://127.0.0.1:%d%s" % (self.port, lines[1]))

    def stop(self):
        if self.process.poll() is None:
            try:
                self.devtools.send("Browser.close")
                self.process.wait(STOP)
            except Exception:
                pass
        self.devtools.close()
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(STOP)
        else:
            # Helpers of the browser that outlived it share its group.
            try:
                os.killpg(self.process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.log.close()


class Page:
    """A tab in a browser context of its own (its own cookies and cached
    credentials), answering the daemon's Basic challenge with the given
    credentials; a request challenged again after them (they were refused)
    is cancelled. Page exceptions and console errors are collected."""

    def __init__(self, browser, name, credentials=None):
        self.browser = browser
        self.name = name
        self.credentials = credentials
        self.auth_answers = 0
        # Requests given the credentials once: a second challenge of one
        # means they were refused.
        self.challenged = set()
        self.problems = []
        self.context = browser.devtools.call("Target.createBrowserContext")["browserContextId"]
        self.target = browser.devtools.call(
            "Target.createTarget", {"url": "about:blank", "browserContextId": self.context})["targetId"]
        self.devtools = DevTools("ws://127.0.0.1:%d/devtools/page/%s" % (browser.port, self.target))
        self.devtools.on("Fetch.requestPaused", self._continue)
        self.devtools.on("Fetch.authRequired", self._authenticate)
        self.devtools.on("Runtime.exceptionThrown", self._exception)
        self.devtools.on("Runtime.consoleAPICalled", self._console)
        self.devtools.on("Log.entryAdded", self._log)
        for domain in ("Page", "Runtime", "Log"):
            self.devtools.call(domain + ".enable")
        # Headless Chromium shows no login dialog: the challenge comes here.
        self.devtools.call("Fetch.enable", {"handleAuthRequests": True, "patterns": [{"urlPattern": "*"}]})

    def _continue(self, params):
        self.devtools.send("Fetch.continueRequest", {"requestId": params["requestId"]})

    def _authenticate(self, params):
        self.auth_answers += 1
        request = params["requestId"]
        if self.credentials and request not in self.challenged:
            self.challenged.add(request)
            answer = {"response": "ProvideCredentials", "username": self.credentials[0],
                      "password": self.credentials[1]}
        else:
            answer = {"response": "CancelAuth"}
        self.devtools.send("Fetch.continueWithAuth", {"requestId": request, "authChallengeResponse": answer})

    def _exception(self, params):
        details = params.get("exceptionDetails", {})
        self.problems.append("exception: %s" % json.dumps(details.get("exception", details))[:400])

    def _console(self, params):
        if params.get("type") in ("error", "assert"):
            texts = [arg.get("value", arg.get("description", "")) for arg in params.get("args", [])]
            self.problems.append("console %s: %s" % (params["type"], " ".join(map(str, texts))))

    def _log(self, params):
        entry = params.get("entry", {})
        if entry.get("level") == "error":
            self.problems.append("log: %s %s" % (entry.get("text"), entry.get("url", "")))

    def evaluate(self, expression, seconds=STEP):
        result = self.devtools.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                         "awaitPromise": True}, seconds)
        if "exceptionDetails" in result:
            raise Failure("%s: %s threw %s" % (self.name, expression[:120],
                                               json.dumps(result["exceptionDetails"])[:400]))
        return result.get("result", {}).get("value")

    def navigate(self, url):
        self.devtools.call("Page.navigate", {"url": url})

    def reload(self):
        self.devtools.call("Page.reload", {"ignoreCache": True})

    def screen(self):
        return self.evaluate("document.readyState === 'complete' && document.body ? "
                             "(document.body.dataset.screen || '') : ''")

    def wait_screen(self, screen, seconds=STEP):
        WAIT.until(lambda: self.screen() == screen, seconds, "%s to show the %s screen" % (self.name, screen))

    def text(self, selector):
        return self.evaluate("(() => { const e = document.querySelector(%s); return e ? e.textContent : null; })()"
                             % json.dumps(selector))

    def click(self, selector):
        found = self.evaluate("(() => { const e = document.querySelector(%s); if (!e) return false; e.click(); "
                              "return true; })()" % json.dumps(selector))
        check(found, "%s: nothing to click at %s" % (self.name, selector))

    def fill(self, selector, value):
        found = self.evaluate("(() => { const e = document.querySelector(%s); if (!e) return false; "
                              "e.value = %s; e.dispatchEvent(new Event('input', {bubbles: true})); return true; })()"
                              % (json.dumps(selector), json.dumps(value)))
        check(found, "%s: no field at %s" % (self.name, selector))

    def set_checked(self, selector, on):
        found = self.evaluate("(() => { const e = document.querySelector(%s); if (!e) return false; "
                              "e.checked = %s; return true; })()" % (json.dumps(selector), json.dumps(on)))
        check(found, "%s: no box at %s" % (self.name, selector))

    def message(self):
        return self.text("#message")

    def folders(self):
        """The folder rows as the page shows them."""
        return self.evaluate("""Array.from(document.querySelectorAll('#folders-body tr[data-folderid]')).map(row => ({
            id: row.dataset.folderid,
            name: row.querySelector('.folder-name').textContent,
            path: row.querySelector('.folder-path').textContent,
            progress: row.querySelector('.folder-progress').textContent,
            peers: Array.from(row.querySelectorAll('.peer')).map(p => ({
                text: p.textContent, online: p.dataset.online === 'true'})),
        }))""")

    def screenshot(self, folder, name):
        data = self.devtools.call("Page.captureScreenshot", {"format": "png"})["data"]
        with open(os.path.join(folder, name), "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.browser.devtools.call("Target.closeTarget", {"targetId": self.target})
            self.browser.devtools.call("Target.disposeBrowserContext", {"browserContextId": self.context})
        finally:
            self.devtools.close()


class Daemon:
    """A daemon with its own storage folder and no folders of its
    configuration file; UPnP off, the web UI on a free loopback port."""

    def __init__(self, binary, root, name, port):
        self.binary = binary
        self.name = name
        self.dir = os.path.join(root, name)
        self.storage = os.path.join(self.dir, "storage")
        os.makedirs(self.storage)
        self.port = port
        self.config = os.path.join(self.dir, "vavo.conf")
        with open(self.config, "w") as f:
            json.dump({"device_name": name, "storage_path": self.storage, "listening_port": port,
                       "use_upnp": False, "check_for_updates": False, "webui": {"listen": "127.0.0.1:0"}}, f,
                      indent=2)
        self.log_path = os.path.join(self.dir, "daemon.log")
        self.process = None

    def start(self):
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen([self.binary, "--nodaemon", "--config", self.config], cwd=self.dir,
                                        stdout=self.log, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)

    def wait_ready(self):
        port_file = os.path.join(self.storage, "http.port")

        def port():
            if self.process.poll() is not None:
                raise Failure("daemon %s ended with status %s" % (self.name, self.process.returncode))
            try:
                with open(port_file) as f:
                    text = f.read()
            except FileNotFoundError:
                return None
            return text if text.isdigit() and text != "0" else None

        self.webui = "http://127.0.0.1:%s/gui/" % WAIT.until(port, START_UP, "daemon %s's http.port" % self.name)

    def log_text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        """SIGTERM; the exit status, or None when it had to be killed."""
        if not self.process or self.process.poll() is not None:
            return self.process.returncode if self.process else 0
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(STOP)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(STOP)
            return None
        finally:
            self.log.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def sha1_of(path):
    digest = hashlib.sha1()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


class Story:
    def __init__(self, args, root):
        self.args = args
        self.root = root
        self.shots = args.screenshots
        os.makedirs(self.shots, exist_ok=True)
        for old in os.listdir(self.shots):
            if old.endswith(".png"):
                os.remove(os.path.join(self.shots, old))
        ports = (free_port(), free_port())
        check(ports[0] != ports[1], "two free ports")
        self.a = Daemon(args.daemon, root, "a", ports[0])
        self.b = Daemon(args.daemon, root, "b", ports[1])
        self.browser = None
        self.pages = []
        self.quiet_pages = []

    def page(self, name, credentials=None, expect_problems=False):
        page = Page(self.browser, name, credentials)
        (self.quiet_pages if expect_problems else self.pages).append(page)
        return page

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

    def set_finding(self, page, folder_id, other):
        """The folder finds the other daemon only as its known host."""
        page.click('tr[data-folderid="%s"] .folder-prefs' % folder_id)
        page.wait_screen("prefs")
        for box in ("relay", "usetracker", "searchlan"):
            page.set_checked("#pref-" + box, False)
        page.set_checked("#pref-usehosts", True)
        page.fill("#pref-hosts", "127.0.0.1:%d" % other.port)
        page.fill("#pref-transferpriority", "3")
        page.click("#prefs-submit")
        page.wait_screen("folders")
        check(page.message() == "The preferences were saved.", "%s saved its preferences: %s" % (page.name,
                                                                                              page.message()))

    def add_folder(self, page, path, secret=None, browse=False):
        page.click("#nav-add")
        page.wait_screen("add")
        if browse:
            # The folder is picked from the listing of its parent.
            page.fill("#add-path", os.path.dirname(path))
            page.click("#add-browse")
            name = os.path.basename(path)
            WAIT.until(lambda: page.evaluate("Array.from(document.querySelectorAll('#add-dirs button'))"
                                             ".some(b => b.textContent === %s)" % json.dumps(name)),
                       STEP, "%s to list %s" % (page.name, name))
            page.evaluate("Array.from(document.querySelectorAll('#add-dirs button'))"
                          ".find(b => b.textContent === %s).click()" % json.dumps(name))
            WAIT.until(lambda: page.evaluate("document.getElementById('add-path').value") == path, STEP,
                       "%s to take the path picked" % page.name)
        else:
            page.fill("#add-path", path)
        if secret is None:
            page.click("#add-make-secret")
            secret = WAIT.until(lambda: page.evaluate("document.getElementById('add-made-secret').value"), STEP,
                                "a made secret")
            page.screenshot(self.shots, "03_add_folder_made_secret.png")
        else:
            page.set_checked("#add-kind-typed", True)
            page.fill("#add-secret", secret)
        page.click("#add-submit")
        # A path that holds files asks to be confirmed.
        if WAIT.until(lambda: "folders" if page.screen() == "folders" else
                      "confirm" if page.evaluate("!document.getElementById('add-force').hidden") else None,
                      STEP, "%s to add the folder or ask to confirm" % page.name) == "confirm":
            check(page.message().endswith("Add anyway?"), "%s asks: %r" % (page.name, page.message()))
            page.screenshot(self.shots, "04_add_folder_not_empty.png")
            page.click("#add-force")
            page.wait_screen("folders")
        rows = WAIT.until(lambda: [f for f in page.folders() if f["path"].rstrip("/") == path], STEP,
                          "%s to list the folder at %s" % (page.name, path))
        return secret, rows[0]["id"]

    def run(self):
        self.a.start()
        self.b.start()
        self.a.wait_ready()
        self.b.wait_ready()
        self.browser = Browser(self.root)

        page_a = self.page("A", (LOGIN, PASSWORDS["a"]))
        page_b = self.page("B", (LOGIN, PASSWORDS["b"]))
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

        secret, id_a = self.add_folder(page_a, folder_a)
        check(len(secret) > 20, "the made secret: %r" % secret)
        self.set_finding(page_a, id_a, self.b)
        _, id_b = self.add_folder(page_b, folder_b, secret, browse=True)
        self.set_finding(page_b, id_b, self.a)

        def synced():
            rows = [f for f in page_b.folders() if f["id"] == id_b]
            return rows and rows[0]["progress"] == "100 %" and any(p["online"] for p in rows[0]["peers"])

        WAIT.until(synced, SYNC, "B to show A online and the folder at 100 %")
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

        self.pause_from_another_tab(page_b)
        self.preference_survives_reload(page_b, id_b)
        self.device_name_as_text(page_b)
        self.remove(page_a, id_a, folder_a, delete=True)
        self.remove(page_b, id_b, folder_b, delete=False)
        page_b.screenshot(self.shots, "10_removed.png")

        for page in self.pages:
            check(not page.problems, "page %s had no exception or console error: %s" % (page.name, page.problems))

    def pause_from_another_tab(self, page):
        page.evaluate("window.zuzaTestMark = 'not reloaded'")
        other = self.page("B2", (LOGIN, PASSWORDS["b"]))
        other.navigate(self.b.webui)
        other.wait_screen("folders")
        check(page.text("#pause-state") == "Syncing", "B starts unpaused")
        other.click("#pause-button")
        WAIT.until(lambda: other.text("#pause-state") == "Paused", STEP, "the pausing tab to show the pause")
        sources = other.evaluate("fetch('/gui/token.html').then(r => r.text()).then(t => "
                                 "new DOMParser().parseFromString(t, 'text/html').getElementById('token').textContent)"
                                 ".then(token => fetch('/gui/?token=' + token + '&action=pause')).then(r => r.json())"
                                 ".then(j => j.value.sources)")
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

    def describe_pages(self):
        """What each open page shows, for the record of a failure."""
        for page in self.pages:
            if page.devtools.closed:
                continue
            try:
                print("---- page %s: screen %r, message %r" % (page.name, page.screen(), page.message()))
                page.screenshot(self.shots, "failure_%s.png" % page.name)
            except Exception as error:  # the record must not hide the failure
                print("---- page %s: %s" % (page.name, error))

    def stop(self):
        problems = []
        for page in self.pages + self.quiet_pages:
            page.devtools.close()
        if self.browser:
            self.browser.stop()
        for daemon in (self.a, self.b):
            status = daemon.stop()
            if status != 0:
                problems.append("daemon %s stopped with status %s" % (daemon.name, status))
        return problems

    def logs(self):
        for page in self.pages:
            print("---- page %s: problems %s" % (page.name, page.problems))
        for daemon in (self.a, self.b):
            text = daemon.log_text() if os.path.exists(daemon.log_path) else ""
            print("---- daemon %s, last lines:\n%s" % (daemon.name, "\n".join(text.splitlines()[-40:])))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--daemon", required=True)
    parser.add_argument("--screenshots", required=True)
    args = parser.parse_args()
    args.daemon = os.path.abspath(args.daemon)
    enter_namespace()

    root = tempfile.mkdtemp(prefix="zuza-browser-")
    story = Story(args, root)
    failed = False
    try:
        story.run()
    except Exception:
        traceback.print_exc()
        failed = True
    finally:
        if failed:
            story.describe_pages()
        problems = story.stop()
    for problem in problems:
        print(problem)
    if failed or problems:
        story.logs()
        if os.environ.get("ZUZA_BROWSER_TEST_KEEP"):
            print("kept " + root)
        else:
            shutil.rmtree(root, ignore_errors=True)
        return 1
    shutil.rmtree(root, ignore_errors=True)
    print("browser UI story passed; screenshots in " + args.screenshots)
    return 0


if __name__ == "__main__":
    sys.exit(main())
