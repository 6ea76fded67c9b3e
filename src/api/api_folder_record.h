#pragma once
// The record by which API version 1 describes a folder or a transfer job:
// identity and key, size counters, state and speeds; the full record adds the
// path, the remaining transfer amounts, the selective mode and invites. The
// writers only read the transfer and add keys to out (a key out holds
// already keeps its value). Also the folder's relay switch as every API
// version reports it.
//
// Threads: the core message thread, under the core lock.

namespace zuza {

class BaseTransfer;
class BencodedDict;

// "id", "share_id", "size", "files", "total_size", "total_files",
// "indexing", "error", "up_speed", "down_speed", "paused", "idle", "loaded",
// and "secret" and "type" unless the key is certificate-managed.
void WriteApiFolderBasics(const BaseTransfer& transfer, BencodedDict& out);
// The basics, "dir", "up_diff", "down_diff", "selective"; "invites" for a
// plain sync folder, "invite_state" while joining through an invite.
void WriteApiFolder(const BaseTransfer& transfer, BencodedDict& out);

// The folder's "folder_defaults.use_relay" as its settings chain gives it;
// false while bit 0x8 of the debug features mask is set.
bool ReportsRelay(const BaseTransfer& transfer);

}  // namespace zuza
