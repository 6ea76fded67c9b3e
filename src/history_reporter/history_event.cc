#include "history_reporter/history_event.h"

#include <utility>

#include "base/log.h"

namespace zuza {

HistoryEvent::HistoryEvent(int32_t type_in, int64_t time_in, int32_t level_in, int32_t code_in,
                           std::string text_in, std::string source_in, BencodedDict data_in,
                           std::string meta_in)
    : type(type_in),
      time{time_in, 0},
      level(level_in),
      code(code_in),
      text(std::move(text_in)),
      source(std::move(source_in)),
      meta(std::move(meta_in)),
      data(std::move(data_in)) {
  LOG_ASSERT(type != 0);
}

}  // namespace zuza
