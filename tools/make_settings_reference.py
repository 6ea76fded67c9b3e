#!/usr/bin/env python3
"""Writes README.md's configuration reference and its table of the errors a
user meets, from the tables in the sources, so that neither can drift.

The reference lists every key vavo.conf's reader knows (src/config/
config_keys.cc), by the object it belongs in, and the settings a user
changes: the rows of the global settings table (src/settings/
descriptor_tables.cc) and of the folder and transfer settings table
(src/settings/setting_table.inc) that carry the advanced class bit (0x80,
the ones the web UI and the API list), with the few others this README
names. The defaults come from the tables; the one-line meanings are kept
here beside each key, and a key without one, or a line for a key the tables
no longer have, is an error. The errors' texts come from the error table
(src/platform/vavo_error.cc) and the built-in English texts
(src/base/localized_text_table.cc).

  python3 tools/make_settings_reference.py            rewrites README.md
  python3 tools/make_settings_reference.py --check    exits 1 when README.md differs
"""

import argparse
import os
import re
import sys

BEGIN = "<!-- settings-reference:begin -->"
END = "<!-- settings-reference:end -->"
ERRORS_BEGIN = "<!-- error-table:begin -->"
ERRORS_END = "<!-- error-table:end -->"

PROGRAM_NAME = "Quorvik Zuza"

# The objects of vavo.conf, as config_keys.cc names their sections.
SECTIONS = [
    ("kGlobal", "Top level of `vavo.conf`"),
    ("kWebUI", "The `webui` object"),
    ("kSharedFolder", "Each object of `shared_folders`"),
    ("kFolderConfig", "The `folder_config` object"),
    ("kManagementServer", "The `management_server` object"),
]

