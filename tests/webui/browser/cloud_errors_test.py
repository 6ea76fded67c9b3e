#!/usr/bin/python3
"""A folder in cloud storage that goes wrong says why and what to do, in
headless Chromium.

Two daemons in a network namespace that this script makes for itself (only
its loopback interface is up) and azurite, a third party's Azure Blob
service, behind a front of the script's that passes every request on but
answers 405 to the upload of one file. Daemon a keeps three folders in
cloud storage, each gone wrong in its own way: one in an Azure Files share
whose credentials were never set, one in a container whose key azurite
refuses, and one that b's folder of the same secret sends a file the front
refuses. a's page lists each with what the store answered to which request
and what to do; never a bare number, "Unknown error" or an SE_ name. Then a
cloud folder added on the page without confirming says how to add it, and
"Add anyway" adds it. No page may throw or log a console error.

Screenshots go to the folder given with --screenshots; browser_harness.py
says how a run ends.
"""

import base64
import email.utils
import hashlib
import hmac
import http.client
import http.server
import os
import re
import subprocess
import sys
import threading
import urllib.parse

from browser_harness import LOGIN, START_UP, STEP, WAIT, ApiSession, Failure, PairStory, check, die_with_parent, main

PASSWORDS = {"a": "cloud-errors-a", "b": "cloud-errors-b"}
AZURITE = os.path.join(os.environ.get("ZUZA_STAND_INS_DIR") or "/opt/zuza/stand-ins",
                       "node_modules/azurite/dist/src/blob/main.js")
ACCOUNT = "devstoreaccount1"
KEY = "Eby8vdM02xNOcqFlqUwJPLlmEtlCDXJ1OUzFT50uSRZ6IFsuFq2UVErCz4I6tq/K1SZFPTOtr/KBHBeksoGMGw=="
WRONG_KEY = base64.b64encode(b"not the key of the account, but of its length").decode()
REFUSED = "refused.txt"
BARE = re.compile(r"\bSE_[A-Z0-9_]+\b|Unknown error")

NEVER_SET = "cloud://af/nobody/share/never"
WRONG = "cloud://azure/%s/refusing/wrong" % ACCOUNT
WRITES = "cloud://azure/%s/writes/f" % ACCOUNT
UNCONFIRMED = "cloud://azure/%s/writes/unconfirmed" % ACCOUNT


class Azurite:
    """azurite on a port it picks, its blobs in memory."""

    def __init__(self, root):
        check(os.path.exists(AZURITE), "azurite is installed at %s (scripts/deps.sh)" % AZURITE)
        self.log_path = os.path.join(root, "azurite.log")
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            ["node", AZURITE, "--blobHost", "127.0.0.1", "--blobPort", "0", "--inMemoryPersistence",
             "--disableTelemetry"], cwd=root, stdout=self.log, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)

        def port():
            if self.process.poll() is not None:
                raise Failure("azurite ended: %s" % self.output())
            found = re.search(r"successfully listens on http://127\.0\.0\.1:(\d+)", self.output())
            return found and int(found.group(1))

        self.port = WAIT.until(port, START_UP, "azurite to listen")

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def create_container(self, name):
        """PUT of the container, signed with the account's shared key."""
        date = email.utils.formatdate(usegmt=True)
        headers = {"x-ms-date": date, "x-ms-version": "2018-03-28", "Content-Length": "0"}
        path = "/%s/%s" % (ACCOUNT, name)
        service = "".join("%s:%s\n" % (k, v) for k, v in sorted(headers.items()) if k.startswith("x-ms-"))
        to_sign = "PUT\n" + "\n" * 11 + service + "/%s%s\nrestype:container" % (ACCOUNT, path)
        mac = hmac.new(base64.b64decode(KEY), to_sign.encode(), hashlib.sha256).digest()
        headers["Authorization"] = "SharedKey %s:%s" % (ACCOUNT, base64.b64encode(mac).decode())
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=STEP)
        connection.request("PUT", path + "?restype=container", headers=headers)
        status = connection.getresponse().status
        connection.close()
        check(status == 201, "azurite made the container %s: %s" % (name, status))

    def stop(self):
        self.process.terminate()
        self.process.wait(STEP)
        self.log.close()


class Front(http.server.ThreadingHTTPServer):
    """Passes each request to azurite and its answer back, but answers 405
    to a PUT of the refused file's blob."""

    daemon_threads = True

    def __init__(self, backend_port):
        self.backend_port = backend_port
        self.refused = 0
        super().__init__(("127.0.0.1", 0), FrontHandler)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.shutdown()
        self.server_close()


class FrontHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def relay(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        if self.command == "PUT" and path.endswith("/" + REFUSED):
            self.server.refused += 1
            answer = b"<?xml version=\"1.0\"?><Error><Code>MethodNotAllowed</Code></Error>"
            self.send_response(405)
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)
            return
        backend = http.client.HTTPConnection("127.0.0.1", self.server.backend_port, timeout=STEP)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ("connection", "keep-alive")}
        backend.request(self.command, self.path, body=body, headers=headers)
        reply = backend.getresponse()
        data = reply.read()
        self.send_response(reply.status, reply.reason)
        for name, value in reply.getheaders():
            if name.lower() not in ("connection", "keep-alive", "transfer-encoding", "content-length"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)
        backend.close()

    do_GET = do_PUT = do_HEAD = do_DELETE = do_POST = relay


