#include "history_reporter/history_event.h"

#include <utility>

#include "base/bytevector.h"
#include "base/log.h"
#include "codec/base64.h"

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
      data_(std::move(data_in)) {
  LOG_ASSERT(type != 0);
}

HistoryEvent::HistoryEvent(int32_t type_in, int64_t time_in, int32_t level_in, int32_t code_in,
                           std::string text_in, std::string source_in, BencodedDict data_in,
                           std::string meta_in, HistoryFileValues file)
    : HistoryEvent(type_in, time_in, level_in, code_in, std::move(text_in), std::move(source_in),
                   std::move(data_in), std::move(meta_in)) {
  file_ = std::move(file);
}

const BencodedDict& HistoryEvent::Data() const {
  std::call_once(data_built_, [this] {
    if (!file_) return;
    const HistoryFileValues& file = *file_;
    if (file.by_peer) data_.SetText("by_peer", Base32Encode(*file.by_peer));
    data_.SetText("path", file.path);
    data_.SetText("name", file.name);
    data_.SetInt64("size", file.size);
    data_.SetText("state", std::string(file.state));
    if (file.hash_size != 0) data_.SetText("hash", ByteVector(file.hash.data(), file.hash_size).ToString());
    file_.reset();
  });
  return data_;
}

}  // namespace zuza
