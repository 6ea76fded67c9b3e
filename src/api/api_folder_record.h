#pragma once
// The record by which API version 1 describes a folder or a transfer job:
// identity and key, size counters, state and speeds; the full record adds the
// path, the remaining transfer amounts, the selective mode, the errors and
// invites. The writers only read the transfer and add keys to out (a key out
// holds already keeps its value). Also the folder's relay switch and the
// folder's errors, in its record and in the records of its files, as every
// API version reports them.
//
// Threads: the core message thread, under the core lock.

namespace zuza {

class BaseTransfer;
class BencodedDict;
class BencodedList;
class VavoFileEntry;

// "id", "share_id", "size", "files", "total_size", "total_files",
// "indexing", "error", "up_speed", "down_speed", "paused", "idle", "loaded",
// and "secret" and "type" unless the key is certificate-managed.
void WriteApiFolderBasics(const BaseTransfer& transfer, BencodedDict& out);
// The basics, "dir", "up_diff", "down_diff", "selective", "errors"
// (WriteApiFolderErrors); "invites" for a plain sync folder, "invite_state"
// while joining through an invite.
void WriteApiFolder(const BaseTransfer& transfer, BencodedDict& out);

// The folder's active errors, oldest first, one record each:
// {"error": the code, "message": its text} and, for an error about a file
// of the folder, "path" (below the folder's root) and, when known,
// "system_error" (the errno) and "system_error_str" (its text).
void WriteApiFolderErrors(const BaseTransfer& transfer, BencodedList& out);
// "errors" of the record of one entry of the folder's tree: the folder's
// active errors about that entry, oldest first, each {"error", "message"}
// and, when known, the entry's own "system_error" and "system_error_str".
// Nothing when there are none. Costs a look-up in each error, not a walk of
// its files.
void WriteApiFileErrors(const BaseTransfer& transfer, const VavoFileEntry& entry, BencodedDict& out);

// The folder's "folder_defaults.use_relay" as its settings chain gives it;
// false while bit 0x8 of the debug features mask is set.
bool ReportsRelay(const BaseTransfer& transfer);

}  // namespace zuza
