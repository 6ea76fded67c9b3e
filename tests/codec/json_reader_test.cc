#include "codec/json_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_emitters.h"
#include "codec/benc_list.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

// The root list as JSON: "[]" when no top-level value was completed.
std::string RootJson(const char* text, size_t length) {
  return BencJson::FromText(text, static_cast<ptrdiff_t>(length))->Root().ToJson();
}

std::string RootJson(const std::string& text) {
  return RootJson(text.data(), text.size());
}

// Status of the text given whole and then of the ending call.
std::pair<JsonStatus, JsonStatus> Statuses(const std::string& text) {
  BencJson builder;
  JsonStatus fed = builder.Parse(text.data(), static_cast<ptrdiff_t>(text.size()));
  return {fed, builder.Parse(nullptr)};
}

TEST(BencJson, BuildsTheTreeOfADocument) {
  auto builder = BencJson::FromText(R"({"a": 1, "b": [true, null, "x"]})");
  BencodedList& root = builder->Root();
  ASSERT_EQ(root.Size(), 1u);
  const BencodedDict* doc = root.GetDictConst(0);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->Size(), 2u);
  ASSERT_NE(doc->Find("a"), nullptr);
  EXPECT_EQ(doc->Find("a")->type(), kBencInt64);
  EXPECT_EQ(doc->GetInt64("a"), 1);
  const BencodedList* b = doc->GetListConst("b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(b->Size(), 3u);
  EXPECT_EQ(b->At(0)->type(), kBencBool);
  EXPECT_TRUE(b->GetBool(0));
  EXPECT_EQ(b->At(1)->type(), kBencNone);  // JSON null is none, not the null code
  EXPECT_EQ(b->GetString(2), "x");
}

TEST(BencJson, ScalarsAndStrings) {
  struct Case {
    std::string text;
    std::string root;
  };
  const Case cases[] = {
      {"", "[]"},
      {"  ", "[]"},
      {R"("x")", R"(["x"])"},
      {"7", "[7]"},
      {"-0", "[0]"},
      {"9223372036854775807", "[9223372036854775807]"},
      // yajl reads the magnitude first, so the lowest int64 itself overflows.
      {"-9223372036854775807", "[-9223372036854775807]"},
      {"-9223372036854775808", "[]"},
      {"[false, true]", "[[false,true]]"},
      {R"(["\u00e9\ud83d\ude00\/"])", "[[\"\xc3\xa9\xf0\x9f\x98\x80/\"]]"},
      // A member name is cut at an escaped NUL; a string value keeps it.
      {R"({"a\u0000b": 1, "s": "x\u0000y"})", R"([{"a":1,"s":"x\u0000y"}])"},
      {"{}", "[{}]"},
      {"[]", "[[]]"},
  };
  for (const Case& c : cases) EXPECT_EQ(RootJson(c.text), c.root) << c.text;

  auto builder = BencJson::FromText(R"({"s": "x\u0000y"})");
  size_t length = 0;
  ASSERT_NE(builder->Root().GetDictConst(0), nullptr);
  builder->Root().GetDictConst(0)->GetStringPtr("s", &length);
  EXPECT_EQ(length, 3u);
}

// Such numbers come from outside: they are no misuse, and nothing is logged.
TEST(BencJson, NumbersWithFractionOrExponentBecomeNone) {
  CaptureLog log;
  auto in_list = BencJson::FromText("[2.5, 1e3, 4]");
  ASSERT_EQ(in_list->Root().GetListConst(0)->Size(), 3u);
  EXPECT_EQ(in_list->Root().GetListConst(0)->At(0)->type(), kBencNone);
  EXPECT_EQ(in_list->Root().GetListConst(0)->At(1)->type(), kBencNone);
  EXPECT_EQ(in_list->Root().GetListConst(0)->GetInt64(2), 4);
  EXPECT_TRUE(log.Lines().empty());

  auto top = BencJson::FromText("2.5");
  ASSERT_EQ(top->Root().Size(), 1u);
  EXPECT_EQ(top->Root().At(0)->type(), kBencNone);
}

