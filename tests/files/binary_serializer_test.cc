#include "files/binary_serializer.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "support/capture_log.h"
#include "support/scoped_log_mask.h"

namespace zuza {

namespace {

const ByteVector kHeader{0x31, 0x53, 0x46, 0x45, 0x00};

ByteVector Concat(const ByteVector& a, const ByteVector& b) {
  ByteVector both = a;
  both.Append(b.data(), b.size());
  return both;
}

struct Item {
  uint8_t tag;
  BinaryItemType type;
  uint64_t value;     // integers
  std::string bytes;  // blobs
  friend bool operator==(const Item&, const Item&) = default;
};

// Every item up to the first false of ParseNext.
std::vector<Item> ReadAll(const ByteVector& record) {
  BinarySerializer reader;
  std::vector<Item> items;
  if (!reader.OpenRead(record)) return items;
  uint8_t tag;
  while (reader.ParseNext(&tag)) {
    Item item{tag, reader.GetType(), 0, ""};
    switch (reader.GetType()) {
      case BinaryItemType::kBlob:
        item.bytes = reader.GetString();
        break;
      case BinaryItemType::kU8:
        item.value = reader.GetU8();
        break;
      case BinaryItemType::kU16:
        item.value = reader.GetU16();
        break;
      case BinaryItemType::kU32:
        item.value = reader.GetU32();
        break;
      case BinaryItemType::kU64:
        item.value = reader.GetU64();
        break;
      case BinaryItemType::kNone:
        ADD_FAILURE() << "an item without a type";
    }
    items.push_back(item);
  }
  return items;
}

TEST(BinarySerializer, StartWriteLeavesExactlyTheHeader) {
  ByteVector out(100, 0xAA);
  BinarySerializer writer;
  writer.StartWrite(&out);
  EXPECT_EQ(out, kHeader);
}

TEST(BinarySerializer, WritesItemsAsStored) {
  const struct {
    const char* what;
    std::function<void(BinarySerializer&)> write;
    ByteVector bytes;
  } cases[] = {
      {"u8", [](BinarySerializer& w) { w.WriteU8(1, 0xFE); }, {0x02, 0x01, 0xFE}},
      {"u16", [](BinarySerializer& w) { w.WriteU16(7, 0x0102); }, {0x03, 0x07, 0x02, 0x01}},
      {"u32", [](BinarySerializer& w) { w.WriteU32(255, 0x01020304); }, {0x04, 0xFF, 0x04, 0x03, 0x02, 0x01}},
      {"u64", [](BinarySerializer& w) { w.WriteU64(3, 1); }, {0x05, 0x03, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"negative u64",
       [](BinarySerializer& w) { w.WriteU64(0, static_cast<uint64_t>(int64_t{-2})); },
       {0x05, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"string",
       [](BinarySerializer& w) { w.WriteString(9, "ab"); },
       {0x01, 0x09, 0x02, 0, 0, 0, 0x61, 0x62}},
      {"empty string", [](BinarySerializer& w) { w.WriteString(9, ""); }, {0x01, 0x09, 0, 0, 0, 0}},
      {"text with a zero byte",
       [](BinarySerializer& w) { w.WriteString(2, std::string("a\0b", 3)); },
       {0x01, 0x02, 0x03, 0, 0, 0, 'a', 0, 'b'}},
      {"blob",
       [](BinarySerializer& w) {
         w.WriteBlob(4, ByteVector{0xDE, 0xAD});
       },
       {0x01, 0x04, 2, 0, 0, 0, 0xDE, 0xAD}},
      {"raw item",
       [](BinarySerializer& w) {
         w.WriteItem(BinaryItemType::kU16, 6, ByteVector{0x34, 0x12});
       },
       {0x03, 0x06, 0x34, 0x12}},
  };
  for (const auto& c : cases) {
    ByteVector out;
    BinarySerializer writer;
    writer.StartWrite(&out);
    c.write(writer);
    EXPECT_EQ(out, Concat(kHeader, c.bytes)) << c.what;
  }
}

TEST(BinarySerializer, ReadsBackEveryItemInStoredOrder) {
  ByteVector nested;
  BinarySerializer inner;
  inner.StartWrite(&nested);
  inner.WriteString(1, "inner");

  ByteVector record;
  BinarySerializer writer;
  writer.StartWrite(&record);
  writer.WriteU8(2, 0xFF);
  writer.WriteU16(3, 0xFFFF);
  writer.WriteU32(4, 0xFFFFFFFF);
  writer.WriteU64(5, UINT64_MAX);
  writer.WriteString(9, "");
  writer.WriteString(9, "again");
  writer.WriteBlob(32, nested);
  writer.WriteU8(0, 0);

  const std::vector<Item> expected = {
      {2, BinaryItemType::kU8, 0xFF, ""},
      {3, BinaryItemType::kU16, 0xFFFF, ""},
      {4, BinaryItemType::kU32, 0xFFFFFFFF, ""},
      {5, BinaryItemType::kU64, UINT64_MAX, ""},
      {9, BinaryItemType::kBlob, 0, ""},
      {9, BinaryItemType::kBlob, 0, "again"},
      {32, BinaryItemType::kBlob, 0, std::string(nested.begin(), nested.end())},
      {0, BinaryItemType::kU8, 0, ""},
  };
  EXPECT_EQ(ReadAll(record), expected);
  EXPECT_EQ(ReadAll(nested), (std::vector<Item>{{1, BinaryItemType::kBlob, 0, "inner"}}));
}

TEST(BinarySerializer, BlobAccessorsCopyOrViewThePayload) {
  ByteVector record = Concat(kHeader, {0x01, 0x07, 3, 0, 0, 0, 'x', 'y', 'z', 0x01, 0x08, 0, 0, 0, 0});
  BinarySerializer reader;
  ASSERT_TRUE(reader.OpenRead(record));
  uint8_t tag;
  ASSERT_TRUE(reader.ParseNext(&tag));
  EXPECT_EQ(reader.GetBytes(), (ByteVector{'x', 'y', 'z'}));
  EXPECT_EQ(reader.GetBlob().data(), record.data() + 11);
  std::array<uint8_t, 3> fixed{};
  EXPECT_TRUE(reader.GetFixed(fixed));
  EXPECT_EQ(fixed, (std::array<uint8_t, 3>{'x', 'y', 'z'}));
  ASSERT_TRUE(reader.ParseNext(&tag));
  EXPECT_EQ(tag, 8);
  EXPECT_TRUE(reader.GetBytes().empty());
  EXPECT_TRUE(reader.GetString().empty());
  EXPECT_FALSE(reader.ParseNext(&tag));
}

TEST(BinarySerializer, OpenReadRefusesWhatIsNoRecord) {
  const struct {
    const char* what;
    ByteVector bytes;
    bool opens;
  } cases[] = {
      {"nothing", {}, false},
      {"part of the magic", {0x31, 0x53, 0x46}, false},
      {"the header alone", kHeader, false},
      {"another magic", {0x31, 0x53, 0x46, 0x46, 0x00, 0x02}, false},
      {"version 1", {0x31, 0x53, 0x46, 0x45, 0x01, 0x02}, false},
      {"the header and one byte", Concat(kHeader, {0x02}), true},
  };
  for (const auto& c : cases) {
    BinarySerializer reader;
    EXPECT_EQ(reader.OpenRead(c.bytes), c.opens) << c.what;
  }
}

TEST(BinarySerializer, ARecordThatBreaksOffEndsAfterTheWholeItems) {
  ScopedLogMask mask(2);
  const ByteVector whole_item{0x02, 0x01, 0x2A};
  const struct {
    const char* what;
    ByteVector tail;
    const char* logged;  // null: nothing
  } cases[] = {
      {"a lone type byte", {0x03}, nullptr},
      {"inside a blob's length",
       {0x01, 0x05, 0x02, 0x00},
       "BinarySerializer::ParseNext() unable to read chunk size"},
      {"inside a blob",
       {0x01, 0x05, 0x04, 0, 0, 0, 'a', 'b'},
       "BinarySerializer::ParseNext() unable to read int value"},
      {"a blob longer than any record",
       {0x01, 0x05, 0xFF, 0xFF, 0xFF, 0xFF, 'a'},
       "BinarySerializer::ParseNext() unable to read int value"},
      {"inside an integer", {0x05, 0x05, 1, 2, 3}, "BinarySerializer::ParseNext() unable to read int value"},
      {"type and tag of an integer", {0x04, 0x05}, "BinarySerializer::ParseNext() unable to read int value"},
  };
  for (const auto& c : cases) {
    CaptureLog log;
    std::vector<Item> items = ReadAll(Concat(Concat(kHeader, whole_item), c.tail));
    EXPECT_EQ(items, (std::vector<Item>{{1, BinaryItemType::kU8, 42, ""}})) << c.what;
    if (c.logged) {
      EXPECT_TRUE(log.Contains(c.logged)) << c.what;
    } else {
      EXPECT_TRUE(log.Lines().empty()) << c.what;
    }
  }
}

TEST(BinarySerializer, AnUnknownItemTypeEndsTheRecord) {
  CaptureLog log;
  std::vector<Item> items = ReadAll(Concat(kHeader, {0x02, 0x01, 0x2A, 0x06, 0x01, 0x00, 0x02, 0x02, 0x01}));
  EXPECT_EQ(items, (std::vector<Item>{{1, BinaryItemType::kU8, 42, ""}}));
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST(BinarySerializer, AccessorsOfAnotherTypeGiveNeutralValues) {
  ByteVector record = Concat(kHeader, {0x01, 0x01, 2, 0, 0, 0, 'a', 'b', 0x03, 0x02, 0x34, 0x12});
  BinarySerializer reader;
  ASSERT_TRUE(reader.OpenRead(record));
  uint8_t tag;
  ASSERT_TRUE(reader.ParseNext(&tag));
  {
    CaptureLog log;
    EXPECT_EQ(reader.GetU8(), 0);
    EXPECT_EQ(reader.GetU64(), 0u);
    std::array<uint8_t, 3> wrong_size{9, 9, 9};
    EXPECT_FALSE(reader.GetFixed(wrong_size));
    EXPECT_EQ(wrong_size, (std::array<uint8_t, 3>{9, 9, 9}));
    EXPECT_EQ(log.Lines().size(), 3u);
  }
  ASSERT_TRUE(reader.ParseNext(&tag));
  {
    CaptureLog log;
    EXPECT_EQ(reader.GetU16(), 0x1234);
    EXPECT_EQ(reader.GetU32(), 0u);
    EXPECT_TRUE(reader.GetString().empty());
    EXPECT_TRUE(reader.GetBlob().empty());
    std::array<uint8_t, 2> two{};
    EXPECT_FALSE(reader.GetFixed(two));
    EXPECT_EQ(log.Lines().size(), 4u);
  }
}

TEST(BinarySerializer, MisuseIsReportedAndChangesNothing) {
  CaptureLog log;
  BinarySerializer idle;
  idle.WriteU8(1, 1);
  uint8_t tag = 7;
  EXPECT_FALSE(idle.ParseNext(&tag));
  EXPECT_EQ(log.Lines().size(), 2u);

  // A refused record leaves the reader on the one it had.
  ByteVector record = Concat(kHeader, {0x02, 0x01, 0x2A});
  BinarySerializer reader;
  ASSERT_TRUE(reader.OpenRead(record));
  EXPECT_FALSE(reader.OpenRead(kHeader));
  ASSERT_TRUE(reader.ParseNext(&tag));
  EXPECT_EQ(reader.GetU8(), 42);
}

}  // namespace

}  // namespace zuza
