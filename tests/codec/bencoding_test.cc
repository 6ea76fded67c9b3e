#include "codec/bencoding.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <utility>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "support/capture_log.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

using namespace std::string_literals;

std::string Encoded(BencView value) {
  return AsText(value.Encode());
}

// The input in pages mapped read-only: any write into it ends the test.
class ReadOnlyInput {
 public:
  explicit ReadOnlyInput(const std::string& text) : size_(text.size() + 1) {
    void* pages = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(pages, MAP_FAILED);
    memcpy(pages, text.data(), text.size());
    EXPECT_EQ(mprotect(pages, size_, PROT_READ), 0);
    begin_ = static_cast<const uint8_t*>(pages);
    end_ = begin_ + text.size();
  }
  ~ReadOnlyInput() { munmap(const_cast<uint8_t*>(begin_), size_); }
  const uint8_t* begin() const { return begin_; }
  const uint8_t* end() const { return end_; }

 private:
  size_t size_;
  const uint8_t* begin_;
  const uint8_t* end_;
};

TEST(BencodeWrite, ValueKinds) {
  BencEntity value;
  value.SetInt(5);
  EXPECT_EQ(Encoded(value), "i5e");
  value.SetInt(-1);
  EXPECT_EQ(Encoded(value), "i-1e");
  value.SetInt64(INT64_MIN);
  EXPECT_EQ(Encoded(value), "i-9223372036854775808e");
  value.SetBool(true);
  EXPECT_EQ(Encoded(value), "i1e");
  value.SetBool(false);
  EXPECT_EQ(Encoded(value), "i0e");
  EXPECT_EQ(Encoded(BencEntity::MakeString("", 0)), "0:");
  EXPECT_EQ(Encoded(BencEntity::MakeString("a\0b", 3)), "3:a\0b"s);

  BencodedDict dict;
  dict.SetInt("b", 2);
  dict.SetString("a", "x");
  dict.AddList("l")->AppendInt64(-3);
  dict.AddDict("d");
  dict.Insert(std::string_view("k\0z", 3), BencEntity::MakeString("v"));
  EXPECT_EQ(Encoded(dict), "d1:a1:x1:bi2e1:dde3:k\0z1:v1:lli-3eee"s);
}

TEST(BencodeWrite, UnwritableValuesAreLeftOutAndReported) {
  BencodedList list;
  list.AppendInt(1);
  list.Append(BencEntity());
  list.Append(BencEntity())->SetNull();
  list.Append(BencEntity())->SetDouble(1.5);
  list.AppendInt(2);
  BencodedDict* dict = list.AddDict();
  dict->Insert("gone", BencEntity());
  dict->SetInt("kept", 3);

  CaptureLog log;
  EXPECT_EQ(Encoded(list), "li1ei2ed4:kepti3eee");
  int reports = 0;
  for (const std::string& line : log.Lines())
    if (line.find("assert failed codec/bencoding.cc:") != std::string::npos) ++reports;
  EXPECT_EQ(reports, 4);

  log.Clear();
  EXPECT_EQ(BencEntity().Encode(), ByteVector());
  EXPECT_TRUE(log.Contains("assert failed codec/bencoding.cc:"));
}

TEST(BencodeWrite, AppendsToTheBuffer) {
  std::string out = "x";
  BencodedList list;
  list.AppendString("ab");
  BencodeWrite(out, list);
  EXPECT_EQ(out, "xl2:abe");
}

// A dictionary or list gives the same bytes standing alone or held by a value.
TEST(BencodeWrite, ValuesDictionariesAndListsEncodeAlike) {
  BencodedDict dict;
  dict.SetString("name", std::string(5000, 'n').c_str());
  dict.SetInt64("size", 1LL << 40);
  ByteVector bytes = dict.Encode();
  EXPECT_EQ(bytes.size(), 5034u);
  EXPECT_EQ(BencEntity(BencodedDict(dict)).Encode(), bytes);

  BencodedList list;
  list.AppendInt(7);
  EXPECT_EQ(AsText(list.Encode()), "li7ee");
  EXPECT_EQ(AsText(BencEntity(std::move(list)).Encode()), "li7ee");
}

