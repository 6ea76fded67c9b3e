#include "codec/vavo_serializer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/serialized_entity.h"
#include "support/capture_log.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

using namespace std::string_literals;

std::string Serialized(const VavoSerializer& serializer) {
  ByteVector bytes;
  EXPECT_EQ(serializer.CopyTo(&bytes), 0);
  return std::string(bytes.begin(), bytes.end());
}

TEST(VavoSerializer, RecordWrittenItemByItem) {
  VavoSerializer out;
  out.AppendRaw("d").AppendString("abc").AppendInt(-5).AppendRaw("e");
  EXPECT_EQ(Serialized(out), "d3:abci-5ee");
}

TEST(VavoSerializer, Integers) {
  struct Case {
    void (*append)(VavoSerializer*);
    const char* text;
  };
  const Case cases[] = {
      {[](VavoSerializer* s) { s->AppendUInt(4294967295u); }, "i4294967295e"},
      {[](VavoSerializer* s) { s->AppendInt(-1); }, "i-1e"},
      {[](VavoSerializer* s) { s->AppendInt(INT32_MIN); }, "i-2147483648e"},
      {[](VavoSerializer* s) { s->AppendInt64(INT64_MIN); }, "i-9223372036854775808e"},
      {[](VavoSerializer* s) { s->AppendInt64(5000000000); }, "i5000000000e"},
      {[](VavoSerializer* s) { s->AppendUInt64(UINT64_MAX); }, "i-1e"},
      {[](VavoSerializer* s) { s->AppendUInt64(1ull << 63); }, "i-9223372036854775808e"},
      {[](VavoSerializer* s) { s->AppendUInt64(42); }, "i42e"},
  };
  for (const Case& c : cases) {
    VavoSerializer out;
    c.append(&out);
    EXPECT_EQ(Serialized(out), c.text);
  }
}

TEST(VavoSerializer, ByteStrings) {
  VavoSerializer out;
  out.AppendString("");
  out.AppendUtf8("h\xc3\xa9");
  out.AppendUtf8("ab\0cd"s);  // up to the first NUL
  out.AppendSized("x\0y", 3);
  std::string range = "\x01\x02\x00\x03"s;
  out.AppendBytes(TextData(range), TextData(range) + range.size());
  out.AppendBytes(TextData(range), TextData(range));
  EXPECT_EQ(Serialized(out),
            "0:3:h\xc3\xa9"
            "2:ab3:x\0y4:\x01\x02\x00\x03"
            "0:"s);

  CaptureLog log;
  out.AppendUtf8("\xff");
  EXPECT_TRUE(log.Contains("assert failed codec/vavo_serializer.cc:"));
  EXPECT_EQ(Serialized(out).substr(Serialized(out).size() - 3), "1:\xff");
}

TEST(VavoSerializer, Entities) {
  BencodedDict dict;
  dict.SetInt("z", 1);
  dict.AddList("a")->AppendString("s");
  VavoSerializer out;
  out.AppendRaw("d").AppendString("v").AppendEntity(dict);
  CaptureLog log;
  out.AppendString("none").AppendEntity(BencEntity()).AppendRaw("e");
  EXPECT_TRUE(log.Contains("assert failed codec/bencoding.cc:"));
  // The caller's key stays without a value: the record no longer parses.
  EXPECT_EQ(Serialized(out), "d1:vd1:al1:se1:zi1ee4:nonee");
  EXPECT_FALSE(VavoSerializer::VerifySaved(TextData(Serialized(out)), Serialized(out).size()));
}

TEST(VavoSerializer, FailedSerialisationMarksTheRecord) {
  VavoSerializer out;
  out.AppendRaw("d").AppendString("key").AppendSerialized(SerializedEntity(ByteVector("KEY", 3)));
  EXPECT_EQ(Serialized(out), "d3:key3:KEY");

  out.AppendString("cert").AppendSerialized(SerializedEntity::Failure(-7)).AppendRaw("e");
  ByteVector copy("old", 3);
  EXPECT_EQ(out.CopyTo(&copy), -7);
  EXPECT_EQ(copy, ByteVector("old", 3));
  // Nothing clears the error; a later one replaces it.
  out.AppendSerialized(SerializedEntity(ByteVector("x", 1)));
  EXPECT_EQ(out.CopyTo(&copy), -7);
  out.SetError(-3);
  EXPECT_EQ(out.CopyTo(&copy), -3);
}

TEST(VavoSerializer, GrowsPastTheFirstMegabyteKeepingEveryByte) {
  std::string piece(300000, '\0');
  for (size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>(i * 7 + i / 256);
  VavoSerializer out;
  out.AppendRaw("l");
  for (int i = 0; i < 8; ++i) out.AppendSized(piece.data(), static_cast<uint32_t>(piece.size()));
  out.AppendRaw("e");
  std::string written = Serialized(out);
  ASSERT_EQ(written.size(), 2 + 8 * (7 + piece.size()));
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(written.substr(1 + i * (7 + piece.size()), 7 + piece.size()), "300000:" + piece) << i;
}

// An append that would pass the 1 GiB limit writes nothing of itself (not even
// its length prefix) and marks the record incomplete.
TEST(VavoSerializer, AppendBeyondTheLimitMarksTheRecord) {
  VavoSerializer out;
  out.AppendRaw("d").AppendString("big");
  CaptureLog log;
  static const char kByte = 'x';
  // The bytes are never read: the room is refused first.
  out.AppendSized(&kByte, 0x80000000u);
  EXPECT_TRUE(log.Contains("assert failed codec/vavo_serializer.cc:"));
  ByteVector copy;
  EXPECT_EQ(out.CopyTo(&copy), VavoSerializer::kErrorNoRoom);
  EXPECT_TRUE(copy.empty());
}

TEST(VavoSerializer, VerifySavedWantsADictionaryFirst) {
  struct Case {
    std::string bytes;
    bool accepted;
  };
  const Case cases[] = {
      {"d1:ai1ee", true}, {"de", true}, {"d1:ai1eeXYZ", true}, {"le", false},
      {"d1:a", false},    {"", false},  {"i1e", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VavoSerializer::VerifySaved(TextData(c.bytes), c.bytes.size()), c.accepted) << c.bytes;
}

}  // namespace

}  // namespace zuza
