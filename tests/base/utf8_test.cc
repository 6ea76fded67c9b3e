#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zuza {

namespace {

TEST(IsValidUtf8, ValidityTable) {
  struct Case {
    const char* bytes;
    bool valid;
    const char* what;
  } cases[] = {
      {"\xC3\xA9", true, "U+00E9"},
      {"\xC0\x80", true, "overlong NUL"},
      {"\xED\xA0\x80", false, "U+D800 surrogate"},
      {"\xF4\x8F\xBF\xBF", false, "U+10FFFF"},
      {"\xF0\x9D\xA0\x80", false, "U+1D800, a surrogate image above the first plane"},
      {"a\xC3", false, "lone lead byte at the end"},
      {"\xC3\x41", false, "lead byte before ASCII"},
      {"", true, "empty"},
      {"plain ascii", true, "ASCII"},
      {"\xE4\xB8\xAD\xE6\x96\x87", true, "two 3-byte characters"},
      {"\xF0\x9F\x98\x80", true, "U+1F600"},
      {"\xF4\x8F\xBF\xBE", true, "U+10FFFE, the largest accepted"},
      {"\xED\x9F\xBF", true, "U+D7FF"},
      {"\xEE\x80\x80", true, "U+E000"},
      {"\xED\xBF\xBF", false, "U+DFFF"},
      {"\xF8\x80\x80\x80\x80", true, "5-byte form of a small code point"},
      {"\xFC\x80\x80\x80\x80\x80", true, "6-byte form of a small code point"},
      {"\xF8\x88\x80\x80\x80", false, "5-byte form above U+10FFFE"},
      {"\x80", false, "continuation byte first"},
      {"\xFE", false, "0xFE"},
      {"\xFF", false, "0xFF"},
      {"\xE2\x82", false, "3-byte sequence cut by the NUL"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.what;
    EXPECT_EQ(IsValidUtf8(std::string_view(c.bytes)), c.valid) << c.what;
  }
  EXPECT_FALSE(IsValidUtf8(nullptr));
}

// A view ends where its size says: a zero byte inside is a character, and a
// sequence its end cuts is refused though the memory goes on.
TEST(IsValidUtf8, AViewEndsAtItsSize) {
  EXPECT_TRUE(IsValidUtf8(std::string_view("a\0b", 3)));
  EXPECT_FALSE(IsValidUtf8(std::string_view("\xC3\xA9", 1)));
  EXPECT_TRUE(IsValidUtf8(std::string_view("\xC3\xA9x", 2)));
}

TEST(Utf8Tail, TrimsOnlyAnIncompleteLastSequence) {
  struct Case {
    std::string text;
    std::string trimmed;
  } cases[] = {
      {"a\xC3\xA9", "a\xC3\xA9"},
      {"a\xE2\x82", "a"},
      {"ab\x80", "a"},  // the b goes with the stray byte
      {"", ""},
      {"abc", "abc"},
      {"a\xC3", "a"},          // a lone lead byte
      {"\x80\x80", ""},        // only continuation bytes
      {"a\xC3\xA9\xA9", "a"},  // one continuation byte too many
      {"a\xF0\x9F\x98\x80", "a\xF0\x9F\x98\x80"},
      {"a\xF0\x9F\x98", "a"},
      {"a\xFF\x80", "a"},  // a byte that cannot lead
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(IncompleteUtf8TailLength(text), c.text.size() - c.trimmed.size());
    TrimIncompleteUtf8Tail(&text);
    EXPECT_EQ(text, c.trimmed);
  }
}

TEST(TruncateUtf8, CutsAtACharacterBoundary) {
  const std::string ascii(300, 'a');
  // 254 ASCII bytes, then a 3-byte character over the 255-byte limit.
  const std::string straddling = std::string(254, 'a') + "\xE2\x82\xAC" + "tail";
  // 253 ASCII bytes, then a 2-byte character that ends exactly at 255.
  const std::string ending_at_limit = std::string(253, 'a') + "\xC3\xA9" + "tail";
  struct Case {
    std::string text;
    size_t max_bytes;
    std::string cut;
  } cases[] = {
      {ascii, 255, std::string(255, 'a')},
      {straddling, 255, std::string(254, 'a')},
      {straddling, 256, std::string(254, 'a')},
      {straddling, 257, std::string(254, 'a') + "\xE2\x82\xAC"},
      {ending_at_limit, 255, std::string(253, 'a') + "\xC3\xA9"},
      {"a\xF0\x9F\x98\x80", 4, "a"},
      {"\xF0\x9F\x98\x80", 3, ""},
      {"abc", 0, ""},
      {"abc", 3, "abc"},
      {"", 5, ""},
      // A text that fits is not trimmed, even when it ends in a broken sequence.
      {"ab\xE2\x82", 9, "ab\xE2\x82"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text.size() << " bytes to " << c.max_bytes);
    EXPECT_EQ(TruncateUtf8(c.text, c.max_bytes), c.cut);
  }
}

TEST(Utf8Bytes, LengthsAndStarts) {
  struct Case {
    uint8_t byte;
    int sequence_length;
    int length_from_lead;
    bool char_start;
  } cases[] = {
      {0x41, 1, 1, true}, {0x80, 0, 1, false}, {0xBF, 0, 1, false}, {0xC3, 2, 2, true}, {0xE2, 3, 3, true},
      {0xF0, 4, 4, true}, {0xF8, 5, 5, true},  {0xFC, 6, 6, true},  {0xFE, 0, 7, true}, {0xFF, 0, 8, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8SequenceLength(c.byte), c.sequence_length) << int{c.byte};
    EXPECT_EQ(Utf8LengthFromLead(c.byte), c.length_from_lead) << int{c.byte};
    EXPECT_EQ(IsUtf8CharStart(c.byte), c.char_start) << int{c.byte};
  }
}

TEST(HasUtf8Bom, NeedsAllThreeLeadingBytes) {
  EXPECT_TRUE(HasUtf8Bom("\xEF\xBB\xBF"));
  EXPECT_TRUE(HasUtf8Bom("\xEF\xBB\xBFname: value"));
  EXPECT_FALSE(HasUtf8Bom("\xEF\xBB"));
  EXPECT_FALSE(HasUtf8Bom(" \xEF\xBB\xBF"));
  EXPECT_FALSE(HasUtf8Bom(""));
}

TEST(Utf8Bytes, DecodeSequence) {
  uint32_t code_point = 0;
  const uint8_t e_acute[] = {0xC3, 0xA9};
  EXPECT_TRUE(DecodeUtf8Sequence(e_acute, 2, &code_point));
  EXPECT_EQ(code_point, 0xE9u);
  EXPECT_FALSE(DecodeUtf8Sequence(e_acute, 3, &code_point));  // not a 3-byte lead
  const uint8_t emoji[] = {0xF0, 0x9F, 0x98, 0x80};
  EXPECT_TRUE(DecodeUtf8Sequence(emoji, 4, &code_point));
  EXPECT_EQ(code_point, 0x1F600u);
  const uint8_t cut[] = {0xE2, 0x82, 0x00};
  EXPECT_FALSE(DecodeUtf8Sequence(cut, 3, &code_point));
  const uint8_t ascii[] = {0x41};
  EXPECT_TRUE(DecodeUtf8Sequence(ascii, 1, &code_point));
  EXPECT_EQ(code_point, 0x41u);
  const uint8_t high[] = {0xC3};
  EXPECT_FALSE(DecodeUtf8Sequence(high, 1, &code_point));

  EXPECT_TRUE(IsSurrogateMarker(0xD800));
  EXPECT_TRUE(IsSurrogateMarker(0x1D800));
  EXPECT_FALSE(IsSurrogateMarker(0xD801));
}

}  // namespace

}  // namespace zuza