// Each input either fails (null) or gives the tree written as expected.
TEST(ParseBencoded, Table) {
  struct Case {
    std::string input;
    const char* tree;
  };
  const Case cases[] = {
      {"le", "le"},
      {"de", "de"},
      {"l0:e", "l0:e"},
      {"d1:bi2e1:ai1ee", "d1:ai1e1:bi2ee"},  // keys in any order
      {"l003:abce", "l3:abce"},
      // Tolerances: leading zeros, "-0", an empty integer, an integer closed by ":".
      {"li007ei-0eiei-ee", "li7ei0ei0ei0ee"},
      {"li99999999999999999999ee", "li9223372036854775807ee"},
      {"li-99999999999999999999ee", "li-9223372036854775808ee"},
      {"li5:e", "li5ee"},
      {"d1:ai7:e", "d1:ai7ee"},
      {"li12:abcdefghijXe", "li12ee"},
      {"ld1:ali1ed1:b0:eeee", "ld1:ali1ed1:b0:eeee"},
      // Failures.
      {"", nullptr},
      {"i5e", nullptr},
      {"3:abc", nullptr},
      {"e", nullptr},
      {"x", nullptr},
      {"d1:ai1e1:ai2ee", nullptr},      // duplicate key
      {"d3:a\0bi1e1:ai2ee"s, nullptr},  // equal up to a NUL
      {"d1:ae", nullptr},               // key without value
      {"d1:a", nullptr},
      {"d1:ai1e", nullptr},  // no final e
      {"l", nullptr},
      {"li5", nullptr},
      {"l3:abe", nullptr},  // length past the end
      {"l99999999999999999999999:e", nullptr},
      {"lxe", nullptr},
      {"li1exe", nullptr},
      {"li5xe", nullptr},
      {"l-1:e", nullptr},
      {"di1ei2ee", nullptr},  // keys must be byte strings
      {"dlei1ee", nullptr},
      {"d1:ad", nullptr},
      {"lld1:ai1eee", nullptr},
  };
  for (const Case& c : cases) {
    BencEntity target = BencodedDict();
    target.AsDict()->SetInt("old", 1);
    const uint8_t* after = ParseBencoded(TextData(c.input), &target, TextData(c.input) + c.input.size());
    if (!c.tree) {
      EXPECT_EQ(after, nullptr) << c.input;
      EXPECT_EQ(target.type(), kBencNone) << c.input;
      continue;
    }
    EXPECT_EQ(after, TextData(c.input) + c.input.size()) << c.input;
    EXPECT_EQ(Encoded(target), c.tree) << c.input;
  }
}

TEST(ParseBencoded, IntegersReadBackAsInt64) {
  std::string input = "li1ei0ee";
  BencEntity target;
  ASSERT_TRUE(ParseBencoded(TextData(input), &target, TextData(input) + input.size()));
  EXPECT_EQ(target.AsList()->At(0)->type(), kBencInt64);
  EXPECT_EQ(target.AsList()->At(1)->type(), kBencInt64);
  EXPECT_EQ(target.AsList()->GetInt64(0), 1);
}

TEST(ParseBencoded, TrailingBytesAreLeftToTheCaller) {
  std::string input = "d1:ai1eeXYZ";
  BencEntity target;
  EXPECT_EQ(ParseBencoded(TextData(input), &target, TextData(input) + input.size()), TextData(input) + 8);
  EXPECT_EQ(target.AsDict()->GetInt("a"), 1);

  EXPECT_FALSE(ParseBencodedWhole(TextData(input), input.size(), &target));
  EXPECT_EQ(target.type(), kBencNone);
  EXPECT_TRUE(ParseBencodedWhole(TextData(input), 8, &target));
  EXPECT_EQ(target.AsDict()->GetInt("a"), 1);
  EXPECT_FALSE(ParseBencodedWhole(nullptr, 0, &target));
  EXPECT_FALSE(ParseBencodedWhole(TextData(input), 5, &target));
}

