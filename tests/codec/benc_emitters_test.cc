#include "codec/benc_emitters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

// What a writer appends to an empty string.
template <typename Write>
std::string Written(Write write) {
  std::string out;
  write(out);
  return out;
}

std::string Debug(BencView value) {
  return Written([&](std::string& out) { DebugTextWriter::Write(out, value, 0); });
}

std::string Xml(BencView value, const char* name, size_t depth = 0) {
  return Written([&](std::string& out) { WriteXml(out, name, value, depth); });
}

std::string KeyValue(BencView value, const char* prefix = "") {
  return Written([&](std::string& out) { WriteKeyValueText(out, value, prefix); });
}

std::string JsonString(const std::string& bytes) {
  return Written([&](std::string& out) { JsonWriter::WriteString(out, bytes); });
}

BencEntity Parsed(const char* json) {
  auto builder = BencJson::FromText(json);
  BencEntity* doc = builder->Root().At(0);
  return doc ? BencEntity(std::move(*doc)) : BencEntity();
}

// Lists and dictionaries alternating depth levels down, an int64 at the bottom.
BencEntity TreeOfDepth(size_t depth) {
  BencEntity root = BencodedList();
  BencEntity* current = &root;
  for (size_t level = 1; level < depth; ++level) {
    current = current->IsList() ? current->AsList()->Append(BencodedDict())
                                : current->AsDict()->Insert("k", BencodedList());
  }
  if (current->IsList()) {
    current->AsList()->AppendInt64(1);
  } else {
    current->AsDict()->SetInt64("k", 1);
  }
  return root;
}

TEST(JsonWriter, EscapesStrings) {
  struct Case {
    std::string bytes;
    std::string json;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x01\x1f\x00z", 4), R"("\u0001\u001f\u0000z")"},
      {"\x0b\x7f\xff/\xc3\xa9", "\"\\u000b\x7f\xff/\xc3\xa9\""},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonString(c.bytes), c.json) << c.json;
  EXPECT_EQ(Written([](std::string& out) { JsonWriter::WriteString(out, std::string_view()); }), R"("")");
  EXPECT_EQ(Written([](std::string& out) {
              out = "x";
              JsonWriter::WriteString(out, "y");
            }),
            R"(x"y")");  // appended
}

TEST(JsonWriter, CompactFormInKeyOrder) {
  BencodedDict dict;
  BencodedList* b = dict.AddList("b");
  b->AppendInt(1);
  b->AppendString("x\ny", 3);
  dict.SetBool("a", true);
  EXPECT_EQ(dict.ToJson(), R"({"a":true,"b":[1,"x\ny"]})");

  BencodedDict kinds;
  kinds.SetInt("int", -5);
  kinds.SetInt64("int64", INT64_MIN);
  kinds.AddList("empty_list");
  kinds.AddDict("empty_dict");
  kinds.SetBool("false", false);
  BencEntity null_value;
  null_value.SetNull();
  kinds.Insert("null", std::move(null_value));
  kinds.Insert("none", BencEntity());
  kinds.AddList("nones")->Append(BencEntity());
  kinds.GetList("nones")->AppendInt(2);
  kinds.GetList("nones")->Append(BencEntity());
  EXPECT_EQ(kinds.ToJson(),
            R"({"empty_dict":{},"empty_list":[],"false":false,"int":-5,"int64":-9223372036854775808,)"
            R"("none":null,"nones":[null,2,null],"null":null})");

  // A top-level none writes nothing.
  EXPECT_EQ(BencEntity().ToJson(), "");
  // A dictionary value and the dictionary itself write alike.
  BencEntity value = BencodedDict(dict);
  EXPECT_EQ(value.ToJson(), R"({"a":true,"b":[1,"x\ny"]})");
  EXPECT_EQ(Written([&](std::string& out) { JsonWriter::Write(out, *value.AsDict()); }), value.ToJson());
}

TEST(JsonWriter, WhatTheReaderGivesReadsBackTheSame) {
  const char* text = R"({"a":[1,null,true,false,"\u0001\"\\"],"b":{"c":{},"d":[[]]},"e":"x"})";
  BencEntity tree = Parsed(text);
  EXPECT_EQ(tree.ToJson(), text);
  EXPECT_TRUE(Parsed(tree.ToJson().c_str()).Equals(tree));
}