# vavo.conf's own keys: what the daemon does when the key is absent, and the
# key's meaning.
CONFIG_KEYS = {
    "kGlobal": {
        "device_name": ("the machine's host name", "The name other devices and the web UI show for this one."),
        "use_gui": ("true", "false marks the desktop user interface and its tray off."),
        "agree_to_EULA": ('"no"', '"yes" accepts the user terms, so the web UI does not ask at the first visit.'),
        "check_for_updates": ("true", "Ask the update server for a newer version once a day (none is built in)."),
        "display_new_version": ("true", "Show a newer version's note in the web UI."),
        "listening_port": ("0 at the first start: a random port, kept", "The TCP and UDP port peers connect to; given here, the web UI cannot change it."),
        "storage_path": ("`.vavo` in the working directory", "The daemon's own folder: settings, databases, `vavo.log`, `vavo.pid`. Absolute."),
        "pid_file": ("`vavo.pid` in the storage folder", "The file that keeps a second daemon off the same storage folder."),
        "upload_limit": ("0 (no limit)", "Upload rate limit in kB/s."),
        "download_limit": ("0 (no limit)", "Download rate limit in kB/s."),
        "use_upnp": ("true", "Map the listening port on the router by UPnP and NAT-PMP."),
        "shared_folders": ("none", "Folders to keep in sync (objects below); any folder here turns the web UI off."),
        "webui": ("none", "The web UI's listener and login (object below); without `listen` the web UI is off."),
        "directory_root": ("none", "The folder below which the web UI may add folders."),
        "directory_root_policy": ('"all"', '"all" or "belowroot": whether `directory_root` bounds every path or only those below it.'),
        "cmd_pipe_name": ("none", "Accepted and kept; nothing here uses it (no command pipe on Linux)."),
        "proxy_type": ("none (no proxy)", '"socks4", "socks5" or "http_connect".'),
        "proxy_addr": ("none", "The proxy's address."),
        "proxy_port": ("none", "The proxy's port."),
        "proxy_auth": ("false", "Log in to the proxy with `proxy_username` and `proxy_password`."),
        "proxy_resolve": ("false", "Let the proxy resolve host names."),
        "proxy_username": ("none", "The proxy's user name."),
        "proxy_password": ("none", "The proxy's password."),
        "folder_config": ("none", "Trackers, relays and push proxies that replace the built-in placeholders (object below)."),
        "management_server": ("none", "A management console to connect to (object below); `--server` overrides its host."),
        "tags": ("none", "Names (A-Z, 0-9, _) and string values reported to a management console."),
    },
    "kWebUI": {
        "listen": ("none: web UI off", "Address and port, e.g. `127.0.0.1:8888`; port 0 takes a free one (written to `http.port`)."),
        "login": ("admin", "The web UI's and API's user name."),
        "password": ("none", "Its password; stored only as a salted digest."),
        "allow_empty_password": ("false", "Accept an empty password from other machines."),
        "ssl_certificate": ("none", "PEM certificate file for HTTPS."),
        "ssl_private_key": ("none", "PEM private key file for HTTPS."),
        "force_https": ("false", "Serve HTTPS only, with the certificate and key above."),
        "password_hash": ("none", "A crypt(3) hash of the password, instead of `password`."),
        "password_hash_unified": ("none", "SHA-256 of password and salt in hex, with `password_hash_salt_unified`."),
        "password_hash_salt_unified": ("none", "The salt of `password_hash_unified`."),
        "autostart": ("true", "Accepted and kept; nothing here uses it."),
        "dir_whitelist": ("none", "The folders where the web UI and the API may add folders."),
        "context": ("none", "A text the web UI's pages are given as their context."),
        "api_key": ("none", "An API key; with one, the daemon starts only once the user terms are agreed."),
    },
    "kSharedFolder": {
        "secret": ("required", "The folder's key (`zuza --generate-secret`, or a read-only key)."),
        "dir": ("required", "The folder on disk, absolute."),
        "use_relay_server": ("true", "Reach peers through a relay when no direct connection works."),
        "use_tracker": ("true", "Find peers through the trackers."),
        "overwrite_changes": ("false", "For a read-only key: replace local changes by the peers' versions."),
        "search_lan": ("true", "Find peers on the local network (UDP port 3838)."),
        "use_vavo_trash": ("true", "Keep deleted and replaced files in the folder's archive (`.vavo/Archive`)."),
        "selective_vavo": ("false", "Receive only the files chosen in the web UI."),
        "known_hosts": ("none", 'Peers to connect to directly, as "address:port" strings.'),
    },
    "kFolderConfig": {
        "trackers": ("the built-in placeholders", "Tracker servers, objects with `addr` and `addr6`."),
        "relays": ("the built-in placeholders", "Relay servers, objects with `addr` and `addr6`."),
        "mobile_push_proxies": ("the built-in placeholders", "Push proxies, objects with `addr` and `addr6`."),
        "addr": ("none", 'In a server object: its IPv4 "address:port".'),
        "addr6": ("none", 'In a server object: its IPv6 "[address]:port".'),
    },
    "kManagementServer": {
        "host": ("none", 'The console\'s "address:port".'),
        "cert_authority_fingerprint": ("none", "The fingerprint the console's certificate must have."),
        "disable_cert_check": ("false", "Accept the console's certificate unchecked."),
        "bootstrap_token": ("none", "The token that enrols this device at the console."),
    },
}

# The global settings a user changes: every advanced row, and the others the
# README names.
GLOBAL_SETTINGS = {
    "share_file_ttl": "Days a shared-file link stays valid.",
    "send_statistics": "Send usage statistics (only where a statistics server is configured; none is built in).",
    "disable_remove_from_all_devices": "Hide the choice to remove a folder from all devices.",
    "peer_expiration_days": "Days an unseen peer is kept in a folder's list.",
    "log_size": "Size in MB at which `vavo.log` is rotated.",
    "free_space_warning_threshold": "Free space in MB below which a full-disk warning is raised.",
    "log_ttl": "Days rotated logs are kept.",
    "profiler_enabled": "Keep the profiler's figures in `profiler.dat`.",
    "config_refresh_interval": "Seconds between fetches of the folder configuration's server lists.",
    "config_save_interval": "Seconds between saves of the settings and state files.",
    "disk_low_priority": "Run disk I/O at low priority.",
    "worker_threads_count": "Worker threads; 0 picks a number by the CPU count.",
    "show_service_disk_thread": "Show the service disk thread in the web UI's statistics.",
    "enable_warning_no_source": "Warn about files no online peer has.",
    "net.enable_utp2": "Offer the second UDP transport (uTP2).",
    "rate_limit_local_peers": "Apply the rate limits to peers on the LAN too.",
    "bind_interface": "The network interface to use (its name).",
    "use_only_bind_interface": "Use no other interface than `bind_interface`.",
    "external_port": "The port announced to peers when it differs from the listening port (0: the same).",
    "max_packet_size": "Largest peer message in MB.",
    "max_torrent_metadata_size": "Largest file-list metadata of a file in MB.",
    "max_file_size_for_versioning": "Largest file in MB whose old versions go to the archive.",
    "folder_rescan_interval": "Seconds between full rescans of each folder (finds changes in cloud stores).",
    "vavo_max_time_diff": "Largest clock difference in seconds accepted from a peer.",
    "ignore_mtime_assign_errors": "Do not fail a download when its modification time cannot be set.",
    "vavo_trash_ttl": "Days files stay in a folder's archive.",
    "net.enable_api": "Answer the HTTP API on the web UI's address.",
    "diskio_cache_limit": "Disk cache in MiB (at most a fifth of the machine's memory is used).",
    "peer_max_queue": "Largest request queue to one peer in bytes.",
    "max_active_uploads": "Uploads served at once.",
}