class Story(PairStory):
    def settings(self, name):
        return {"webui": {"login": LOGIN, "password": PASSWORDS[name]}, "net.enable_api": True,
                "folder_rescan_interval": 2}

    def run(self):
        self.azurite = Azurite(self.root)
        self.front = Front(self.azurite.port)
        for container in ("refusing", "writes"):
            self.azurite.create_container(container)
        page_a, _ = self.start_with_pages(PASSWORDS)
        self.api_a = ApiSession(self.a, PASSWORDS["a"])
        self.api_b = ApiSession(self.b, PASSWORDS["b"])
        self.sign_in_and_agree(page_a, self.a)
        self.refusals(page_a)
        self.add_without_force(page_a)
        self.check_pages()
        check(WRONG_KEY not in self.a.log_text() and KEY not in self.a.log_text(), "a's log holds no key")

    def stop(self):
        """The daemons first, then the store they ask."""
        problems = super().stop()
        if getattr(self, "front", None):
            self.front.stop()
        if getattr(self, "azurite", None):
            self.azurite.stop()
        return problems

    def credentials(self, container, key):
        endpoint = "127.0.0.1:%d" % self.front.server_address[1]
        reply = self.api_a.v1("set_cloud_credentials", provider="azure", account=ACCOUNT, key=key,
                              container=container, endpoint=endpoint, proto="http")
        check(reply == {"error": 0}, "the credentials of %s were taken: %r" % (container, reply))

    def add(self, api, path, secret=None):
        body = {"path": path, "force": True}
        if secret:
            body["secret"] = secret
        status, reply = api.request("POST", "/api/v2/folders", body)
        check(status == 201, "%s was added: %s %r" % (path, status, reply))
        return reply["data"]

    def known_host(self, api, folder_id, other):
        folder = "/api/v2/folders/" + folder_id
        status, reply = api.request("PATCH", folder,
                                    {"relay": False, "usetracker": False, "searchlan": False, "usehosts": True})
        check(status == 200, "the folder finds its peer as a known host: %r" % reply)
        status, reply = api.request("POST", folder + "/knownhosts", {"host": "127.0.0.1", "port": other.port})
        check(status == 201, "the known host was added: %r" % reply)

    def refusals(self, page):
        self.add(self.api_a, NEVER_SET)
        self.credentials("refusing", WRONG_KEY)
        self.add(self.api_a, WRONG)
        self.credentials("writes", KEY)
        writes = self.add(self.api_a, WRITES)
        local = os.path.join(self.b.dir, "writes")
        os.makedirs(local)
        other = self.add(self.api_b, local, writes["secretkey"])
        self.known_host(self.api_a, writes["id"], self.b)
        self.known_host(self.api_b, other["id"], self.a)
        with open(os.path.join(local, REFUSED), "w") as f:
            f.write("a file the store will not take\n")

        expected = {
            NEVER_SET: "no credentials are set for this store",
            WRONG: "the store answered 403 Forbidden to HEAD /%s/refusing/wrong: the store refused the key; set "
                   "the right one with set_cloud_credentials" % ACCOUNT,
            WRITES: "the store answered 405 Method Not Allowed to PUT /%s/writes/f" % ACCOUNT,
        }
        page.click("#nav-folders")
        page.wait_screen("folders")

        def shown():
            rows = {}
            for path in expected:
                text = page.evaluate(
                    "Array.from(document.querySelectorAll('tr[data-folderid]')).filter(row => "
                    "row.textContent.includes(%r)).map(row => row.textContent).join('')" % path)
                rows[path] = text or ""
            if all(expected[path] in rows[path] for path in expected):
                return rows
            page.click("#nav-folders")
            return None

        rows = WAIT.until(shown, START_UP, "each cloud folder's error in words")
        for path, text in rows.items():
            check(not BARE.search(text), "the row of %s shows no bare code: %r" % (path, text))
            check("set_cloud_credentials" in text or path == WRITES, "the row of %s says what to do" % path)
        check(self.front.refused > 0, "the front refused the upload")
        page.screenshot(self.shots, "01_cloud_folders_in_error.png")

    def add_without_force(self, page):
        page.click("#nav-add")
        page.wait_screen("add")
        page.fill("#add-path", UNCONFIRMED)
        page.click("#add-make-secret")
        WAIT.until(lambda: page.evaluate("document.getElementById('add-made-secret').value"), STEP, "a made secret")
        page.click("#add-submit")
        WAIT.until(lambda: page.evaluate("!document.getElementById('add-force').hidden"), STEP,
                   "the page to offer adding the cloud folder anyway")
        message = page.message()
        check(message.endswith("A folder in cloud storage cannot be looked into before it is added: choose "
                               "\u201cAdd anyway\u201d."), "the refusal says how to add it: %r" % message)
        check(not BARE.search(message), "the refusal shows no bare code: %r" % message)
        page.screenshot(self.shots, "02_cloud_folder_added_without_force.png")
        page.click("#add-force")
        page.wait_screen("folders")
        WAIT.until(lambda: [f for f in page.folders() if f["path"].rstrip("/") == UNCONFIRMED], STEP,
                   "the cloud folder to be listed")


if __name__ == "__main__":
    sys.exit(main(__file__, Story, "cloud errors story"))
