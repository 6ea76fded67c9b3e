"""What the tests of the daemon's browser UI share: a network namespace of
their own, bounded waits, a small DevTools protocol client driving headless
Chromium (a browser, its tabs with their own cookies and credentials), the
daemons they start, and the story of one daemon or two that each test tells
in its own way, with its screenshots, its record of a failure and its ending.

Exit status 77 tells CTest a test was skipped (no network namespace could be
made). With ZUZA_BROWSER_TEST_KEEP set, a failed run keeps its daemons'
folders and logs.
"""

import argparse
import base64
import ctypes
import hashlib
import http.cookiejar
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
import urllib.error
import urllib.parse
import urllib.request

import websocket

SKIP = 77
NAMESPACE_MARK = "ZUZA_BROWSER_TEST_IN_NAMESPACE"

# Bounds of the waits: a sanitizer build of the daemon on a busy machine.
START_UP = 120
STEP = 60
SYNC = 300
STOP = 30

LOGIN = "admin"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def enter_namespace(script):
    """Runs the rest of the script (its path) in a new network namespace, or
    exits with SKIP when none can be made."""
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
    os.execvpe("unshare", ["unshare", "-n", "--", sys.executable, os.path.abspath(script)] + sys.argv[1:], env)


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
        # Replies given in the daemon's place, by action name (answer()).
        self.answers = {}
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
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(params.get("request", {}).get("url", "")).query)
        body = self.answers.get((query.get("action") or [None])[0])
        if body is not None:
            self.devtools.send("Fetch.fulfillRequest", {
                "requestId": params["requestId"], "responseCode": 200,
                "responseHeaders": [{"name": "Content-Type", "value": "application/json; charset=utf-8"}],
                "body": base64.b64encode(body.encode()).decode()})
            return
        self.devtools.send("Fetch.continueRequest", {"requestId": params["requestId"]})

    def answer(self, action, reply):
        """From now on the page's requests of the web UI action get the
        reply (made JSON) instead of the daemon's; None: the daemon answers
        them again. For states a test cannot bring the daemons into on
        demand."""
        if reply is None:
            self.answers.pop(action, None)
        else:
            self.answers[action] = json.dumps(reply)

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

    def action(self, action, params=None):
        """The parsed reply of the web UI action, asked from the page with
        its session's token (and given by answer() as the page's own
        requests are)."""
        query = "".join("&%s=%s" % (urllib.parse.quote(k), urllib.parse.quote(str(v)))
                        for k, v in (params or {}).items())
        return self.evaluate("fetch('/gui/token.html').then(r => r.text()).then(t => "
                             "new DOMParser().parseFromString(t, 'text/html').getElementById('token').textContent)"
                             ".then(token => fetch('/gui/?token=' + token + '&action=%s%s')).then(r => r.json())"
                             % (urllib.parse.quote(action), query))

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
            status: row.querySelector('.folder-status').textContent,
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
    configuration file; UPnP and update checks off, the web UI on a free
    loopback port. settings: more members of the configuration file; those
    of its "webui" object go beside "listen"."""

    def __init__(self, binary, root, name, port, settings=None):
        self.binary = binary
        self.name = name
        self.dir = os.path.join(root, name)
        self.storage = os.path.join(self.dir, "storage")
        os.makedirs(self.storage)
        self.port = port
        self.config = os.path.join(self.dir, "vavo.conf")
        config = {"device_name": name, "storage_path": self.storage, "listening_port": port, "use_upnp": False,
                  "check_for_updates": False}
        more = dict(settings or {})
        config["webui"] = dict({"listen": "127.0.0.1:0"}, **more.pop("webui", {}))
        config.update(more)
        self.device_name = config["device_name"]
        with open(self.config, "w") as f:
            json.dump(config, f, indent=2)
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


class ApiSession:
    """One session of the HTTP API's version 2 on a daemon: the web UI's
    credentials on every request, its own cookies, and the request token
    that GET /api/v2/token gives it on every request that changes
    something."""

    def __init__(self, daemon, password):
        self.base = daemon.webui[:-len("/gui/")]
        credentials = base64.b64encode(("%s:%s" % (LOGIN, password)).encode()).decode()
        self.headers = {"Authorization": "Basic " + credentials}
        self.opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
        self.token = None
        WAIT.until(self._loaded, STEP, "the API of %s to load its state" % daemon.name)
        self.token = self.request("GET", "/api/v2/token")[1]["data"]["token"]

    def _loaded(self):
        return self.request("GET", "/api/v2/client")[0] == 200

    def request(self, method, path, body=None):
        """The HTTP status and the parsed reply (None when it has no body)."""
        url = self.base + path
        if method != "GET" and self.token:
            url += ("&" if "?" in path else "?") + "token=" + self.token
        data = json.dumps(body).encode() if body is not None else None
        headers = dict(self.headers, **({"Content-Type": "application/json"} if data else {}))
        request = urllib.request.Request(url, data=data, headers=headers, method=method)
        try:
            with self.opener.open(request, timeout=STEP) as response:
                status, text = response.status, response.read()
        except urllib.error.HTTPError as error:
            status, text = error.code, error.read()
        return status, json.loads(text) if text else None

    def v1(self, method, **fields):
        """The parsed answer of a version 1 method, in the session, with
        its token."""
        query = urllib.parse.urlencode(dict(fields, method=method, token=self.token))
        status, reply = self.request("GET", "/api?" + query)
        check(status == 200, "%s answered %s: %r" % (method, status, reply))
        return reply

    def folders(self):
        status, reply = self.request("GET", "/api/v2/folders")
        check(status == 200, "GET /api/v2/folders answered %s: %r" % (status, reply))
        return reply["data"]["folders"]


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


class DaemonStory:
    """The daemons DAEMONS names (each an attribute of that name) on free
    ports, the browser once started, the pages opened on it, and the steps
    of the pages the tests take. A subclass tells the story in run();
    settings(name) gives more members of a daemon's configuration file."""

    DAEMONS = ("a",)

    def __init__(self, args, root):
        self.args = args
        self.root = root
        self.shots = args.screenshots
        os.makedirs(self.shots, exist_ok=True)
        for old in os.listdir(self.shots):
            if old.endswith(".png"):
                os.remove(os.path.join(self.shots, old))
        ports = [free_port() for _ in self.DAEMONS]
        check(len(set(ports)) == len(ports), "a free port for each daemon")
        self.daemons = [Daemon(args.daemon, root, name, port, self.settings(name))
                        for name, port in zip(self.DAEMONS, ports)]
        for daemon in self.daemons:
            setattr(self, daemon.name, daemon)
        self.browser = None
        self.pages = []
        self.quiet_pages = []

    def settings(self, name):
        return None

    def run(self):
        raise NotImplementedError

    def start_with_pages(self, passwords):
        """Starts the daemons and the browser: a page on each daemon (named
        as the daemon, in capitals), signing in with the login and the
        daemon's password of passwords (by daemon name)."""
        for daemon in self.daemons:
            daemon.start()
        for daemon in self.daemons:
            daemon.wait_ready()
        self.browser = Browser(self.root)
        pages = tuple(self.page(daemon.name.upper(), (LOGIN, passwords[daemon.name])) for daemon in self.daemons)
        return pages if len(pages) > 1 else pages[0]

    def page(self, name, credentials=None, expect_problems=False):
        page = Page(self.browser, name, credentials)
        (self.quiet_pages if expect_problems else self.pages).append(page)
        return page

    def sign_in_and_agree(self, page, daemon, shot=None):
        """The daemon asks for the configured credentials, then its page
        asks only to agree to the terms."""
        page.navigate(daemon.webui)
        page.wait_screen("firstrun")
        check(page.auth_answers > 0, "%s: the daemon asked for no credentials" % page.name)
        check(page.evaluate("document.getElementById('firstrun-credentials').hidden") is True,
              "%s: a daemon with credentials is not asked for new ones" % page.name)
        if shot:
            page.screenshot(self.shots, shot)
        page.set_checked("#firstrun-agree", True)
        page.click("#firstrun-submit")
        page.wait_screen("folders")
        check(page.text("#device-name") == daemon.device_name, "%s shows its device name" % page.name)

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

    def add_folder(self, page, path, secret=None, browse=False, made_shot=None, confirm_shot=None):
        """Adds the folder at path on the page, with a secret the page makes
        (and returns) or the one given; its folder id. A screenshot is taken
        of the made secret and of the question whether to add a folder that
        holds files, under the names given."""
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
            if made_shot:
                page.screenshot(self.shots, made_shot)
        else:
            page.set_checked("#add-kind-typed", True)
            page.fill("#add-secret", secret)
        page.click("#add-submit")
        # A path that holds files asks to be confirmed.
        if WAIT.until(lambda: "folders" if page.screen() == "folders" else
                      "confirm" if page.evaluate("!document.getElementById('add-force').hidden") else None,
                      STEP, "%s to add the folder or ask to confirm" % page.name) == "confirm":
            check(page.message().endswith("Add anyway?"), "%s asks: %r" % (page.name, page.message()))
            if confirm_shot:
                page.screenshot(self.shots, confirm_shot)
            page.click("#add-force")
            page.wait_screen("folders")
        rows = WAIT.until(lambda: [f for f in page.folders() if f["path"].rstrip("/") == path], STEP,
                          "%s to list the folder at %s" % (page.name, path))
        return secret, rows[0]["id"]

    def check_pages(self):
        for page in self.pages:
            check(not page.problems, "page %s had no exception or console error: %s" % (page.name, page.problems))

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
        for daemon in self.daemons:
            status = daemon.stop()
            if status != 0:
                problems.append("daemon %s stopped with status %s" % (daemon.name, status))
        return problems

    def logs(self):
        for page in self.pages:
            print("---- page %s: problems %s" % (page.name, page.problems))
        for daemon in self.daemons:
            text = daemon.log_text() if os.path.exists(daemon.log_path) else ""
            print("---- daemon %s, last lines:\n%s" % (daemon.name, "\n".join(text.splitlines()[-40:])))


class PairStory(DaemonStory):
    """Two daemons, "a" and "b"."""

    DAEMONS = ("a", "b")


def main(script, story_class, name):
    """Tells the story of the script at path script in a network namespace
    of its own: 0 when it passed, 1 when it failed, SKIP when it cannot be
    told here."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--daemon", required=True)
    parser.add_argument("--screenshots", required=True)
    args = parser.parse_args()
    args.daemon = os.path.abspath(args.daemon)
    enter_namespace(script)

    root = tempfile.mkdtemp(prefix="zuza-browser-")
    story = story_class(args, root)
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
    print("%s passed; screenshots in %s" % (name, args.screenshots))
    return 0