TEST(BencJson, RepeatedMemberNames) {
  CaptureLog log;
  struct Case {
    const char* text;
    const char* root;
  };
  const Case cases[] = {
      {R"({"a": 1, "a": 2})", R"([{"a":1}])"},
      {R"({"a": "s", "a": null})", R"([{"a":"s"}])"},
      {R"({"a": 1, "a": 2.5})", R"([{"a":1}])"},
      {R"({"a": "s", "a": "t"})", R"([{"a":"s"}])"},
      // A bool replaces whatever the name held, containers included.
      {R"({"a": 1, "a": true})", R"([{"a":true}])"},
      {R"({"a": {"x": 1}, "a": false})", R"([{"a":false}])"},
      // Containers of the same kind merge.
      {R"({"a": {"x": 1}, "a": {"y": 2}})", R"([{"a":{"x":1,"y":2}}])"},
      {R"({"a": {"x": 1}, "a": {"x": 3, "z": 4}})", R"([{"a":{"x":1,"z":4}}])"},
      {R"({"a": [1], "a": [2, [3]]})", R"([{"a":[1,2,[3]]}])"},
      // A container after another kind is dropped whole; parsing goes on.
      {R"({"a": 1, "a": {"x": [1, {"y": 2}]}, "b": 2})", R"([{"a":1,"b":2}])"},
      {R"({"a": {"x": 1}, "a": [1, 2], "b": 2})", R"([{"a":{"x":1},"b":2}])"},
      {R"({"a": [1], "a": {"y": true}, "b": [3]})", R"([{"a":[1],"b":[3]}])"},
      {R"({"a": "s", "a": [{"a": 1}], "c": {}})", R"([{"a":"s","c":{}}])"},
  };
  for (const Case& c : cases) EXPECT_EQ(RootJson(c.text, strlen(c.text)), c.root) << c.text;
}

TEST(BencJson, TruncatedDocumentIsCaughtByTheEndingCall) {
  BencJson builder;
  EXPECT_EQ(builder.Parse(R"({"a":)"), kJsonOk);
  ASSERT_EQ(builder.Root().Size(), 1u);
  ASSERT_TRUE(builder.Root().At(0)->IsDict());
  EXPECT_EQ(builder.Root().GetDictConst(0)->Size(), 0u);
  EXPECT_EQ(builder.Parse(nullptr), kJsonError);

  // A top-level number arrives only when the input ends.
  BencJson number;
  EXPECT_EQ(number.Parse("12"), kJsonOk);
  EXPECT_EQ(number.Root().Size(), 0u);
  EXPECT_EQ(number.Parse(nullptr), kJsonOk);
  EXPECT_EQ(number.Root().ToJson(), "[12]");
}

TEST(BencJson, TextInPiecesGivesTheSameTree) {
  const std::string text = R"({"name": "caf\u00e9", "list": [1, -22, true, {"k": [null, "v"]}], "n": 12345})";
  BencJson builder;
  for (char c : text) ASSERT_EQ(builder.Parse(&c, 1), kJsonOk);
  EXPECT_EQ(builder.Parse(nullptr), kJsonOk);
  EXPECT_TRUE(builder.Root().Equals(BencJson::FromText(text.c_str())->Root()));
}

TEST(BencJson, InvalidTextFailsAndKeepsWhatWasBuilt) {
  const char* errors[] = {
      "[1,]",
      "{\"a\" 1}",
      "{'a': 1}",
      "[1] [2]",
      "1 x",
      "[1] // note",
      "/* c */ [1]",
      "[\"\xff\"]",
      "[\"\xc3\"]",
      "[\"\xe2\x82\"]",
      "[01]",
      "[1e999]",
      "[-1e999]",
      "[9223372036854775808]",
      "[-9223372036854775809]",
      "[\"a\nb\"]",
      "{\"a\":1,}",
      "nul",
      "[\"\\x\"]",
      "]",
  };
  for (const char* text : errors) {
    auto [fed, ended] = Statuses(text);
    EXPECT_TRUE(fed == kJsonError || ended == kJsonError) << text;
  }
  EXPECT_EQ(RootJson(std::string("[1,2,x")), "[[1,2]]");
  EXPECT_EQ(RootJson(std::string("{\"a\": [1, {\"b\": tru")), R"([{"a":[1,{}]}])");
}

TEST(BencJson, ExplicitLengthReadsPastNulBytes) {
  const char text[] = "[1]\0[2]";
  EXPECT_EQ(RootJson(text, 3), "[[1]]");
  // The NUL is text after the value: an error, and the tree keeps [1].
  EXPECT_EQ(Statuses(std::string(text, sizeof text - 1)).first, kJsonError);
  EXPECT_EQ(BencJson::FromText(text)->Root().ToJson(), "[[1]]");
}

TEST(JsonParser, ReportsAParserThatNeverReceivedText) {
  CaptureLog log;
  { JsonParser unused; }
  EXPECT_TRUE(log.Contains("assert failed codec/json_reader.cc"));
  log.Clear();
  {
    JsonParser used;
    used.Parse(nullptr);
  }
  EXPECT_FALSE(log.Contains("assert failed"));
}

// Counts keys and stops at the one named "stop".
class StoppingParser : public JsonParser {
 public:
  using JsonParser::JsonParser;
  void OnKey(const char* text, size_t) override {
    ++keys;
    if (strcmp(text, "stop") == 0) Cancel();
  }
  int keys = 0;
};

