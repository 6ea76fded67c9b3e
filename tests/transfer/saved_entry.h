#pragma once
// Folder errors and warnings through their saved form, and a clock for the
// times they are stamped with.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "platform/clock_cache.h"
#include "support/fake_clock.h"
#include "transfer/transfer_error_factory.h"
#include "transfer_errors/transfer_error.h"

namespace zuza {

// The saved dictionary of the entry, as the folder state writes it.
inline std::string SavedBytes(const BaseTransferError& entry) {
  VavoSerializer out;
  out.AppendRaw("d");
  entry.Serialize(out);
  out.AppendRaw("e");
  ByteVector bytes;
  EXPECT_EQ(out.CopyTo(&bytes), 0);
  return std::string(bytes.begin(), bytes.end());
}

inline BencodedDict ParseDict(const std::string& bytes) {
  BencEntity value;
  EXPECT_TRUE(ParseBencodedWhole(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &value))
      << bytes;
  return value.AsDict() ? *value.AsDict() : BencodedDict();
}

// The entry the factory rebuilds from the entry's saved form.
inline std::shared_ptr<BaseTransferError> Restore(const BaseTransferError& entry) {
  return CreateTransferError(ParseDict(SavedBytes(entry)));
}

// The fake clock, with the clock cache filled from it.
class WarningClockTest : public ::testing::Test {
 protected:
  WarningClockTest() { RefreshClockCache(); }

  void Tick(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    RefreshClockCache();
  }
  static int64_t Now() { return CachedWallClockSeconds.load(); }

  FakeClock clock_;
};

}  // namespace zuza
