#include "api/api_param_readers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"

namespace zuza {
namespace {

// "v" holds a text, "i" the number 5, "b" true, "l" a list of texts (a
// repeated query key), "z" a text with a NUL inside.
BencodedDict Params(const std::string& text) {
  BencodedDict params;
  params.SetStringObj("v", text);
  params.SetInt64("i", 5);
  params.SetBool("b", true);
  BencodedList* list = params.AddList("l");
  list->AppendText("1");
  list->AppendText("1");
  params.SetString("z", "12\0" "3", 4);
  return params;
}

TEST(ApiParamReadersTest, BooleansFromNumbersAndWordsOnly) {
  struct Case {
    const char* key;
    std::string text;
    ApiParamRead read;
    bool value;
  };
  const Case cases[] = {
      {"v", "TRUE", ApiParamRead::kOk, true},    {"v", "1", ApiParamRead::kOk, true},
      {"v", "False", ApiParamRead::kOk, false},  {"v", "0", ApiParamRead::kOk, false},
      {"v", "yes", ApiParamRead::kUnparsable, false}, {"v", "", ApiParamRead::kUnparsable, false},
      {"v", "2", ApiParamRead::kUnparsable, false},   {"v", "true ", ApiParamRead::kUnparsable, false},
      {"i", "", ApiParamRead::kOk, true},        {"b", "", ApiParamRead::kOk, true},
      {"l", "", ApiParamRead::kWrongType, false}, {"none", "", ApiParamRead::kAbsent, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.text);
    bool value = false;
    EXPECT_EQ(ReadBoolParam(c.key, Params(c.text), value), c.read);
    EXPECT_EQ(value, c.value);
  }
}

TEST(ApiParamReadersTest, NumbersInCSyntaxMustBeWholeAndInRange) {
  struct Case {
    const char* key;
    std::string text;
    ApiParamRead read;
    int64_t value;
  };
  const Case cases[] = {
      {"v", "0x10", ApiParamRead::kOk, 16},
      {"v", "010", ApiParamRead::kOk, 8},
      {"v", "-42", ApiParamRead::kOk, -42},
      {"v", "12abc", ApiParamRead::kUnparsable, 0},
      {"v", "9223372036854775808", ApiParamRead::kUnparsable, 0},
      {"v", "9223372036854775807", ApiParamRead::kOk, INT64_MAX},
      {"z", "", ApiParamRead::kUnparsable, 0},
      {"i", "", ApiParamRead::kOk, 5},
      {"b", "", ApiParamRead::kWrongType, 0},
      {"l", "", ApiParamRead::kWrongType, 0},
      {"none", "", ApiParamRead::kAbsent, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.text);
    int64_t value = 0;
    EXPECT_EQ(ReadInt64Param(c.key, Params(c.text), value), c.read);
    EXPECT_EQ(value, c.value);
  }
  uint64_t unsigned_value = 0;
  EXPECT_EQ(ReadUInt64Param("v", Params("18446744073709551615"), unsigned_value), ApiParamRead::kOk);
  EXPECT_EQ(unsigned_value, UINT64_MAX);
  EXPECT_EQ(ReadUInt64Param("v", Params("18446744073709551616"), unsigned_value), ApiParamRead::kUnparsable);
  EXPECT_EQ(unsigned_value, UINT64_MAX);
}

TEST(ApiParamReadersTest, StringsAreTextOnlyAndKeepEveryByte) {
  std::string value = "old";
  EXPECT_EQ(ReadStringParam("z", Params(""), value), ApiParamRead::kOk);
  EXPECT_EQ(value, std::string("12\0" "3", 4));
  EXPECT_EQ(ReadStringParam("i", Params(""), value), ApiParamRead::kWrongType);
  EXPECT_EQ(ReadStringParam("l", Params(""), value), ApiParamRead::kWrongType);
  EXPECT_EQ(ReadStringParam("none", Params(""), value), ApiParamRead::kAbsent);
  EXPECT_EQ(value, std::string("12\0" "3", 4));
}

}  // namespace
}  // namespace zuza