# The folder and transfer settings a user changes, given at the top level of
# vavo.conf or per folder in the web UI: every advanced row, and the others
# the README names.
FOLDER_SETTINGS = {
    "tunnel_compress_stream": "Compress the stream to a peer.",
    "tunnel_compress_delay_size": "Bytes sent before compression starts.",
    "tunnel_compress_delay_time": "Milliseconds before compression starts.",
    "tunnel_protocols": "The transports tried to reach a peer, in order.",
    "tunnel_ciphers": "The connection ciphers offered, in order.",
    "prefer_utp2_lan": "Prefer uTP2 to TCP on the LAN.",
    "lan_encrypt_data": "Encrypt connections on the LAN too.",
    "transfer_job_verify_downloaded_files": "Hash every downloaded file again after writing it.",
    "ignore_symlinks": "Skip symbolic links instead of syncing them.",
    "folder_defaults.use_tracker": "New folders find peers through the trackers.",
    "folder_defaults.lan_discovery_mode": "New folders' LAN search: 0 off, 1 multicast, 2 broadcast, 3 both.",
    "folder_defaults.use_relay": "New folders use a relay when no direct connection works.",
    "folder_defaults.delete_unknown_files": "Delete files a read-only folder has that its peers do not.",
    "vavo_ro_delete_unknown_files": "The same for read-only folders that exist already.",
    "overwrite_changes": "Read-only folders replace local changes by the peers' versions.",
    "folder_defaults.known_hosts": 'New folders\' known hosts, "address:port" separated by commas.',
    "lazy_indexing": "Hash new files when they are first needed.",
    "direct_torrent_enabled": "Send small files without building piece metadata first.",
    "direct_torrent_mem_limit": "Memory in bytes for such direct transfers.",
    "prioritize_initial_indexing": "Index a new folder before anything else.",
    "vavo_extended_attributes": "Sync extended attributes.",
    "fix_conflicting_paths": "Rename files whose names clash on the receiving file system.",
    "net.udp_ipv4_mtu": "MTU of the UDP transports over IPv4.",
    "net.udp_ipv6_mtu": "MTU of the UDP transports over IPv6.",
    "prefer_net_over_disk_operations": "Serve the network before the disk when both wait.",
    "disk_min_free_space": "Free space in percent of the disk below which downloads stop.",
    "disk_min_free_space_gb": "Free space in GB below which downloads stop.",
    "disk_worker_pool_size": "Disk worker threads.",
    "disk_worker_per_job": "One disk worker per folder.",
    "parallel_indexing": "Index several folders at once.",
    "enable_file_system_notifications": "Watch folders with inotify (otherwise only rescans find changes).",
    "keep_expired_transfer_days": "Days an expired file-sharing job of a console is kept (0: for ever).",
    "keep_expired_transfer_num": "Expired console transfer jobs kept.",
    "normalize_unicode_paths": "Compare file names in Unicode normal form.",
    "recheck_locked_files_interval": "Seconds between retries of files that were locked.",
    "recreate_placeholders_on_removal": "Recreate a removed placeholder file.",
    "tracker_protocols": "The transports announced to trackers.",
    "folder_defaults.transfer_priority": "New folders' transfer priority.",
    "state_notify_interval": "Seconds between state exchanges with a peer (how soon a change travels).",
}

