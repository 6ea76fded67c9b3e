// A scan's record in the saved state: which keys each status writes, in
// their fixed order, and how a saved record reads back.

#include "file_jobs/scan_record.h"

#include <gtest/gtest.h>

#include <string>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "file_jobs/scan_options.h"
#include "support/benc_values.h"

namespace zuza {

namespace {

ScanRecord Sample(int32_t status) {
  ScanRecord record;
  record.id = 7;
  record.root = "sub";
  record.user = true;
  record.status = status;
  record.start_time = 1700000000;
  record.start_monotonic = 1000;
  record.duration = 30;
  record.files = 3;
  record.folders = 2;
  record.streams = 1;
  record.size = 100;
  record.size_indexed = 50;
  return record;
}

std::string Saved(const ScanRecord& record, int64_t now) {
  VavoSerializer out;
  record.Save(out, now);
  ByteVector bytes;
  out.CopyTo(&bytes);
  return std::string(bytes.begin(), bytes.end());
}

TEST(ScanRecord, EachStatusWritesItsKeysInTheirFixedOrder) {
  const std::string head = "d2:idi7e4:root3:sub4:useri1e6:statusi";
  const std::string start = "e8:periodici0e10:start_timei1700000000e";
  const std::string counts = "5:filesi3e7:foldersi2e7:streamsi1e4:sizei100e12:size_indexedi50e";
  struct Case {
    int32_t status;
    std::string expected;
  };
  const Case cases[] = {
      // Running (and 4 alike): the time run until now.
      {1, head + "1" + start + "8:durationi45e" + counts + "e"},
      {4, head + "4" + start + "8:durationi45e" + counts + "e"},
      {2, head + "2" + start + "8:durationi30e" + counts + "e"},
      // No outcome: nothing after the start.
      {3, head + "3" + start + "e"},
      {0, head + "0" + start + "e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(Saved(Sample(c.status), 1045), c.expected);
  }
}

TEST(ScanRecord, ASavedRecordReadsBackWithARunningScanInterrupted) {
  for (int32_t status : {1, 2, 3}) {
    SCOPED_TRACE(status);
    const ScanRecord loaded = ScanRecord::Load(DecodeDict(Saved(Sample(status), 1045)));
    EXPECT_EQ(loaded.id, 7);
    EXPECT_EQ(loaded.root, "sub");
    EXPECT_TRUE(loaded.user);
    EXPECT_FALSE(loaded.periodic);
    EXPECT_EQ(loaded.start_time, 1700000000);
    EXPECT_EQ(loaded.status, status == 1 ? 3 : status);
    // The monotonic start is never saved.
    EXPECT_EQ(loaded.start_monotonic, 0);
    EXPECT_FALSE(loaded.priority.has_value());
    EXPECT_EQ(loaded.duration, status == 1 ? 45 : status == 2 ? 30 : 0);
    EXPECT_EQ(loaded.size_indexed, status == 3 ? 0u : 50u);
    EXPECT_EQ(loaded.GetEnd(), loaded.duration);
  }
  const ScanRecord empty = ScanRecord::Load(BencodedDict());
  EXPECT_EQ(empty.id, 0);
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.root, "");
  EXPECT_EQ(empty.files, 0u);
}

TEST(ScanRecord, ARecordCopiesItsScanAsItStands) {
  SharedScanState state;
  state.id = 9;
  state.root = "a/b";
  state.periodic = true;
  state.start_monotonic = 500;
  state.priority = 3;
  state.status = SharedScanState::kAbandoned;
  state.bytes = 10;
  state.hashed_bytes = 4;
  const ScanRecord record = ScanRecord::FromState(state);
  EXPECT_EQ(record.id, 9);
  EXPECT_EQ(record.root, "a/b");
  EXPECT_TRUE(record.periodic);
  EXPECT_EQ(record.status, 3);
  EXPECT_EQ(record.start_monotonic, 500);
  EXPECT_EQ(record.priority, 3);
  EXPECT_EQ(record.size, 10u);
  EXPECT_EQ(record.size_indexed, 4u);
}

}  // namespace

}  // namespace zuza
