#include "settings/typed_val.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "support/benc_values.h"

namespace zuza {

namespace {

using TS = TransferSettings;
using namespace std::chrono_literals;

// One Load: the entity, whether it is taken, and the value afterwards.
template <typename T>
struct LoadCase {
  const char* what;
  std::function<BencEntity()> entity;
  bool taken;
  T value;
};

template <typename T>
void RunLoads(const T& start, const std::vector<LoadCase<T>>& cases) {
  for (const auto& c : cases) {
    TS::TypedVal<T> v(1, "x", 0x41, start);
    EXPECT_EQ(v.Load(c.entity(), nullptr), c.taken) << c.what;
    EXPECT_EQ(v.Get(), c.taken ? c.value : start) << c.what;
  }
}

TEST(TypedValLoad, Bool) {
  RunLoads<bool>(false,
                 {
                     {"int 2", [] { return IntValue(2); }, true, true},
                     {"int64 of zero low bits", [] { return Int64Value(int64_t{1} << 32); }, true, false},
                     {"bool", [] { return BoolValue(true); }, true, true},
                     {"1", [] { return StringValue("1"); }, true, true},
                     {"True", [] { return StringValue("True"); }, true, true},
                     {"true", [] { return StringValue("true"); }, true, true},
                     {"TRUE", [] { return StringValue("TRUE"); }, false, false},
                     {"yes", [] { return StringValue("yes"); }, false, false},
                     {"list", [] { return BencEntity(BencodedList()); }, false, false},
                 });
  RunLoads<bool>(true, {
                           {"False", [] { return StringValue("False"); }, true, false},
                           {"0", [] { return StringValue("0"); }, true, false},
                           {"00", [] { return StringValue("00"); }, false, true},
                       });
}

TEST(TypedValLoad, Int) {
  RunLoads<int32_t>(7, {
                           {"int", [] { return IntValue(-3); }, true, -3},
                           {"int64 low 32 bits", [] { return Int64Value((int64_t{1} << 32) + 5); }, true, 5},
                           {"hex text", [] { return StringValue("0x10"); }, true, 16},
                           {"past 32 bits", [] { return StringValue("99999999999"); }, true, -1},
                           {"trailing blank", [] { return StringValue("12 "); }, false, 0},
                           {"word", [] { return StringValue("ten"); }, false, 0},
                           {"bool", [] { return BoolValue(true); }, false, 0},
                       });
}

TEST(TypedValLoad, IntTextWithANulIsRefused) {
  TS::TypedVal<int32_t> v(1, "x", 1, 7);
  const char five_nul_nine[] = {'5', '\0', '9'};
  BencEntity e;
  e.AssignString(std::string_view(five_nul_nine, sizeof(five_nul_nine)));
  EXPECT_FALSE(v.Load(e, nullptr));
  EXPECT_EQ(v.Get(), 7);
}

TEST(TypedValLoad, DoubleOnlyFromText) {
  RunLoads<double>(1.0, {
                            {"0.25", [] { return StringValue("0.25"); }, true, 0.25},
                            {"trailing text ignored", [] { return StringValue("1.5abc"); }, true, 1.5},
                            {"int", [] { return IntValue(5); }, false, 0},
                            {"no number", [] { return StringValue("abc"); }, false, 0},
                            {"out of range", [] { return StringValue("1e999"); }, false, 0},
                        });
}

TEST(TypedValLoad, TextAndList) {
  RunLoads<std::string>("a", {
                                 {"text", [] { return StringValue("b;c"); }, true, "b;c"},
                                 {"int", [] { return IntValue(5); }, false, ""},
                             });
  RunLoads<TS::TextList>({"old"}, {
                                      {"list",
                                       [] {
                                         BencodedList l;
                                         l.AppendText("a");
                                         l.AppendInt(5);  // not a text: ""
                                         l.AppendText("b");
                                         return BencEntity(std::move(l));
                                       },
                                       true,
                                       {"a", "", "b"}},
                                      {"empty list", [] { return BencEntity(BencodedList()); }, true, {}},
                                      {"text", [] { return StringValue("a"); }, false, {}},
                                  });
}

TEST(TypedValLoad, DurationOnlyFromWholeUnsignedDecimalText) {
  RunLoads<TS::Duration>(7ms,
                         {
                             {"1500", [] { return StringValue("1500"); }, true, 1500ms},
                             {"int", [] { return IntValue(5); }, false, 0ms},
                             {"sign", [] { return StringValue("-5"); }, false, 0ms},
                             {"plus", [] { return StringValue("+5"); }, false, 0ms},
                             {"blank", [] { return StringValue(" 5"); }, false, 0ms},
                             {"empty", [] { return StringValue(""); }, false, 0ms},
                             {"hex", [] { return StringValue("0x5"); }, false, 0ms},
                             {"too large", [] { return StringValue("9223372036854775808"); }, false, 0ms},
                         });
}

TEST(TypedValLoad, ChangedMaskOnlyWhenTheValueChanges) {
  TS::TypedVal<std::string> v(3, "x", 0x83, "a");
  uint32_t mask = 0x100;
  EXPECT_TRUE(v.Load(StringValue("a"), &mask));
  EXPECT_EQ(mask, 0x100u);
  EXPECT_TRUE(v.Load(StringValue("b"), &mask));
  EXPECT_EQ(mask, 0x183u);
  EXPECT_FALSE(v.Load(IntValue(1), &mask));
  EXPECT_TRUE(v.Load(StringValue("c"), nullptr));
  EXPECT_EQ(v.Get(), "c");
}

TEST(TypedValSave, FormsOfEachKind) {
  BencodedDict dict;
  TS::TypedVal<double>(0, "d", 1, 0.05).Save(&dict);
  TS::TypedVal<TS::Duration>(1, "ms", 1, 100ms).Save(&dict);
  TS::TypedVal<bool>(2, "b", 1, true).Save(&dict);
  TS::TypedVal<int32_t>(3, "i", 1, -1).Save(&dict);
  TS::TypedVal<TS::TextList>(4, "l", 1, {"p", "q"}).Save(&dict);
  TS::TypedVal<std::string>(5, "s", 1, "t").Save(&dict);
  EXPECT_EQ(dict.GetString("d"), "0.050000");
  EXPECT_EQ(dict.GetString("ms"), "100");
  EXPECT_EQ(dict.Find("b")->type(), kBencBool);
  EXPECT_EQ(dict.Find("i")->type(), kBencInt);
  EXPECT_EQ(dict.GetInt("i", 0), -1);
  ASSERT_NE(dict.GetListConst("l"), nullptr);
  EXPECT_EQ(dict.GetListConst("l")->GetString(1), "q");
  EXPECT_EQ(dict.GetString("s"), "t");

  // An entry already under the name stays as it was, lists included.
  TS::TypedVal<TS::TextList>(4, "l", 1, {"other"}).Save(&dict);
  TS::TypedVal<std::string>(5, "s", 1, "other").Save(&dict);
  EXPECT_EQ(dict.GetListConst("l")->Size(), 2u);
  EXPECT_EQ(dict.GetString("s"), "t");
}

TEST(TypedValEquals, SameKindAndValue) {
  TS::TypedVal<std::string> a(1, "x", 1, "v");
  TS::TypedVal<std::string> b(1, "x", 1, "v");
  TS::TypedVal<std::string> c(1, "x", 1, "w");
  EXPECT_TRUE(a.Equals(b));
  EXPECT_TRUE(a.Equals(a));  // one read hold, no self-deadlock
  EXPECT_FALSE(a.Equals(c));
  EXPECT_FALSE(TS::TypedVal<int32_t>(1, "x", 1, 1).Equals(TS::TypedVal<bool>(1, "x", 1, true)));
  TS::TypedVal<double> nan(1, "x", 1, std::nan(""));
  EXPECT_FALSE(nan.Equals(nan));
  EXPECT_TRUE(TS::TypedVal<TS::TextList>(1, "x", 1, {"a", "b"})
                  .Equals(TS::TypedVal<TS::TextList>(1, "x", 1, {"a", "b"})));
  EXPECT_FALSE(
      TS::TypedVal<TS::TextList>(1, "x", 1, {"a", "b"}).Equals(TS::TypedVal<TS::TextList>(1, "x", 1, {"a"})));
}

TEST(TypedValClone, KeepsEverythingButTheLock) {
  TS::TypedVal<TS::Duration> v(129, "net.utp3.expected_send_duration", 0x43, 1ms);
  v.set_read_only(true);
  std::unique_ptr<TS::BaseVal> copy = v.Clone();
  EXPECT_EQ(copy->id(), 129u);
  EXPECT_EQ(copy->name(), "net.utp3.expected_send_duration");
  EXPECT_EQ(copy->class_mask(), 0x43u);
  EXPECT_TRUE(copy->read_only());
  EXPECT_EQ(copy->Type(), typeid(TS::Duration));
  EXPECT_TRUE(copy->Equals(v));
}

}  // namespace

}  // namespace zuza