# The errors a user meets adding, moving and removing folders, in the order
# shown.
USER_ERRORS = [
    "SE_FS_NO_FOLDER", "SE_FS_NO_PERMISSIONS", "SE_FS_NOT_ENOUGH_FREE_SPACE", "SE_FS_NOT_MOUNTED_FOLDER",
    "SE_FS_FOLDER_NOT_EMPTY", "SE_FS_RO_FOLDER_NOT_EMPTY", "SE_FS_RESTRICTED_AREA", "SE_FS_FOLDER_EXISTS",
    "SE_FS_LOCAL_TO_CLOUD_PATH_SWITCH", "SE_FS_MALFORMED_CLOUD_PATH", "SE_SM_DUPLICATE_FOLDER",
    "SE_SM_INVALID_SECRET", "SE_SM_VAVO_FOLDER_INSIDE_FOLDER", "SE_SM_FOLDER_INSIDE_VAVO_FOLDER",
    "SE_SM_CHILD_NESTED_FOLDER", "SE_SM_VAVO_FOLDER_DELETE_PENDING", "SE_SL_INVALID_LINK",
]


class ReferenceError(Exception):
    pass


def read(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as source:
        return source.read()


def config_keys(root):
    """(name, type, section) of each row of vavo.conf's key table."""
    text = read(root, "src/config/config_keys.cc")
    rows = re.findall(r'\{"([^"]+)",\s*(k\w+),\s*(k\w+)\}', text)
    if not rows:
        raise ReferenceError("no rows found in src/config/config_keys.cc")
    return rows


def global_rows(root):
    """name -> (type, default, classes) of the global settings table."""
    text = read(root, "src/settings/descriptor_tables.cc")
    body = text[text.index("kMainTable[]"):]
    body = body[:body.index("};")]
    rows = re.findall(r'\{"([^"]+)",\s*&\w+\.\w+,\s*(kSetting\w+),\s*("[^"]*"|[^,]+),\s*(0x[0-9A-Fa-f]+),', body)
    if not rows:
        raise ReferenceError("no rows found in src/settings/descriptor_tables.cc")
    constants = dict(re.findall(r'constexpr char (k\w+)\[\] = ("[^"]*");', text))
    return {name: (kind, constants.get(default.strip(), default.strip()), int(classes, 16))
            for name, kind, default, classes in rows}


def folder_rows(root):
    """name -> (kind, default, classes) of the folder and transfer settings table."""
    text = read(root, "src/settings/setting_table.inc")
    rows = re.findall(r'ZUZA_SETTING\(\s*\d+,\s*\w+,\s*"([^"]+)",\s*(\w+),\s*("[^"]*"|[^,]+?),\s*(0x[0-9A-Fa-f]+)\)',
                      text)
    if not rows:
        raise ReferenceError("no rows found in src/settings/setting_table.inc")
    return {name: (kind, default.strip(), int(classes, 16)) for name, kind, default, classes in rows}


def shown_default(default):
    if default in ("nullptr", '""'):
        return "(empty)"
    if default.startswith('"'):
        return "`" + default[1:-1] + "`"
    return "`" + default + "`"


def cell(text):
    return text.replace("|", "\\|")


def settings_tables(rows, described, what):
    """The rows to show: the advanced ones and those named in described;
    every one of them needs a line, and every line a row."""
    missing = [name for name, (_, _, classes) in rows.items() if classes & 0x80 and name not in described]
    unknown = [name for name in described if name not in rows]
    if missing:
        raise ReferenceError(f"{what} without a meaning line in tools/make_settings_reference.py: {', '.join(missing)}")
    if unknown:
        raise ReferenceError(f"meaning lines for {what} the tables do not have: {', '.join(unknown)}")
    lines = ["| key | default | meaning |", "|---|---|---|"]
    for name in sorted(described):
        lines.append(f"| `{name}` | {cell(shown_default(rows[name][1]))} | {cell(described[name])} |")
    return lines


def reference(root):
    keys = config_keys(root)
    lines = []
    for section, title in SECTIONS:
        described = CONFIG_KEYS[section]
        names = [name for name, _, key_section in keys if key_section == section]
        missing = [name for name in names if name not in described]
        unknown = [name for name in described if name not in names]
        if missing:
            raise ReferenceError(f"vavo.conf keys without a line in tools/make_settings_reference.py: {', '.join(missing)}")
        if unknown:
            raise ReferenceError(f"lines for vavo.conf keys the reader does not have: {', '.join(unknown)}")
        types = {name: kind for name, kind, key_section in keys if key_section == section}
        lines += [f"**{title}**", "", "| key | type | when absent | meaning |", "|---|---|---|---|"]
        for name in names:
            absent, meaning = described[name]
            kind = types[name][1:].lower()
            lines.append(f"| `{name}` | {kind} | {cell(absent)} | {cell(meaning)} |")
        lines.append("")
    lines += ["**Advanced settings** (top level of `vavo.conf`, by name; the web UI's and the API's advanced list)", ""]
    lines += settings_tables(global_rows(root), GLOBAL_SETTINGS, "global settings")
    lines += ["", "**Folder and transfer settings** (top level of `vavo.conf`, by name; the defaults of every folder)", ""]
    lines += settings_tables(folder_rows(root), FOLDER_SETTINGS, "folder settings")
    return "\n".join(lines)


def builtin_texts(root):
    text = read(root, "src/base/localized_text_table.cc")
    texts = {}
    for number, pieces in re.findall(r'\{(\d+),\s*((?:"(?:[^"\\]|\\.)*"\s*)+)sv\}', text):
        joined = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', pieces))
        texts[int(number)] = joined.replace("\\n", " ").replace('\\"', '"')
    return texts


def error_table(root):
    numbers = dict((name, int(number)) for name, number in
                   re.findall(r"X\((SE_\w+), (-?\d+)\)", read(root, "src/platform/vavo_error.h")))
    table = read(root, "src/platform/vavo_error.cc")
    builtin = builtin_texts(root)
    texts = {}
    for form, name, rest in re.findall(r'(Fixed|Localized|WithProductName)\(\s*(SE_\w+),\s*((?:"(?:[^"\\]|\\.)*"\s*)+|\d+)\)',
                                       table):
        if form == "Fixed":
            texts[name] = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', rest))
        else:
            row = builtin.get(int(rest))
            if row is None:
                raise ReferenceError(f"{name}: no built-in text row {rest}")
            texts[name] = row.replace("%s", PROGRAM_NAME) if form == "WithProductName" else row
    lines = ["| error | name | text |", "|---|---|---|"]
    for name in USER_ERRORS:
        if name not in numbers:
            raise ReferenceError(f"{name} is not in src/platform/vavo_error.h")
        if name not in texts:
            raise ReferenceError(f"{name} has no text in src/platform/vavo_error.cc")
        lines.append(f"| {numbers[name]} | `{name}` | {cell(texts[name])} |")
    return "\n".join(lines)


def replace_between(text, begin, end, body):
    start = text.find(begin)
    stop = text.find(end)
    if start < 0 or stop < start:
        raise ReferenceError(f"README.md has no {begin} ... {end} section")
    return text[:start + len(begin)] + "\n" + body + "\n" + text[stop:]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."),
                        help="the source tree (default: this script's)")
    parser.add_argument("--check", action="store_true", help="only compare README.md with what would be written")
    args = parser.parse_args()
    readme_path = os.path.join(args.root, "README.md")
    try:
        current = read(args.root, "README.md")
        wanted = replace_between(current, BEGIN, END, reference(args.root))
        wanted = replace_between(wanted, ERRORS_BEGIN, ERRORS_END, error_table(args.root))
    except (ReferenceError, OSError, ValueError) as error:
        print(f"make_settings_reference: {error}", file=sys.stderr)
        return 1
    if args.check:
        if wanted != current:
            print("README.md's configuration reference or error table differs from the sources' tables: "
                  "run python3 tools/make_settings_reference.py", file=sys.stderr)
            return 1
        return 0
    if wanted != current:
        with open(readme_path, "w", encoding="utf-8") as out:
            out.write(wanted)
    return 0


if __name__ == "__main__":
    sys.exit(main())
