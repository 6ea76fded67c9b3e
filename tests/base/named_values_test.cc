#include "base/named_values.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zuza {

namespace {

struct TextRecord {
  std::string a;
  std::string b;
  std::string c;
};

const NamedValueField kTextFields[] = {
    {"A", offsetof(TextRecord, a)},
    {"B", offsetof(TextRecord, b)},
    {"C", offsetof(TextRecord, c)},
};

TextRecord ReadText(std::string_view text) {
  TextRecord record;
  ReadNamedValues(kTextFields, text, &record, nullptr);
  return record;
}

TEST(ReadNamedValues, StoresTrimmedValuesByExactName) {
  TextRecord record = ReadText("A: 1\r\nB:\t two \nC :x\n");
  EXPECT_EQ(record.a, "1");
  EXPECT_EQ(record.b, "two");
  EXPECT_EQ(record.c, "");  // "C " is not "C"
}

TEST(ReadNamedValues, FollowsTheLineRules) {
  struct Case {
    std::string_view text;
    const char* a;
    const char* b;
  };
  const Case kCases[] = {
      {"\xEF\xBB\xBF" "A:x\nB:y", "x", "y"},  // byte-order mark skipped
      {"a:x\nB:y", "", "y"},                  // names are case-sensitive
      {"Z:skip\nA:x", "x", ""},               // unknown names are passed over
      {"A:x\nnot a line\nB:y", "x", ""},      // the name runs to the colon
      {"A:x\n\n  \r\nB:y", "x", "y"},         // blank lines between
      {"A:x:y\n", "x:y", ""},                 // later colons are the value's
      {"A:\nB:y", "", "y"},                   // an empty value
      {"A:x\nB", "x", ""},                    // no colon at the end
      {std::string_view("A:x\0B:y", 7), "x", ""},  // a zero byte ends it
      {"A:first\nA:second", "second", ""},    // a later line replaces
      {"", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    TextRecord record = ReadText(c.text);
    EXPECT_EQ(record.a, c.a);
    EXPECT_EQ(record.b, c.b);
  }
}

TEST(ReadNamedValues, NeverReadsBeyondTheGivenLength) {
  // The value would run on into "tail" if the length were not kept.
  std::string buffer = "A: head tail\nB:z";
  TextRecord record = ReadText(std::string_view(buffer).substr(0, 7));
  EXPECT_EQ(record.a, "head");
  EXPECT_EQ(record.b, "");
  // A length ending inside a name reads nothing more.
  record = ReadText(std::string_view(buffer).substr(0, 14));
  EXPECT_EQ(record.a, "head tail");
  EXPECT_EQ(record.b, "");
}

struct FlagRecord {
  bool enabled = false;
  bool hidden = true;
};

TEST(ParseBooleanField, SetsTrueInAnyCaseAndFalseOtherwise) {
  const NamedValueField kFields[] = {
      {"enabled", offsetof(FlagRecord, enabled)},
      {"hidden", offsetof(FlagRecord, hidden)},
  };
  struct Case {
    std::string_view text;
    bool enabled;
    bool hidden;
  };
  const Case kCases[] = {
      {"enabled: TRUE\nhidden: false", true, false},
      {"enabled:tRuE \nhidden:yes", true, false},
      {"enabled: 1\nhidden: true", false, true},
      {"enabled: truer", false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text));
    FlagRecord record;
    ReadNamedValues(kFields, c.text, &record, ParseBooleanField);
    EXPECT_EQ(record.enabled, c.enabled);
    EXPECT_EQ(record.hidden, c.hidden);
  }
}

}  // namespace

}  // namespace zuza
