#include "api/api_param_readers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "codec/benc_dict.h"

namespace zuza {
namespace {

// The parameter "p" as the request gives it: a text, or a JSON value set by
// the case.
struct GivenParam {
  std::string label;
  std::function<void(BencodedDict&)> set;
};

GivenParam TextParam(std::string text) {
  return {"\"" + text + "\"", [text](BencodedDict& params) { params.SetStringObj("p", text); }};
}

TEST(ApiParamReadersTest, BooleansReadIntegersAndTheirFourTextsInAnyCase) {
  const struct {
    GivenParam given;
    ApiParamRead read;
    bool value;
  } cases[] = {
      {TextParam("TRUE"), ApiParamRead::kRead, true},
      {TextParam("False"), ApiParamRead::kRead, false},
      {TextParam("1"), ApiParamRead::kRead, true},
      {TextParam("0"), ApiParamRead::kRead, false},
      {TextParam("yes"), ApiParamRead::kBadText, false},
      {TextParam("01"), ApiParamRead::kBadText, false},
      {TextParam(std::string("true\0x", 6)), ApiParamRead::kBadText, false},
      {TextParam(""), ApiParamRead::kBadText, false},
      {{"7", [](BencodedDict& p) { p.SetInt("p", 7); }}, ApiParamRead::kRead, true},
      {{"2^32 (int64)", [](BencodedDict& p) { p.SetInt64("p", int64_t{1} << 32); }},
       ApiParamRead::kRead,
       true},
      {{"false", [](BencodedDict& p) { p.SetBool("p", false); }}, ApiParamRead::kRead, false},
      {{"list", [](BencodedDict& p) { p.AddList("p"); }}, ApiParamRead::kWrongType, false},
      {{"dict", [](BencodedDict& p) { p.AddDict("p"); }}, ApiParamRead::kWrongType, false},
      {{"absent", [](BencodedDict&) {}}, ApiParamRead::kAbsent, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.label);
    BencodedDict params;
    c.given.set(params);
    bool value = !c.value;
    EXPECT_EQ(ReadBoolParam("p", params, value), c.read);
    if (c.read == ApiParamRead::kRead) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST(ApiParamReadersTest, IntegersReadWholeTextsInAnyBaseWithin64Bits) {
  const struct {
    GivenParam given;
    ApiParamRead read;
    int64_t value;
  } cases[] = {
      {TextParam("60"), ApiParamRead::kRead, 60},
      {TextParam("0x10"), ApiParamRead::kRead, 16},
      {TextParam("010"), ApiParamRead::kRead, 8},
      {TextParam("-9223372036854775808"), ApiParamRead::kRead, INT64_MIN},
      {TextParam("9223372036854775808"), ApiParamRead::kBadText, 0},
      {TextParam("12abc"), ApiParamRead::kBadText, 0},
      {TextParam(std::string("12\0"
                             "3",
                             4)),
       ApiParamRead::kBadText, 0},
      {{"int64", [](BencodedDict& p) { p.SetInt64("p", int64_t{1} << 40); }},
       ApiParamRead::kRead,
       int64_t{1} << 40},
      {{"-3", [](BencodedDict& p) { p.SetInt("p", -3); }}, ApiParamRead::kRead, -3},
      {{"true", [](BencodedDict& p) { p.SetBool("p", true); }}, ApiParamRead::kWrongType, 0},
      {{"list", [](BencodedDict& p) { p.AddList("p"); }}, ApiParamRead::kWrongType, 0},
      {{"absent", [](BencodedDict&) {}}, ApiParamRead::kAbsent, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.label);
    BencodedDict params;
    c.given.set(params);
    int64_t value = -1;
    EXPECT_EQ(ReadInt64Param("p", params, value), c.read);
    EXPECT_EQ(value, c.read == ApiParamRead::kRead ? c.value : -1);
  }
}

}  // namespace
}  // namespace zuza
