#pragma once
// HistoryEvent: one entry of the management agent's activity history (the
// daemon started, a folder was added, a job script printed a line). Built by
// whoever reports it, stamped with its time and tick by
// HistoryReporter::Report, and never changed after that: every holder of the
// shared reference sees the same values, so handlers may pass it to other
// threads without a copy.
//
// HistoryEventHandler: what receives reported events. Called by the
// reporter on the reporting thread with the reporter's lock held: it returns
// quickly and neither registers nor removes handlers.

#include <cstdint>
#include <memory>
#include <string>

#include "codec/benc_dict.h"
#include "history_reporter/history_event_types.h"
#include "platform/timestamp.h"

namespace zuza {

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

  int32_t type;
  Timestamp time;
  int32_t tick = 0;
  int32_t level;
  int32_t code;
  std::string text;
  std::string source;
  std::string meta;
  BencodedDict data;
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
