#pragma once
// The catalogue of history event types: the number each kind of event
// carries as HistoryEvent::type, and for the events about one file of a
// folder the state word, level, code and text that go with the type.
// Plain data, any thread.

#include <cstdint>
#include <optional>

namespace zuza {

enum class HistoryEventType : int32_t {
  // Device-wide.
  kStartup = 1,
  kShutdown = 2,
  kApplyPolicy = 3,
  kApplyNetworkSettings = 4,
  kDeviceNameChanged = 5,
  kGlobalError = 6,
  kRelocateFolderFailed = 7,
  kAddFolderFailed = 8,
  kCreateTransferFailed = 9,
  // Of one folder.
  kTrackerConnectionFailed = 10,
  // Device-wide: the listening port is taken.
  kPortBusy = 11,
  kFolderAdded = 12,
  kFolderPaused = 13,
  kFolderResumed = 14,
  kFolderRemoved = 15,
  kFolderCompleted = 16,
  kFolderError = 17,
  kScriptStarted = 18,
  kScriptFinished = 19,
  kIndexingStarted = 20,
  kIndexingFinished = 21,
  kDataTransferStarted = 22,
  kDataTransferFinished = 23,
  kChangesOverwritten = 24,
  kTrackerPeers = 25,
  kTrackerNoPeers = 26,
  kPeerConnected = 27,
  kPeerDisconnected = 28,
  kPeerSyncError = 29,
  kPeerTimeDifference = 30,
  kScriptOutput = 31,
  // Of one file of a folder (GetFileEventKind).
  kFileAdded = 32,
  kFileAddedByPeer = 33,
  kFileDeleted = 34,
  kFileDeletedByPeer = 35,
  kFileUpdated = 36,
  kFileRenamed = 37,
  kFileDownloaded = 38,
  kFileConflict = 39,
  kFileModified = 40,
  kFileTooBig = 41,
  kFileInvalidated = 42,
  kFileBadHash = 43,
  kFileLocked = 44,
  kFileUnlocked = 45,
  kFileNoPermission = 46,
  kFilePermissionGranted = 47,
  kFileAclNotWritable = 48,
  kFileAclWritable = 49,
  kFileAclNotReadable = 50,
  kFileAclReadable = 51,
  kFileTimeNotSettable = 52,
  kFileTimeSet = 53,
  kFileBadName = 54,
  kFileBadNameFixed = 55,
  // Device-wide errors of the global error registry with a type of their own.
  kNoNetwork = 56,
  kNoManagementServer = 57,
  kManagementServerFingerprint = 58,
  kNotEnoughMemory = 59,
};

constexpr int32_t ToInt(HistoryEventType type) { return static_cast<int32_t>(type); }

// What goes with a file event's type.
struct FileEventKind {
  // Written as the event's "state".
  const char* state;
  int32_t level;
  int32_t code;
  // A printf format, or null for the default text (the state word, " file ",
  // and the entry's name in double quotes).
  const char* text;
};

// The kind of a type from kFileAdded to kFileBadNameFixed; none for any
// other type.
std::optional<FileEventKind> GetFileEventKind(HistoryEventType type);

}  // namespace zuza
