#pragma once
// The one-shot upgrade of folder databases written by older versions, which
// kept the table files inside the folder database ("<name>.db"): it moves
// the table into the entries database of its own ("<name>.files.db") that
// the folder database now opens beside it (vavo_db.h).
//
// A database is converted through a temporary database ("<name>.upgrade.db"),
// renamed into place once complete; only then is the old table dropped and
// the folder database vacuumed. A process killed at any point leaves either
// the old table (with perhaps a complete entries database beside it, which
// is ignored while the old table exists) or the new layout; running the
// upgrade again finishes the work.
//
// Every message goes to standard output, never to the log: the daemon runs
// this before logging is set up, and must not run it while a daemon uses the
// storage folder. Main thread, during start-up.

#include <string>

namespace zuza {

// A storage folder: every folder database in it ("*.db" less "*.files.db",
// "*.upgrade.db" and "storage.db"), in the order the directory lists them,
// stopping at the first failure. A file: that database alone. True when
// everything needed nothing or was upgraded.
bool UpgradeStoragePath(const std::string& path);

// One folder database; true when it needed nothing or was upgraded.
bool UpgradeDatabase(const std::string& path);

}  // namespace zuza
