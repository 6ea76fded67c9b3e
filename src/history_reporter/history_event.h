#pragma once
// HistoryEvent: one entry of the management agent's activity history (the
// daemon started, a folder was added, a job script printed a line). Built by
// whoever reports it, stamped with its time and tick by
// HistoryReporter::Report, and never changed after that: every holder of the
// shared reference sees the same values, so handlers may pass it to other
// threads without a copy. A file's event keeps the file's values as taken
// and writes them into its data on the first read (from any thread): most
// file events wait unread in a transfer log that has no path yet and are
// dropped from it, and those never need their dictionary.
//
// HistoryEventHandler: what receives reported events. Called by the
// reporter on the reporting thread with the reporter's lock held: it returns
// quickly and neither registers nor removes handlers.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "codec/benc_dict.h"
#include "history_reporter/history_event_types.h"
#include "platform/timestamp.h"

namespace zuza {

// The values of a file that its event's data holds: "path", "name", "size",
// "state", "hash" (upper-case hex, when there is one) and "by_peer" (the
// peer's id in Base32, when a peer made the change).
struct HistoryFileValues {
  static constexpr size_t kMaxHashSize = 32;
  static constexpr size_t kPeerIdSize = 20;

  std::string path;
  std::string name;
  int64_t size = 0;
  // A static text: the state word of the event's kind.
  std::string_view state;
  std::array<uint8_t, kMaxHashSize> hash{};
  size_t hash_size = 0;
  std::optional<std::array<uint8_t, kPeerIdSize>> by_peer;
};

struct HistoryEvent {
  // Levels.
  static constexpr int32_t kError = 1;
  static constexpr int32_t kWarning = 2;
  static constexpr int32_t kInformation = 3;
  static constexpr int32_t kTrace = 4;
  static constexpr int32_t kFileEvent = 5;
  // Category bits carried in code by the levels above kWarning.
  static constexpr int32_t kLifeCycle = 1;
  static constexpr int32_t kNetwork = 2;
  static constexpr int32_t kTransferActivity = 4;
  // The type of one line of a job script's output.
  static constexpr int32_t kScriptOutput = ToInt(HistoryEventType::kScriptOutput);

  // time in whole seconds. A type of 0 is a programming error: logged as an
  // assertion, the event is still built.
  HistoryEvent(int32_t type, int64_t time, int32_t level, int32_t code, std::string text, std::string source,
               BencodedDict data, std::string meta);
  // A file's event: file's values join data at the first read (a key that
  // data holds already keeps its value).
  HistoryEvent(int32_t type, int64_t time, int32_t level, int32_t code, std::string text, std::string source,
               BencodedDict data, std::string meta, HistoryFileValues file);
  HistoryEvent(const HistoryEvent&) = delete;
  HistoryEvent& operator=(const HistoryEvent&) = delete;

  const BencodedDict& Data() const;

  int32_t type;
  Timestamp time;
  int32_t tick = 0;
  int32_t level;
  int32_t code;
  std::string text;
  std::string source;
  std::string meta;

 private:
  mutable std::once_flag data_built_;
  mutable BencodedDict data_;
  mutable std::optional<HistoryFileValues> file_;
};

class HistoryEventHandler {
 public:
  // folder_id: the console's id of the folder the event concerns, 0 for
  // device-wide events.
  virtual void OnHistoryEvent(const std::shared_ptr<const HistoryEvent>& event, uint64_t folder_id) = 0;

 protected:
  // Handlers are owned and destroyed as their concrete classes.
  ~HistoryEventHandler() = default;
};

}  // namespace zuza
