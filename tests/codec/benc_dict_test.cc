#include "codec/benc_dict.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_list.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

std::vector<std::string> Keys(const BencodedDict& dict) {
  std::vector<std::string> keys;
  for (const auto& entry : dict) keys.push_back(entry.first);
  return keys;
}

TEST(BencodedDict, KeysOrderBytewiseAsCStrings) {
  BencodedDict dict;
  for (const char* key : {"b", "a", "ab", "", "B", "\xC3\xA9", "~"}) dict.SetInt(key, 1);
  dict.SetInt64(std::string("a\0z", 3).c_str(), 2);  // "a" again as a C string
  // Unsigned bytes: 0xC3 sorts after "~" (0x7E); a prefix sorts first.
  EXPECT_EQ(Keys(dict), (std::vector<std::string>{"", "B", "a", "ab", "b", "~", "\xC3\xA9"}));
  EXPECT_EQ(dict.Size(), 7u);
}

TEST(BencodedDict, KeyOrderIsStrcmpsOverHeldLengths) {
  using namespace std::string_literals;
  // Each pair both ways: the order must be strcmp's of the two as C strings,
  // whichever of them is held longer or carries a NUL.
  const std::pair<std::string, std::string> pairs[] = {
      {"", ""},           {"", "a"},         {"a", "b"},          {"ab", "a"},
      {"a\0b"s, "a"},     {"a\0b"s, "a\0c"s}, {"a\0"s, "ab"},      {"\0"s, ""},
      {"\xC3"s, "~"},     {"abc", "abd"},    {"ab\0\0"s, "ab\0"s}, {"a\0z"s, "a\x01"s},
  };
  const BencKeyLess less;
  for (const auto& [first, second] : pairs) {
    const int order = std::strcmp(first.c_str(), second.c_str());
    SCOPED_TRACE(::testing::PrintToString(first) + " " + ::testing::PrintToString(second));
    EXPECT_EQ(less(first, second), order < 0);
    EXPECT_EQ(less(second, first), order > 0);
  }
}

TEST(BencodedDict, KeysThatAgreeUpToANulAreOneKey) {
  BencodedDict dict;
  std::string first("a\0b", 3);
  std::string second("a\0c", 3);
  dict.Insert(std::string_view(first), BencEntity::MakeString("one"));
  BencEntity* stored = dict.Insert(std::string_view(second), BencEntity::MakeString("two"));
  EXPECT_EQ(dict.Size(), 1u);
  EXPECT_EQ(stored->GetString(), "one");  // the second insertion is discarded
  EXPECT_EQ(Keys(dict)[0], first);        // the key keeps all its bytes
  EXPECT_EQ(dict.GetString("a"), "one");
  EXPECT_EQ(dict.Find(std::string_view(second)), stored);
}

TEST(BencodedDict, StoringUnderAPresentKeyKeepsTheOldValue) {
  BencodedDict dict;
  BencEntity* text = dict.SetString("x", "s");
  EXPECT_EQ(dict.SetInt("x", 2), text);
  EXPECT_EQ(dict.AddDict("x"), nullptr);  // not a dictionary: none to hand out
  EXPECT_EQ(dict.AddList("x"), nullptr);
  EXPECT_EQ(dict.GetString("x"), "s");
  BencodedDict* inner = dict.AddDict("d");
  inner->SetInt("i", 1);
  EXPECT_EQ(dict.AddDict("d"), inner);  // the one already there
  EXPECT_EQ(inner->GetInt("i"), 1);

  BencEntity offered = BencEntity::MakeString("new");
  dict.Insert("x", std::move(offered));
  EXPECT_EQ(offered.type(), kBencNone);  // given up whether or not it was stored

  dict.Remove("x");
  dict.SetInt("x", 2);
  EXPECT_EQ(dict.Find("x")->type(), kBencInt);
}