TEST(JsonParser, CommentsOnlyWhenAskedFor) {
  const std::string text = "/* a */ {\"k\": 1} // b\n";
  StoppingParser strict;
  EXPECT_EQ(strict.Parse(text.data(), static_cast<ptrdiff_t>(text.size())), kJsonError);
  EXPECT_NE(strict.ErrorText(text.data(), text.size()).find("(right here)"), std::string::npos);

  StoppingParser relaxed(/*allow_comments=*/true);
  EXPECT_EQ(relaxed.Parse(text.data(), static_cast<ptrdiff_t>(text.size())), kJsonOk);
  EXPECT_EQ(relaxed.Parse(nullptr), kJsonOk);
  EXPECT_EQ(relaxed.keys, 1);
}

TEST(JsonParser, AHandlerCancelsTheParse) {
  const std::string text = R"({"a": 1, "stop": 2, "never": 3})";
  StoppingParser parser;
  EXPECT_EQ(parser.Parse(text.data(), static_cast<ptrdiff_t>(text.size())), kJsonCancelled);
  EXPECT_TRUE(parser.cancelled());
  EXPECT_EQ(parser.keys, 2);
}

TEST(BencJson, NestingAHundredThousandDeep) {
  constexpr size_t kDepth = 100000;
  std::string arrays = std::string(kDepth, '[') + "7" + std::string(kDepth, ']');
  auto parsed = BencJson::FromText(arrays.c_str());
  ASSERT_EQ(parsed->Root().Size(), 1u);
  EXPECT_EQ(parsed->Root().At(0)->ToJson(), arrays);

  std::string objects;
  for (size_t i = 0; i < kDepth; ++i) objects += R"({"k":)";
  objects += "[]" + std::string(kDepth, '}');
  auto nested = BencJson::FromText(objects.c_str());
  ASSERT_EQ(nested->Root().Size(), 1u);
  EXPECT_EQ(nested->Root().At(0)->ToJson(), objects);

  // Cut off deep inside: the ending call fails and the partial tree is released.
  BencJson truncated;
  EXPECT_EQ(truncated.Parse(arrays.c_str(), static_cast<ptrdiff_t>(kDepth + 1)), kJsonOk);
  EXPECT_EQ(truncated.Parse(nullptr), kJsonError);
}

TEST(ParseJsonValue, GivesTheValueOfATextThatParsesWholeWithinTheDepth) {
  struct Case {
    std::string text;
    int max_depth;
    const char* value;  // as JSON; null: none
  };
  const Case cases[] = {
      {R"({"a":[1,{"b":"c"}]})", 3, R"({"a":[1,{"b":"c"}]})"},
      {"[[[]]]", 3, "[[[]]]"},
      {"[[[[]]]]", 3, nullptr},
      {R"({"a":{"b":{"c":{}}}})", 3, nullptr},
      // Depth counts open containers, not the values beside them.
      {"[[],[],[[]]]", 3, "[[],[],[[]]]"},
      {"7", 0, "7"},
      {"[]", 0, nullptr},
      {R"("text")", 1, R"("text")"},
      {R"({"a":1)", 3, nullptr},
      {"{} {}", 3, nullptr},
      {"", 3, nullptr},
      {"nope", 3, nullptr},
      {std::string(100000, '[') + std::string(100000, ']'), 32, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40) + " within " + std::to_string(c.max_depth));
    const std::optional<BencEntity> value = ParseJsonValue(c.text, c.max_depth);
    if (!c.value) {
      EXPECT_FALSE(value.has_value()) << value->ToJson();
      continue;
    }
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->ToJson(), c.value);
  }
}

TEST(MaskJsonStringValues, MasksValuesAndKeepsNamesAndOffsets) {
  const struct {
    const char* text;
    const char* masked;
  } cases[] = {
      {R"({"password": "hunter2", "port": 8888})", R"({"password": "*******", "port": 8888})"},
      // Escapes stay inside the value, names followed by comments are names.
      {R"({"a" /* c */ : "x\"y", "b": ["s", "t"]})", R"({"a" /* c */ : "****", "b": ["*", "*"]})"},
      // Quotes inside comments start no string.
      {"{\"a\": 1 // \"not a string\n, \"b\": \"v\"}", "{\"a\": 1 // \"not a string\n, \"b\": \"*\"}"},
      {R"(/* "q" */ "top")", R"(/* "q" */ "***")"},
      // Cut off inside a value or a trailing escape: masked to the end.
      {R"({"secret": "ABCDEF)", R"({"secret": "******)"},
      {R"({"s": "ab\)", R"({"s": "***)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskJsonStringValues(c.text), c.masked) << c.text;
}

}  // namespace

}  // namespace zuza