TEST(JsonWriter, ReportsADouble) {
  CaptureLog log;
  BencEntity number;
  number.SetDouble(2.5);
  EXPECT_EQ(number.ToJson(), "");
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST(DebugTextWriter, ShowsHashesInHexAndMasksSecrets) {
  BencodedDict dict;
  dict.SetString("hash", "\x0a\xff", 2);
  dict.SetInt("n", 5);
  dict.SetString("secret", "abc");
  EXPECT_EQ(Debug(dict), R"({ "hash": "AFF", "n": 5, "secret": "a***" })");

  // Every credential-like name is masked; an empty value shows only the stars.
  for (const char* key : {"secret", "accessID", "accessSecret", "key", "password", "token", "bootstrap_token",
                          "hashword", "salt"}) {
    BencodedDict credentials;
    credentials.SetString(key, "hunter2");
    EXPECT_EQ(Debug(credentials), "{ \"" + std::string(key) + "\": \"h***\" }");
    BencodedDict empty;
    empty.SetString(key, "");
    EXPECT_EQ(Debug(empty), "{ \"" + std::string(key) + "\": \"***\" }");
  }
  for (const char* key :
       {"share", "peer", "tree_hash", "pieces_hash", "pk", "p", "sig", "owner", "have_pieces_hash"}) {
    BencodedDict hashes;
    hashes.SetString(key, "\x01\xab", 2);
    EXPECT_EQ(Debug(hashes), "{ \"" + std::string(key) + "\": \"1AB\" }");
  }
}

TEST(DebugTextWriter, ModesApplyOnlyToStringsDirectlyUnderTheKey) {
  BencodedDict dict;
  dict.AddList("secret")->AppendString("abc");
  dict.SetInt("key", 12);
  dict.SetString("keys", "plain");
  dict.SetString("password", "abc");
  dict.SetString("top", "a\"b");
  dict.AddList("empty");
  dict.AddDict("d")->SetBool("t", true);
  EXPECT_EQ(Debug(dict), R"({ "d": { "t": true }, "empty": [  ], "key": 12, "keys": "plain", )"
                         R"("password": "a***", "secret": [ "abc" ], "top": "a\"b" })");

  // The top-level mode is the caller's.
  BencEntity secret = BencEntity::MakeString("abc");
  EXPECT_EQ(Written([&](std::string& out) { DebugTextWriter::Write(out, secret, 2); }), R"("a***")");
  EXPECT_EQ(Written([&](std::string& out) { DebugTextWriter::Write(out, secret, 1); }), R"("616263")");
}

TEST(DebugTextWriter, MaskedKeysHoldingNulBytes) {
  BencodedDict dict;
  dict.Insert(std::string_view("key\0suffix", 10), BencEntity::MakeString("zz"));
  EXPECT_EQ(Debug(dict), R"({ "key\u0000suffix": "z***" })");
}

TEST(DebugBencodedEmitter, PrintsDictionariesThroughTheFormatEngine) {
  BencodedDict dict;
  dict.SetString("token", "t0ken");
  dict.SetInt("n", 1);
  DebugBencodedEmitter printable(&dict);
  EXPECT_EQ(FormatString("reply %O", static_cast<const StringSerializable*>(&printable)),
            R"(reply { "n": 1, "token": "t***" })");

  BencEntity list = BencodedList();
  EXPECT_EQ(DebugBencodedEmitter(list.AsDict()).ToString(), "<invalid>");
  EXPECT_EQ(DebugBencodedEmitter(nullptr).ToString(), "<invalid>");
}

TEST(WriteHexQuoted, UpperCaseWithoutPadding) {
  EXPECT_EQ(Written([](std::string& out) { WriteHexQuoted(out, std::string_view("\x00\x0f\x10\xff", 4)); }),
            R"("0F10FF")");
  EXPECT_EQ(Written([](std::string& out) { WriteHexQuoted(out, std::string_view()); }), R"("")");
  EXPECT_EQ(Written([](std::string& out) { WriteIndent(out, 3); }), "      ");
  EXPECT_EQ(Written([](std::string& out) { WriteIndent(out, 40); }), std::string(24, ' '));
}

