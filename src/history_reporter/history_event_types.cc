#include "history_reporter/history_event_types.h"

#include <array>

#include "history_reporter/history_event.h"

namespace zuza {

namespace {

constexpr int32_t kError = HistoryEvent::kError;
constexpr int32_t kTrace = HistoryEvent::kTrace;
constexpr int32_t kFile = HistoryEvent::kFileEvent;
constexpr int32_t kLife = HistoryEvent::kLifeCycle;
// SE_FS_TOO_BIG_FILE.
constexpr int32_t kTooBigCode = 119;

// In type order from kFileAdded.
constexpr std::array<FileEventKind, 24> kFileEvents = {{
    {"Added", kFile, kLife, nullptr},
    {"Added", kFile, kLife, nullptr},
    {"Deleted", kFile, kLife, nullptr},
    {"Deleted", kFile, kLife, nullptr},
    {"Updated", kFile, kLife, nullptr},
    {"Renamed", kFile, kLife, "Renamed file \"%s\" to \"%s\""},
    {"Downloaded", kFile, kLife, nullptr},
    {"Conflict", kError, 0, "Conflict file created for \"%s\" (\"%s\")"},
    {"Modified", kError, 0, "File \"%s\" is modified"},
    {"Too big", kError, kTooBigCode, "Cannot download \"%s\": it exceeds size limitations of filesystem"},
    {"Invalidated", kError, 0, "File \"%s\" was changed on Read-Only agent, it won't be synced"},
    {"Bad hash", kError, 0, "Failed to verify %z of %z file \"%s\" pieces after downloading"},
    {"Locked", kError, 0, "File \"%s\" is locked"},
    {"Unlocked", kTrace, kLife, "File \"%s\" is unlocked"},
    {"No permission", kError, 0, "There is not enough permission to access the file \"%s\""},
    {"Permission granted", kTrace, kLife, "Got permission to access the file \"%s\""},
    {"No privileges (ACL)", kError, 0,
     "Zuza cannot set ACL to file \"%s\": not enough privileges or a new permission is incorrect"},
    {"Fixed no privileges (ACL)", kTrace, kLife, "Applied permissions to file \"%s\""},
    {"No access (ACL)", kError, 0, "Can't read ACL of file \"%s\""},
    {"Fixed no access (ACL)", kTrace, kLife, "ACL is read from file \"%s\""},
    {"Modification time issue", kError, 0, "Can't set modification time for file \"%s\""},
    {"Fixed modification time issue", kTrace, kLife, "Modification time is set for file \"%s\""},
    {"Bad name", kError, 0, "Can't download file \"%s\": filename contains unsupported characters"},
    {"Fixed bad name", kTrace, kLife, "Incorrect filename is fixed for file \"%s\""},
}};

}  // namespace

std::optional<FileEventKind> GetFileEventKind(HistoryEventType type) {
  const int32_t index = ToInt(type) - ToInt(HistoryEventType::kFileAdded);
  if (index < 0 || static_cast<size_t>(index) >= kFileEvents.size()) return std::nullopt;
  return kFileEvents[static_cast<size_t>(index)];
}

}  // namespace zuza