TEST(BencodedDict, InsertNewStoresOnlyAbsentKeysWhateverTheirOrder) {
  using namespace std::string_literals;
  BencodedDict dict;
  // In order (the end is the place), before the last, between two, first.
  for (const char* key : {"b", "d", "c", "a", "e"}) {
    BencEntity value = BencEntity::MakeString(key);
    ASSERT_NE(dict.InsertNew(key, value), nullptr) << key;
    EXPECT_EQ(value.type(), kBencNone);
  }
  EXPECT_EQ(Keys(dict), (std::vector<std::string>{"a", "b", "c", "d", "e"}));

  // A present key, the last one or another, or one that agrees up to a NUL:
  // nothing stored and the value still the caller's.
  for (const std::string& key : {"e"s, "c"s, "c\0x"s, "a"s}) {
    BencEntity value = BencEntity::MakeString("other");
    EXPECT_EQ(dict.InsertNew(key, value), nullptr) << key;
    EXPECT_EQ(value.GetString(), "other");
  }
  EXPECT_EQ(dict.Size(), 5u);
  EXPECT_EQ(dict.GetString("c"), "c");
}

TEST(BencodedDict, TypedGetters) {
  BencodedDict dict;
  dict.SetInt64("big", 5000000000);
  dict.SetString("s", "ab\0cd", 5);
  dict.SetBool("t", true);
  dict.SetInt64("two", 2);
  dict.SetInt("i", -7);

  EXPECT_EQ(dict.GetInt("big"), 705032704);
  EXPECT_EQ(dict.GetInt64("big"), 5000000000);
  EXPECT_EQ(dict.GetInt("i"), -7);
  EXPECT_EQ(dict.GetInt64("i"), -7);
  EXPECT_EQ(dict.GetInt("missing", 11), 11);
  EXPECT_FALSE(dict.GetBool("s", false));  // a string gives the default
  EXPECT_TRUE(dict.GetBool("s", true));
  EXPECT_TRUE(dict.GetBool("two"));
  EXPECT_TRUE(dict.GetBool("t"));
  EXPECT_FALSE(dict.GetIntFlag("t", false));  // a bool counts as absent
  EXPECT_TRUE(dict.GetIntFlag("two"));
  EXPECT_TRUE(dict.GetIntFlag("i"));
  EXPECT_TRUE(dict.GetIntFlag("missing", true));

  size_t length = 0;
  EXPECT_EQ(dict.GetString("s", 0, &length), "ab");
  EXPECT_EQ(length, 2u);
  const char* bytes = dict.GetStringPtr("s", &length);
  EXPECT_EQ(std::string(bytes, length), std::string("ab\0cd", 5));
  EXPECT_EQ(dict.GetBytes("s"), ByteVector("ab\0cd", 5));
  EXPECT_EQ(dict.GetBytes("two"), ByteVector());
  EXPECT_EQ(dict.GetStringPtr("two"), nullptr);
  EXPECT_EQ(dict.GetString("two"), "");

  EXPECT_EQ(dict.GetFixedBytes("s", 5), reinterpret_cast<const uint8_t*>(bytes));
  EXPECT_EQ(dict.GetFixedBytes("s", 4), nullptr);
  EXPECT_EQ(dict.GetFixedBytes("two", 8), nullptr);

  dict.SetString("empty", "", 0);
  EXPECT_STREQ(dict.GetStringPtr("empty", &length), "");
  EXPECT_EQ(length, 0u);

  EXPECT_EQ(dict.GetDict("s"), nullptr);
  EXPECT_EQ(dict.GetListConst("s"), nullptr);
  EXPECT_NE(dict.AddDict("d"), nullptr);
  EXPECT_NE(dict.GetDictConst("d"), nullptr);
  EXPECT_EQ(dict.Find(static_cast<const char*>(nullptr)), nullptr);  // the empty key
  dict.SetInt("", 1);
  EXPECT_NE(dict.Find(static_cast<const char*>(nullptr)), nullptr);
}