TEST(WriteXml, ElementsLinesAndIndentation) {
  BencodedDict dict;
  BencodedList* a = dict.AddList("a");
  a->AppendInt(1);
  a->AppendString("x y");
  EXPECT_EQ(Xml(dict, "r"),
            "<r>\r\n"
            "  <a>\r\n"
            "    <item>1</item>\r\n"
            "    <item>x%20y</item>\r\n"
            "  </a>\r\n"
            "</r>\r\n");

  BencodedDict names;
  names.SetString("empty", "");
  names.SetString("a b", "<&>");
  names.SetInt64("n", -3);
  EXPECT_EQ(Xml(names, "reply", 1),
            "  <reply>\r\n"
            "    <a%20b>%3c%26%3e</a%20b>\r\n"
            "    <empty></empty>\r\n"
            "    <n>-3</n>\r\n"
            "  </reply>\r\n");

  EXPECT_EQ(Xml(BencEntity::MakeString("v"), "s"), "<s>v</s>\r\n");
}

TEST(WriteXml, LongStringsAreWrittenWholeAndTagsCut) {
  BencodedDict dict;
  dict.SetString("s", std::string(40000, ' ').c_str());
  std::string xml = Xml(dict, "r");
  std::string encoded;
  for (int i = 0; i < 40000; ++i) encoded += "%20";
  EXPECT_NE(xml.find("  <s>" + encoded + "</s>\r\n"), std::string::npos);
  EXPECT_EQ(xml.size(), 5 + 2 + 3 + encoded.size() + 6 + 6);

  // A tag is formatted into 128 bytes.
  std::string name(200, 'n');
  EXPECT_EQ(Xml(BencEntity::MakeString("v"), name.c_str()),
            "<" + std::string(126, 'n') + "v</" + std::string(125, 'n'));
}

TEST(WriteXml, ReportsKindsWithoutContent) {
  CaptureLog log;
  BencodedDict dict;
  dict.SetBool("b", true);
  EXPECT_EQ(Xml(dict, "r"), "<r>\r\n  <b></b>\r\n</r>\r\n");
  EXPECT_TRUE(log.Contains("assert failed"));
}

TEST(WriteKeyValueText, PathsOfKeysAndIndexes) {
  BencodedDict dict;
  BencodedDict* a = dict.AddDict("a");
  a->SetInt("b", 1);
  BencodedList* c = a->AddList("c");
  c->AppendInt(5);
  c->AppendString("x");
  EXPECT_EQ(KeyValue(dict), "a.b=1\r\na.c.0=5\r\na.c.1=x\r\n");

  BencodedList list;
  list.AppendString("line\nbreak\r\\");
  list.AppendBool(false);
  list.AddList()->AddDict()->SetInt64("deep", -1);
  EXPECT_EQ(KeyValue(list, "p."), "p.0=line\\\nbreak\\\r\\\\\r\np.1=false\r\np.2.0.deep=-1\r\n");

  // A top-level scalar has no head and no line end.
  EXPECT_EQ(KeyValue(BencEntity::MakeString("a\nb")), "a\\\nb");
}

TEST(WriteKeyValueText, HeadsAreCutAt63Bytes) {
  BencodedDict dict;
  std::string key(70, 'k');
  dict.AddDict(key.c_str())->SetInt("x", 1);
  dict.SetInt(key.c_str() + 10, 2);
  EXPECT_EQ(KeyValue(dict), std::string(60, 'k') + "=2\r\n" + std::string(63, 'k') + "1\r\n");
}

