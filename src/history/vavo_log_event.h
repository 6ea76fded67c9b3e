#pragma once
// VavoLogEvent: one entry of the event history (history/vavo_log_controller.h),
// a finished user-facing text with its kind, time and, when it concerns
// them, the folder and the peer. The folder and peer references are
// immutable and shared between the events that name them.
//
// Events are plain values; the controller that holds them guards them with
// its mutex, and also the id counter below.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "identity/peer_id.h"

namespace zuza {

class BencodedDict;

struct VavoLogFolderRef {
  uint64_t folder_id = 0;
  std::string name;  // the folder's display name
};

struct VavoLogPeerRef {
  PeerID id;
  std::string name;
};

enum HistoryStatus : int32_t {
  HIST_STATUS_INFO = 0,
  HIST_STATUS_WARNING = 1,
  HIST_STATUS_ERROR = 2,
  HIST_STATUS_FILE = 3,
  // Known to the web UI; never recorded here.
  HIST_STATUS_CONFLICT = 4,
};

struct VavoLogEvent {
  std::string msg;
  uint64_t id = 0;
  int32_t type = HIST_STATUS_INFO;
  int64_t timestamp = 0;  // seconds since the epoch
  std::shared_ptr<const VavoLogFolderRef> folder;
  std::shared_ptr<const VavoLogPeerRef> peer;

  // The event's keys: "folder" (when set: "id" as decimal text, "name"),
  // "id", "msg", "peer" (when set: "id" as the 20 bytes, or their Base32
  // text with peer_id_as_text, and "name"), "timestamp", "type".
  void ToDict(BencodedDict& dict, bool peer_id_as_text) const;
  // The event a stored dictionary describes. Missing or mistyped values read
  // as empty or 0 (id 0: none was stored); a "folder" or "peer" value that is
  // not a dictionary, and a peer id that is not 20 bytes, leave that
  // reference out. The folder id is read as an integer or as decimal text.
  static VavoLogEvent FromDict(const BencodedDict& dict);
};

// The process-wide id counter: the next id to give. Callers hold the
// history's mutex.
uint64_t TakeNextHistoryEventId();
// The id a loaded event keeps: 0 takes a fresh one; an id at or above the
// counter (compared as signed numbers) moves the counter past it.
uint64_t ClaimHistoryEventId(uint64_t stored_id);
void ResetHistoryEventIds();

}  // namespace zuza