TEST(ParseBencoded, ByteVectorForms) {
  BencEntity target;
  ByteVector bytes("le!", 3);
  EXPECT_EQ(ParseBencodedRange(bytes, &target), bytes.data() + 2);
  EXPECT_TRUE(target.IsList());
  EXPECT_EQ(ParseBencodedRange(ByteVector(), &target), nullptr);
  EXPECT_EQ(target.type(), kBencNone);

  ByteVector trailing("d1:ai1eeXYZ", 11);
  EXPECT_EQ(ParseBencodedRange(trailing, &target), trailing.data() + 8);
  EXPECT_EQ(Encoded(target), "d1:ai1ee");
  ASSERT_NE(ParseBencodedRange(ByteVector("l1:ae", 5), &target), nullptr);
  EXPECT_TRUE(target.IsList());
  EXPECT_EQ(ParseBencodedRange(ByteVector("d1:a", 4), &target), nullptr);
  EXPECT_EQ(target.type(), kBencNone);
  // Empty input is bad input, not misuse: refused without a report.
  CaptureLog log;
  target.SetInt(1);
  EXPECT_EQ(ParseBencodedRange(ByteVector(), &target), nullptr);
  EXPECT_EQ(target.type(), kBencNone);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(ParseBencoded, WritingWhatWasReadGivesTheCanonicalForm) {
  std::string input = "d4:listli1e0:d0:i-1eee3:num3:\0\0\0e"s;
  BencEntity target;
  ASSERT_TRUE(ParseBencodedWhole(TextData(input), input.size(), &target));
  EXPECT_EQ(Encoded(target), input);
}

std::string SpanText(const std::string& input, const char* name) {
  BencEntity target;
  BencSpan span;
  span.begin = span.end = TextData(input);
  const uint8_t* after =
      ParseBencodedWithSpan(TextData(input), &target, TextData(input) + input.size(), name, &span);
  if (!after) return "failed";
  if (!span.begin) return span.end ? "half" : "none";
  return std::string(reinterpret_cast<const char*>(span.begin), span.end - span.begin);
}

TEST(ParseBencodedWithSpan, FindsTheBytesOfTheValue) {
  EXPECT_EQ(SpanText("d4:infod1:xi1ee1:yi2ee", "info"), "d1:xi1ee");
  EXPECT_EQ(SpanText("d4:infoi5e1:zi1ee", "info"), "i5e");
  EXPECT_EQ(SpanText("d4:info3:abce", "info"), "3:abc");
  EXPECT_EQ(SpanText("d4:infoli1eld1:ai1eeeee", "info"), "li1eld1:ai1eeee");
  EXPECT_EQ(SpanText("d1:ai1ee", "info"), "none");
  EXPECT_EQ(SpanText("d4:infod1:xi1e", "info"), "failed");
  EXPECT_EQ(SpanText("", "info"), "failed");
}

// Only a key equal to the name marks a value: neither a string value equal to
// or beginning with the name, nor a longer key beginning with it.
TEST(ParseBencodedWithSpan, OnlyAWholeKeyMatches) {
  EXPECT_EQ(SpanText("d7:comment11:information4:infod1:xi1eee", "info"), "d1:xi1ee");
  EXPECT_EQ(SpanText("d1:a4:info1:bi1e4:infod1:xi1eee", "info"), "d1:xi1ee");
  EXPECT_EQ(SpanText("d8:infohashi1e4:infod1:xi1eee", "info"), "d1:xi1ee");
  EXPECT_EQ(SpanText("l4:infod1:xi1eee", "info"), "none");
  EXPECT_EQ(SpanText("d3:infi1ee", "info"), "none");
}

// Crafted metadata may hide a key of the name in a nested dictionary or list
// ahead of the real one: only the top-level dictionary's key decides which
// bytes are hashed, so they are always those of the value the tree holds
// under that key.
TEST(ParseBencodedWithSpan, OnlyTheTopLevelDictionarysKeyMatches) {
  EXPECT_EQ(SpanText("d1:ad4:infoi1ee4:infoi2ee", "info"), "i2e");
  EXPECT_EQ(SpanText("d1:ald4:infod1:xi6eeee4:infod1:xi1eee", "info"), "d1:xi1ee");
  EXPECT_EQ(SpanText("d1:ad1:bd4:info3:badee4:info3:oure", "info"), "3:our");
  EXPECT_EQ(SpanText("d1:ad4:infoi1eee", "info"), "none");
  EXPECT_EQ(SpanText("ld1:ai1e4:infod1:xdeeee", "info"), "none");
  // The value under the key may itself hold the name; its bytes are whole.
  EXPECT_EQ(SpanText("d4:infod4:infoi1eee", "info"), "d4:infoi1ee");
}

TEST(ParseBencodedWithSpan, NullSpanIsReported) {
  std::string input = "de";
  BencEntity target;
  CaptureLog log;
  EXPECT_EQ(ParseBencodedWithSpan(TextData(input), &target, TextData(input) + 2, "info", nullptr), nullptr);
  EXPECT_TRUE(log.Contains("assert failed codec/bencode_reader.cc:"));
}

// The tolerance for an integer closed by ":" steps over the bytes: the input
// stays as received (it lies in read-only pages here), and the span of "info"
// is exactly those bytes.
TEST(ParseBencodedWithSpan, InputIsNeverWritten) {
  ReadOnlyInput input("d1:zli12:abcdefghijXe4:infod1:xi5:ee");
  BencEntity target;
  BencSpan span;
  ASSERT_EQ(ParseBencodedWithSpan(input.begin(), &target, input.end(), "info", &span), input.end());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(span.begin), span.end - span.begin), "d1:xi5:e");
  EXPECT_EQ(Encoded(target), "d4:infod1:xi5ee1:zli12eee");
}