TEST(BencodedDict, StringStores) {
  CaptureLog log;
  BencodedDict dict;
  dict.SetString("null", nullptr, 4);
  dict.SetString("zero", "abc", 0);
  dict.SetString("c", "abc");
  dict.SetStringObj("obj", std::string("x\0y", 3));
  dict.SetText("text", std::string("x\0y", 3));
  dict.SetTextCStr("ctext", nullptr);
  dict.SetBytes("bytes", ByteVector("\x01\x00", 2));
  EXPECT_TRUE(log.Lines().empty());
  dict.SetBytes("nobytes", ByteVector());
  EXPECT_EQ(log.Lines().size(), 1u);  // an empty vector is reported

  size_t length = 0;
  for (const char* key : {"null", "zero", "ctext", "nobytes"}) {
    ASSERT_NE(dict.GetStringPtr(key, &length), nullptr) << key;
    EXPECT_EQ(length, 0u) << key;
  }
  EXPECT_EQ(dict.GetString("c"), "abc");
  dict.GetStringPtr("obj", &length);
  EXPECT_EQ(length, 3u);
  dict.GetStringPtr("text", &length);
  EXPECT_EQ(length, 1u);  // up to the NUL
  EXPECT_EQ(dict.GetBytes("bytes"), ByteVector("\x01\x00", 2));

  log.Clear();
  BencodedList list;
  list.AppendInt(1);
  BencEntity* copy = dict.SetCopy("copy", list);
  EXPECT_TRUE(copy->Equals(list));
  EXPECT_EQ(list.Size(), 1u);
  BencEntity* entity_copy = dict.SetCopy("entity", *copy);
  EXPECT_TRUE(entity_copy->Equals(list));
  EXPECT_NE(entity_copy->AsList(), copy->AsList());
  BencodedDict source;
  source.SetInt("n", 1);
  BencEntity* dict_copy = dict.SetCopy("dict", source);
  EXPECT_EQ(dict_copy->AsDict()->GetInt("n"), 1);
  EXPECT_EQ(source.GetInt("n"), 1);
  EXPECT_TRUE(log.Lines().empty());

  BencEntity number;
  number.SetDouble(1.5);
  EXPECT_EQ(dict.SetCopy("double", number)->type(), kBencNone);  // never copied: reported
  EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(BencodedDict, FindPath) {
  BencodedDict dict;
  BencodedDict* a = dict.AddDict("a");
  a->SetInt("b", 1);
  a->SetInt("", 2);
  a->AddDict("c")->SetString("d", "deep");
  dict.AddList("l")->AppendInt(3);
  dict.SetInt("", 4);

  struct Case {
    const char* path;
    const BencEntity* expected;
  } cases[] = {
      {"a.b", a->Find("b")},
      {"a.", a->Find("")},  // a trailing dot: the empty key inside a
      {"a.c.d", a->GetDict("c")->Find("d")},
      {"a", dict.Find("a")},
      {"", dict.Find("")},
      {"l.x", nullptr},  // l holds a list
      {"a.b.c", nullptr},
      {"a..b", nullptr},  // the empty component names a key that holds an int
      {"x.b", nullptr},
      {"a.zz", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(dict.FindPath(c.path), c.expected) << c.path;
}

TEST(BencodedDict, AddOrAppendString) {
  BencodedDict dict;
  BencEntity* first = dict.AddOrAppendString("x", true);
  first->SetString("1");
  BencEntity* second = dict.AddOrAppendString("x", true);
  second->SetString("2");
  const BencodedList* list = dict.GetListConst("x");
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->Size(), 2u);
  EXPECT_EQ(list->GetString(0), "1");
  EXPECT_EQ(list->GetString(1), "2");
  dict.AddOrAppendString("x", true);
  EXPECT_EQ(dict.GetListConst("x")->Size(), 3u);

  dict.SetInt("n", 5);
  EXPECT_EQ(dict.AddOrAppendString("n", false), dict.Find("n"));  // the present value
  EXPECT_EQ(dict.Find("n")->type(), kBencInt);
}

TEST(BencodedDict, ClearRemoveAndMisuse) {
  BencodedDict dict;
  dict.SetInt("a", 1);
  dict.Remove("zz");
  EXPECT_EQ(dict.Size(), 1u);
  dict.Clear();
  EXPECT_EQ(dict.Size(), 0u);
  EXPECT_EQ(dict.begin(), dict.end());

  CaptureLog log;
  dict.SetInt("", 1);
  dict.Remove(nullptr);  // reported, removes the empty key
  EXPECT_EQ(dict.Size(), 0u);
  EXPECT_EQ(log.Lines().size(), 1u);
  log.Clear();

  // Clearing a dictionary value empties it; the value stays a dictionary.
  BencEntity value = BencodedDict();
  value.AsDict()->AddList("l")->AppendInt(1);
  value.AsDict()->Clear();
  EXPECT_TRUE(value.IsDict());
  EXPECT_EQ(value.AsDict()->Size(), 0u);
  EXPECT_TRUE(log.Lines().empty());
}

}  // namespace

}  // namespace zuza
