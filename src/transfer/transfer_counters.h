#pragma once
// TransferCounters: a transfer's traffic and peer counters, all zero at
// construction. The speeds and transferred bytes come from the speed update,
// the remaining bytes, upload totals and peer counts from the peer
// statistics, the rest from the peers' and files' events; a file that comes
// to need data between two statistics passes raises the remaining bytes at
// once. The saved ones are marked with their keys of the transfer's record.
//
// A plain value of the transfer; the core message thread.

#include <cstdint>

namespace zuza {

struct TransferCounters {
  // Adds one transfer's counters into this total: amounts, speeds and peer
  // counts add up, the ETAs and the last sync time keep the larger value,
  // ever_connected is OR'ed. progress_down and the upload totals describe
  // one transfer only and keep the total's own values.
  void Accumulate(const TransferCounters& source);

  // Bytes still missing here of wanted files that a peer holds; 0: nothing
  // to download.
  uint64_t download_remaining = 0;
  // Bytes still missing here of wanted files, whether a peer holds them or
  // not: not 0 while the folder knows it lacks data.
  uint64_t download_missing = 0;
  uint64_t upload_remaining = 0;
  uint32_t download_speed = 0;  // bytes per second
  uint32_t upload_speed = 0;
  uint64_t download_eta = 0;  // seconds
  uint64_t upload_eta = 0;
  uint64_t down_transferred = 0;  // "down_transferred"
  uint64_t up_transferred = 0;    // "up_transferred"
  uint64_t files_downloaded = 0;  // "files_downloaded"
  uint64_t disconnects = 0;       // "disconnects"
  uint64_t progress_down = 0;     // "progress_down"
  uint64_t upload_total = 0;
  uint64_t upload_left = 0;
  uint64_t last_vavo_completed = 0;  // "last_vavo_completed"
  bool ever_connected = false;       // "ever_connected"
  uint32_t connected_peers = 0;
  uint32_t synced_peers = 0;
};

// The status code of a transfer, as the user interfaces and the API show it.
enum class TransferStatusCode : uint8_t {
  kPaused = 1,
  kStopped = 2,
  kDownloading = 3,
  kUploading = 4,
  kDownloadingAndUploading = 5,
  kNoSource = 6,  // data to download, but no connected peer offers it
  kSynced = 7,
  kNoPeers = 8,
  kJoining = 9,   // a folder waiting for its key through an invite
  kCannotGoOn = 10,  // a transfer job that cannot go on
  kNeverConnected = 11,
};

// Whether a transfer's data may move now: any of it, and the files a job's
// pre-indexing or post-download script works on.
struct TransferAllowance {
  bool data = true;
  bool files = true;
  friend bool operator==(const TransferAllowance&, const TransferAllowance&) = default;
};

}  // namespace zuza