std::string Repeat(const std::string& part, int times) {
  std::string text;
  text.reserve(part.size() * times);
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// Input from a peer may nest as deep as its size allows: reading, finding a
// span, writing and releasing all work without the call stack.
TEST(ParseBencodedWholeTolerant, FirstEntryOfARepeatedKeyWins) {
  struct Case {
    std::string input;
    std::string tree;  // empty: refused
    int keys;
    int surplus;
  };
  const Case cases[] = {
      {"d1:ai1e1:bi2ee", "d1:ai1e1:bi2ee", 0, 0},
      {"d1:ai1e1:ai2ee", "d1:ai1ee", 1, 1},
      {"d1:ai1e1:ai2e1:ai3e1:bi4e1:b0:e", "d1:ai1e1:bi4ee", 2, 3},
      {"d3:a\0bi1e1:ai2ee"s, "d3:a\0bi1ee"s, 1, 1},  // equal up to a NUL
      // A dropped value is read whole, its own repeats counted too.
      {"d1:ai1e1:ad1:xi1e1:xi2ee1:bi3ee", "d1:ai1e1:bi3ee", 2, 2},
      // The same key in two dictionaries is no repeat.
      {"ld1:ai1eed1:ai2eee", "ld1:ai1eed1:ai2eee", 0, 0},
      {"ld1:ai1e1:ai1eed1:ai2e1:ai2eee", "ld1:ai1eed1:ai2eee", 2, 2},
      // Still refused: trailing bytes, broken input, a top that is no container.
      {"d1:ai1e1:ai2eex", "", 0, 0},
      {"d1:ai1e1:a", "", 0, 0},
      {"i5e", "", 0, 0},
      {"", "", 0, 0},
  };
  for (const Case& c : cases) {
    BencEntity target;
    BencDuplicateCounts counts{7, 7};
    bool parsed = ParseBencodedWholeTolerant(TextData(c.input), c.input.size(), &target, &counts);
    if (c.tree.empty()) {
      EXPECT_FALSE(parsed) << c.input;
      EXPECT_EQ(target.type(), kBencNone) << c.input;
      continue;
    }
    ASSERT_TRUE(parsed) << c.input;
    EXPECT_EQ(Encoded(target), c.tree) << c.input;
    EXPECT_EQ(counts.keys, c.keys) << c.input;
    EXPECT_EQ(counts.surplus, c.surplus) << c.input;
  }
}

TEST(ParseBencoded, DeepNesting) {
  constexpr int kDepth = 100000;
  std::string lists = Repeat("l", kDepth) + Repeat("e", kDepth);
  BencEntity target;
  ASSERT_TRUE(ParseBencodedWhole(TextData(lists), lists.size(), &target));
  EXPECT_EQ(Encoded(target), lists);

  std::string dicts = Repeat("d1:a", kDepth) + "de" + Repeat("e", kDepth);
  BencSpan span;
  ASSERT_EQ(ParseBencodedWithSpan(TextData(dicts), &target, TextData(dicts) + dicts.size(), "a", &span),
            TextData(dicts) + dicts.size());
  EXPECT_EQ(span.begin, TextData(dicts) + 4);
  EXPECT_EQ(span.end, TextData(dicts) + dicts.size() - 1);
  EXPECT_EQ(Encoded(target), dicts);

  // Truncated at the deepest point, and one closing letter short.
  EXPECT_FALSE(ParseBencodedWhole(TextData(dicts), kDepth * 4 + 1, &target));
  EXPECT_EQ(target.type(), kBencNone);
  EXPECT_EQ(ParseBencoded(TextData(lists), &target, TextData(lists) + lists.size() - 1), nullptr);
  EXPECT_EQ(target.type(), kBencNone);
}

}  // namespace

}  // namespace zuza
