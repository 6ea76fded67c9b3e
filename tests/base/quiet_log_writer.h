#pragma once
// A log writer that drops every line, for the fuzz targets: their inputs
// are refused, reported and asserted on by design, and the lines would
// drown the fuzzer's own output. Install it with InstallLogWriter.

#include <cstddef>

#include "base/log.h"

namespace zuza {

class QuietLogWriter final : public LogWriter {
 public:
  void WriteLine(const char*, size_t) override {}
  bool IsStreamOpen() override { return false; }
};

}  // namespace zuza
