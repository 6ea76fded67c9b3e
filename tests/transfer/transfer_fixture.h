#pragma once
// What the tests of a folder transfer's own operations share: the core lock
// held (errors take effect at once), a fake clock, a transfer host, the
// transfer log mask, captured log lines, and a creator whose settings hold
// every registered setting.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "base/bytevector.h"
#include "codec/vavo_serializer.h"
#include "core/core_lock.h"
#include "core/run_context.h"
#include "platform/clock_cache.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "support/text_bytes.h"
#include "transfer/base_transfer.h"
#include "transfer/fake_transfer_host.h"

namespace zuza {

class TransferTest : public ::testing::Test {
 protected:
  TransferTest() {
    RegisterSettings(global_settings_.get());
    creator_.set_settings(global_settings_);
    RefreshClockCache();
  }

  // Captured lines holding the text.
  size_t LinesWith(const std::string& text) const {
    size_t count = 0;
    for (const std::string& line : log_.Lines()) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }

  // The transfer's saved record, as text.
  static std::string Saved(const BaseTransfer& transfer) {
    VavoSerializer out;
    EXPECT_TRUE(transfer.Serialize(out));
    ByteVector bytes;
    EXPECT_EQ(out.CopyTo(&bytes), 0);
    return AsText(bytes);
  }

  CoreLock lock_;
  FakeClock clock_;
  FakeTransferHost host_;
  ScopedLogMask mask_{0x8000};
  CaptureLog log_;
  std::shared_ptr<TransferSettings> global_settings_ = std::make_shared<TransferSettings>(nullptr);
  RunContext creator_{SettingsView(g_main_settings)};
};

}  // namespace zuza