TEST(IsValidJsonpCallback, AcceptsOnlyPlainNames) {
  for (const char* name : {"cb", "$", "_", "jQuery123_456", "a.b.c", "$x.y_1", "A"}) {
    EXPECT_TRUE(IsValidJsonpCallback(name)) << name;
  }
  for (const char* name : {"", "1cb", ".a", "a b", "a-b", "alert(1)//", "cb;x", "a\nb", "\xc3\xa9", "a/b"}) {
    EXPECT_FALSE(IsValidJsonpCallback(name)) << name;
  }
  EXPECT_FALSE(IsValidJsonpCallback(nullptr));
  EXPECT_TRUE(IsValidJsonpCallback(std::string(128, 'a').c_str()));
  EXPECT_FALSE(IsValidJsonpCallback(std::string(129, 'a').c_str()));
}

TEST(SerializeForContentType, ChoosesTheFormByRequestedType) {
  BencodedDict dict;
  dict.SetInt("n", 1);
  struct Case {
    const char* requested;
    const char* callback;
    const char* text;
    const char* content_type;
  };
  const Case cases[] = {
      {"text/xml; charset=UTF-8", nullptr, "<r>\r\n  <n>1</n>\r\n</r>\r\n", "text/xml; charset=UTF-8"},
      {"text/xml", "cb", "<r>\r\n  <n>1</n>\r\n</r>\r\n", "text/xml; charset=UTF-8"},
      {"text/ascii", nullptr, "n=1\r\n", "text/ascii; charset=UTF-8"},
      {"application/jsonrequest", nullptr, R"({"n":1})", "application/jsonrequest"},
      {"application/json", nullptr, R"({"n":1})", "caller's"},
      {"TEXT/XML", nullptr, R"({"n":1})", "caller's"},
      {nullptr, nullptr, R"({"n":1})", "caller's"},
      {nullptr, "cb", R"(cb({"n":1});)", "caller's"},
      {"application/jsonrequest", "$.x", R"($.x({"n":1});)", "application/jsonrequest"},
  };
  for (const Case& c : cases) {
    const char* content_type = "caller's";
    std::optional<std::string> text =
        SerializeForContentType(dict, c.requested, "r", &content_type, c.callback);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.text);
    EXPECT_STREQ(content_type, c.content_type);
  }

  BencodedDict empty;
  EXPECT_EQ(SerializeForContentType(empty, nullptr, "r", nullptr, "cb"), "cb({});");
}

TEST(SerializeForContentType, RefusesABadCallbackName) {
  BencodedDict dict;
  for (const char* requested : {static_cast<const char*>(nullptr), "application/jsonrequest"}) {
    const char* content_type = "caller's";
    EXPECT_EQ(SerializeForContentType(dict, requested, "r", &content_type, "alert(document.cookie);x"),
              std::nullopt);
    EXPECT_STREQ(content_type, "caller's");
  }
}

TEST(SerializeForContentType, WritesLargeJsonpWhole) {
  BencodedList list;
  std::string item(1000, 'x');
  for (int i = 0; i < 2000; ++i) list.AppendString(item.c_str());
  std::string jsonp = SerializeForContentType(list, nullptr, "r", nullptr, "cb").value_or("");
  EXPECT_EQ(jsonp, "cb(" + list.ToJson() + ");");
  EXPECT_GT(jsonp.size(), 2000u * 1002);
}

TEST(BencEmitters, TreesAHundredThousandDeep) {
  constexpr size_t kDepth = 100000;
  BencEntity tree = TreeOfDepth(kDepth);

  std::string json = tree.ToJson();
  EXPECT_EQ(json.size(), kDepth / 2 * (2 + 6) + 1);
  auto parsed = BencJson::FromText(json.c_str());
  ASSERT_EQ(parsed->Root().Size(), 1u);
  EXPECT_TRUE(parsed->Root().At(0)->Equals(tree));

  std::string debug = Debug(tree);
  EXPECT_EQ(debug.substr(0, 16), R"([ { "k": [ { "k")");
  EXPECT_EQ(debug.substr(debug.size() - 8), " } ] } ]");

  std::string xml = Xml(tree, "r");
  EXPECT_EQ(xml.substr(0, 15), "<r>\r\n  <item>\r\n");
  EXPECT_EQ(xml.substr(xml.size() - 17), "  </item>\r\n</r>\r\n");

  std::string lines = KeyValue(tree);
  EXPECT_EQ(lines.size(), 63 + 1 + 2);
}

}  // namespace

}  // namespace zuza
