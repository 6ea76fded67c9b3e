#include "database/ident_tagged_record.h"

#include <gtest/gtest.h>

#include <string>

#include "support/text_bytes.h"

namespace zuza {

namespace {

const std::string kMagic("\x3F\xBE\x93\x68\x55\xBB\xAE\xFF", 8);

TEST(IdentTaggedRecordTest, EncodesMagicLittleEndianLengthIdentPayload) {
  const ByteVector record = EncodeIdentTaggedRecord(FromText("sig"), FromText("meta"));
  EXPECT_EQ(AsText(record), kMagic + std::string("\x03\x00\x00\x00", 4) + "sig" + "meta");

  const std::string ident(0x0102, 'i');
  const ByteVector long_ident = EncodeIdentTaggedRecord(FromText(ident), FromText("p"));
  EXPECT_EQ(AsText(long_ident), kMagic + std::string("\x02\x01\x00\x00", 4) + ident + "p");

  // An empty ident still has its length field.
  EXPECT_EQ(AsText(EncodeIdentTaggedRecord({}, FromText("p"))), kMagic + std::string(4, '\0') + "p");
}

TEST(IdentTaggedRecordTest, DecodesTaggedValuesAndReadsAnythingElseAsUntagged) {
  const struct {
    const char* name;
    std::string value;
    IdentTaggedForm form;
    std::string ident;  // of a tagged value
    uint32_t declared;  // n as stored, when the magic is there
  } cases[] = {
      {"tagged", kMagic + std::string("\x03\x00\x00\x00", 4) + "sigPAYLOAD", IdentTaggedForm::kTagged, "sig",
       3},
      {"tagged, empty ident", kMagic + std::string(4, '\0') + "x", IdentTaggedForm::kTagged, "", 0},
      {"empty", "", IdentTaggedForm::kUntagged, "", 0},
      {"twelve bytes", kMagic + std::string(4, '\0'), IdentTaggedForm::kUntagged, "", 0},
      {"another magic",
       std::string("\x3F\xBE\x93\x68\x55\xBB\xAE\xFE", 8) + std::string("\x01\x00\x00\x00", 4) + "sp",
       IdentTaggedForm::kUntagged, "", 0},
      {"ident takes every byte", kMagic + std::string("\x02\x00\x00\x00", 4) + "ab",
       IdentTaggedForm::kNoRoomForPayload, "", 2},
      {"ident longer than the value", kMagic + std::string("\x10\x00\x00\x00", 4) + "abc",
       IdentTaggedForm::kNoRoomForPayload, "", 16},
      // n + 12 wraps below the value's size in 32 bits: the ident would run
      // far past the value.
      {"ident size 2^32 - 1", kMagic + std::string("\xFF\xFF\xFF\xFF", 4) + "abcd",
       IdentTaggedForm::kNoRoomForPayload, "", 0xFFFFFFFF},
      {"ident size 2^32 - 12", kMagic + std::string("\xF4\xFF\xFF\xFF", 4) + "abcd",
       IdentTaggedForm::kNoRoomForPayload, "", 0xFFFFFFF4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteVector value = FromText(c.value);
    const IdentTaggedRecord record = DecodeIdentTaggedRecord(value);
    EXPECT_EQ(record.form, c.form);
    EXPECT_EQ(record.declared_ident_size, c.declared);
    if (c.form == IdentTaggedForm::kTagged) {
      EXPECT_EQ(AsText(record.ident), c.ident);
      EXPECT_EQ(AsText(record.payload), c.value.substr(12 + c.ident.size()));
    } else {
      EXPECT_TRUE(record.ident.empty());
      EXPECT_EQ(AsText(record.payload), c.value);
      EXPECT_EQ(record.payload.data(), value.data());
    }
  }
}

TEST(IdentTaggedRecordTest, OnlyTheSameIdentOrAnUntaggedValueMatches) {
  const ByteVector tagged = EncodeIdentTaggedRecord(FromText("ident A"), FromText("payload"));
  const ByteVector untagged = FromText("plain metadata");
  const struct {
    const ByteVector* value;
    const char* wanted;
    bool matches;
  } cases[] = {
      {&tagged, "ident A", true},   {&tagged, "ident B", false}, {&tagged, "ident", false},
      {&tagged, "ident A2", false}, {&tagged, "", false},        {&untagged, "ident A", true},
      {&untagged, "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecodeIdentTaggedRecord(*c.value).Matches(FromText(c.wanted)), c.matches)
        << AsText(*c.value) << " / " << c.wanted;
  }
}

}  // namespace

}  // namespace zuza
