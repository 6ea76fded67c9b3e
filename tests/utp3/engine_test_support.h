#pragma once
// What the engine's tests share: bytes written as hexadecimal text, and the
// lines the engine writes to its log sink.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "base/number_text.h"
#include "utp3/log_sink.h"

namespace zuza {

namespace Utp3 {

// Bytes from hexadecimal text; spaces only separate fields for the reader.
inline ByteVector HexBytes(std::string_view spaced_hex) {
  std::string hex;
  for (char c : spaced_hex) {
    if (c != ' ') hex += c;
  }
  ByteVector bytes;
  HexDecodeAppend(hex, &bytes);
  return bytes;
}

// Collects what reaches the engine's log sink while it lives.
class SinkLines {
 public:
  SinkLines() : previous_(SetLogSink([this](std::string_view text) { lines_.emplace_back(text); })) {}
  ~SinkLines() { SetLogSink(std::move(previous_)); }
  SinkLines(const SinkLines&) = delete;
  SinkLines& operator=(const SinkLines&) = delete;
  std::vector<std::string> Take() { return std::exchange(lines_, {}); }

 private:
  std::vector<std::string> lines_;
  LogSink previous_;
};

}  // namespace Utp3

}  // namespace zuza
