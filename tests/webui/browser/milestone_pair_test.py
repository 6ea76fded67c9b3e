#!/usr/bin/python3
"""A folder added, shared and watched through both daemons' pages, in
headless Chromium, with the HTTP API beside them.

Two daemons whose configuration files hold no folder, only the HTTP API on
and a web UI login and password, and one Chromium run in a network
namespace that this script makes for itself (only its loopback interface is
up). On each daemon's page the user signs in with the configured
credentials and accepts the terms (no new credentials asked for); A's page
adds a folder holding files with a secret the page makes, the secret is
copied from the page into B's, and each page turns relay, tracker and LAN
search off and gives the folder the other daemon as its known host. B's
page shows A online and the folder at 100 % while B's files equal A's on
disk (bytes, permission bits, modification times). The folder the pages
added is listed by GET /api/v2/folders under the page's folder id, and a
folder POST /api/v2/folders added shows in the page under the API's id.
Last, DELETE /api/v2/folders/{fid} on B removes its folder, which leaves
B's page and keeps its files, and SIGTERM ends both daemons with status 0
within seconds. No page may throw or log a console error.

Screenshots go to the folder given with --screenshots; browser_harness.py
says how a run ends.
"""

import hashlib
import os
import sys
import time

from browser_harness import LOGIN, STEP, SYNC, WAIT, ApiSession, Failure, PairStory, check, main

PASSWORDS = {"a": "page-password-of-a", "b": "page-password-of-b"}
# A daemon that SIGTERM does not end within this long fails.
QUICK_STOP = 15


def snapshot(root):
    """Every file below the folder but ".vavo": its bytes' SHA-256, permission
    bits and modification time (whole seconds), by relative path."""
    files = {}
    for directory, subdirectories, names in os.walk(root):
        if directory == root and ".vavo" in subdirectories:
            subdirectories.remove(".vavo")
        for name in names:
            path = os.path.join(directory, name)
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            status = os.lstat(path)
            files[os.path.relpath(path, root)] = (digest, status.st_mode & 0o7777, int(status.st_mtime))
    return files


def place_file(folder, relative, data, mode, mtime):
    path = os.path.join(folder, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    os.utime(path, (mtime, mtime))


class Story(PairStory):
    def settings(self, name):
        return {"net.enable_api": True, "webui": {"login": LOGIN, "password": PASSWORDS[name]}}

    def run(self):
        page_a, page_b = self.start_with_pages(PASSWORDS)
        self.sign_in_and_agree(page_a, self.a, "01_terms_with_configured_login.png")
        self.sign_in_and_agree(page_b, self.b)

        folder_a = os.path.join(self.a.dir, "shared")
        place_file(folder_a, "big.bin", os.urandom(4 * 1024 * 1024), 0o644, 1600000000)
        place_file(folder_a, "notes.txt", b"written on A\n", 0o644, 1600000100)
        place_file(folder_a, "tools/run.sh", b"#!/bin/sh\necho run\n", 0o755, 1600000200)
        folder_b = os.path.join(self.b.dir, "shared")
        os.makedirs(folder_b)

        secret, id_a = self.add_folder(page_a, folder_a, made_shot="02_a_made_secret.png")
        check(len(secret) == 33 and secret.startswith("A"), "the secret copied from A's page: %r" % secret)
        self.set_finding(page_a, id_a, self.b)
        _, id_b = self.add_folder(page_b, folder_b, secret)
        self.set_finding(page_b, id_b, self.a)

        def synced():
            rows = [f for f in page_b.folders() if f["id"] == id_b]
            return rows and rows[0]["progress"] == "100 %" and any(p["online"] for p in rows[0]["peers"])

        WAIT.until(synced, SYNC, "B to show A online and the folder at 100 %")
        try:
            WAIT.until(lambda: snapshot(folder_b) == snapshot(folder_a), STEP, "B's files to equal A's on disk")
        except Failure as failure:
            raise Failure("%s:\nA %r\nB %r" % (failure, snapshot(folder_a), snapshot(folder_b)))
        check(len(snapshot(folder_b)) == 3, "B holds A's three files: %r" % sorted(snapshot(folder_b)))
        page_b.screenshot(self.shots, "03_b_synced_a_online.png")

        api_a = ApiSession(self.a, PASSWORDS["a"])
        api_b = ApiSession(self.b, PASSWORDS["b"])
        for api, folder_id, path in ((api_a, id_a, folder_a), (api_b, id_b, folder_b)):
            listed = [f for f in api.folders() if f["id"] == folder_id]
            check(listed and listed[0]["path"].rstrip("/") == path,
                  "GET /api/v2/folders lists the pages' folder %s at %s: %r" % (folder_id, path, api.folders()))
            check(listed[0]["secretkey"] == secret, "the API gives the page's secret")

        # A folder the API adds is in the page under the API's id.
        more = os.path.join(self.a.dir, "from-the-api")
        os.makedirs(more)
        status, reply = api_a.request("POST", "/api/v2/folders", {"path": more})
        check(status == 201, "POST /api/v2/folders answered %s: %r" % (status, reply))
        api_id = reply["data"]["id"]
        status, reply = api_a.request("PATCH", "/api/v2/folders/" + api_id,
                                      {"relay": False, "usetracker": False, "searchlan": False})
        check(status == 200, "PATCH /api/v2/folders/%s answered %s: %r" % (api_id, status, reply))
        WAIT.until(lambda: [f for f in page_a.folders() if f["id"] == api_id and f["path"].rstrip("/") == more],
                   STEP, "A's page to list the folder the API added")
        page_a.screenshot(self.shots, "04_a_lists_the_api_folder.png")

        # B's folder goes through the API: gone from B's page, its files kept.
        kept = snapshot(folder_b)
        status, reply = api_b.request("DELETE", "/api/v2/folders/" + id_b)
        check(status == 204 and reply is None, "DELETE answered %s: %r" % (status, reply))
        check(not [f for f in api_b.folders() if f["id"] == id_b], "the folder is gone from B's list")
        WAIT.until(lambda: page_b.folders() == [] and page_b.text("#folders-body .empty") is not None, STEP,
                   "B's page to list no folder")
        check(snapshot(folder_b) == kept, "B's files stay where they were")
        page_b.screenshot(self.shots, "05_b_after_delete.png")

        self.check_pages()
        for page in self.pages:
            page.devtools.close()
        self.browser.stop()
        self.browser = None
        for daemon in (self.a, self.b):
            started = time.monotonic()
            status = daemon.stop()
            took = time.monotonic() - started
            check(status == 0 and took < QUICK_STOP,
                  "SIGTERM ended daemon %s with status %s after %.1f s" % (daemon.name, status, took))


if __name__ == "__main__":
    sys.exit(main(__file__, Story, "the pages' milestone story"))
