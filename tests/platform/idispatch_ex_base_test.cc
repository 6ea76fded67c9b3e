#include "platform/idispatch_ex_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/capture_log.h"

namespace zuza {

namespace {

constexpr DispatchMember kTable[] = {
    {"alpha", 10, fdexPropCanCall},
    {"gamma", 30, fdexPropCanGet | fdexPropCanCall},
    {"beta", 20, fdexPropCanGet},
    {nullptr, 0, 0},
};
constexpr DispatchMember kEmptyTable[] = {{nullptr, 0, 0}};

// A script object: its members are readable (and writable) properties
// holding variants. Counts its destructions.
class PropertyObject final : public IDispatchExBase {
 public:
  PropertyObject(const DispatchMember* table, int* destroyed) : IDispatchExBase(table), destroyed_(destroyed) {}

  HRESULT Invoke(DISPID id, const GUID&, LCID, uint16_t flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 uint32_t*) override {
    auto found = values.find(id);
    if (flags & DISPATCH_PROPERTYPUT) {
      if (!params || params->cArgs != 1) return DISP_E_BADPARAMCOUNT;
      puts.emplace_back(id, params->rgvarg[0]);
      if (params->rgvarg[0].vt == VT_BSTR) puts.back().second.bstrVal = SysAllocString(params->rgvarg[0].bstrVal);
      return S_OK;
    }
    if (found == values.end()) return E_FAIL;
    *result = found->second;
    if (found->second.vt == VT_BSTR) result->bstrVal = SysAllocString(found->second.bstrVal);
    return S_OK;
  }

  void SetText(DISPID id, const char* text) {
    VARIANT value = {};
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(text);
    values[id] = value;
  }
  void SetInt(DISPID id, int32_t number) {
    VARIANT value = {};
    value.vt = VT_I4;
    value.lVal = number;
    values[id] = value;
  }

  std::map<DISPID, VARIANT> values;
  std::vector<std::pair<DISPID, VARIANT>> puts;

 private:
  ~PropertyObject() override {
    for (auto& [id, value] : values) VariantClear(&value);
    for (auto& [id, value] : puts) VariantClear(&value);
    if (destroyed_) ++*destroyed_;
  }
  int* destroyed_;
};

class IDispatchExBaseTest : public ::testing::Test {
 protected:
  ~IDispatchExBaseTest() override {
    if (object_) object_->Release();
  }
  int destroyed_ = 0;
  PropertyObject* object_ = new PropertyObject(kTable, &destroyed_);
};

TEST_F(IDispatchExBaseTest, QueryInterfaceHandsOutTheObjectForItsFourIdentifiersOnly) {
  for (const GUID& iid : {IID_IDispatchEx, IID_IDispatch, IID_IUnknown, IID_IDispatchExBase}) {
    void* out = nullptr;
    EXPECT_EQ(object_->QueryInterface(iid, &out), S_OK);
    EXPECT_EQ(out, static_cast<IDispatchEx*>(object_));
    // The reference QueryInterface added, and the one AddRef adds now.
    EXPECT_EQ(object_->AddRef(), 3u);
    object_->Release();
    object_->Release();
  }
  void* untouched = &destroyed_;
  const GUID other = {0x12345678, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  EXPECT_EQ(object_->QueryInterface(other, &untouched), E_NOINTERFACE);
  EXPECT_EQ(E_NOINTERFACE, static_cast<HRESULT>(0x80004002u));
  EXPECT_EQ(untouched, &destroyed_);
  EXPECT_EQ(object_->QueryInterface(IID_NULL, &untouched), E_NOINTERFACE);
  EXPECT_EQ(object_->AddRef(), 2u);
  object_->Release();
}

TEST_F(IDispatchExBaseTest, ReleaseToZeroDestroysOnce) {
  EXPECT_EQ(object_->AddRef(), 2u);
  EXPECT_EQ(object_->Release(), 1u);
  EXPECT_EQ(destroyed_, 0);
  EXPECT_EQ(std::exchange(object_, nullptr)->Release(), 0u);
  EXPECT_EQ(destroyed_, 1);
}

TEST_F(IDispatchExBaseTest, NamesAndIdsAreLookedUpByExactBytes) {
  char unknown[] = "Alpha";
  char known[] = "beta";
  char* names[] = {unknown, known};
  DISPID ids[2] = {-5, -5};
  EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[0], 0);
  EXPECT_EQ(ids[1], 20);
  EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, names, 0, 0, ids), S_OK);

  DISPID id = -5;
  EXPECT_EQ(object_->GetDispID(unknown, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, -5);
  EXPECT_EQ(object_->GetDispID(known, 0, &id), S_OK);
  EXPECT_EQ(id, 20);

  BSTR name = nullptr;
  EXPECT_EQ(object_->GetMemberName(30, &name), S_OK);
  EXPECT_STREQ(name, "gamma");
  SysFreeString(name);
  EXPECT_EQ(object_->GetMemberName(0, &name), DISP_E_UNKNOWNNAME);

  uint32_t properties = 0;
  EXPECT_EQ(object_->GetMemberProperties(30, fdexPropCanGet, &properties), S_OK);
  EXPECT_EQ(properties, fdexPropCanGet | fdexPropCanCall);
  EXPECT_EQ(object_->GetMemberProperties(40, 0, &properties), DISP_E_UNKNOWNNAME);
}

TEST_F(IDispatchExBaseTest, EnumerationFollowsTheTableThenEnds) {
  std::vector<DISPID> seen;
  DISPID id = DISPID_STARTENUM;
  HRESULT result;
  while ((result = object_->GetNextDispID(fdexEnumAll, id, &id)) == S_OK) seen.push_back(id);
  EXPECT_EQ(result, S_FALSE);
  EXPECT_EQ(seen, (std::vector<DISPID>{10, 30, 20}));
  EXPECT_EQ(id, 20);  // untouched by the last call

  CaptureLog log;
  EXPECT_EQ(object_->GetNextDispID(fdexEnumAll, 99, &id), S_FALSE);
  EXPECT_TRUE(log.Contains("assert failed"));

  int empty_destroyed = 0;
  auto* empty = new PropertyObject(kEmptyTable, &empty_destroyed);
  id = 7;
  EXPECT_EQ(empty->GetNextDispID(fdexEnumAll, DISPID_STARTENUM, &id), S_OK);
  EXPECT_EQ(id, 0);
  empty->Release();
  EXPECT_EQ(empty_destroyed, 1);
}

TEST_F(IDispatchExBaseTest, GetParamsReadsEveryNamedPropertyOfTheOneObject) {
  object_->SetText(10, "hello");
  object_->SetInt(20, 42);
  VARIANT argument = {};
  argument.vt = VT_DISPATCH;
  argument.pdispVal = object_;
  DISPPARAMS params = {&argument, nullptr, 1, 0};
  const char* names[] = {"alpha", "beta"};
  const uint32_t types[] = {VT_BSTR, VT_I4};
  VARIANT values[2] = {};
  ASSERT_EQ(object_->GetParams(&params, names, types, values, 2), S_OK);
  EXPECT_STREQ(values[0].bstrVal, "hello");
  EXPECT_EQ(values[1].lVal, 42);
  VariantClear(&values[0]);
  VariantClear(&values[1]);
  EXPECT_EQ(object_->GetParams(nullptr, names, types, values, 0), S_OK);

  struct Case {
    const char* what;
    DISPPARAMS params;
    const char* name;
    uint32_t type;
  };
  VARIANT two[2] = {argument, argument};
  VARIANT text = {};
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString("x");
  const Case cases[] = {
      {"two arguments", {two, nullptr, 2, 0}, "alpha", VT_BSTR},
      {"a text argument", {&text, nullptr, 1, 0}, "alpha", VT_BSTR},
      {"another type", params, "beta", VT_BSTR},
      {"no such name", params, "delta", VT_BSTR},
      {"unreadable property", params, "gamma", VT_I4},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    VARIANT value = {};
    EXPECT_EQ(object_->GetParams(&c.params, &c.name, &c.type, &value, 1), DISP_E_BADPARAMCOUNT);
    VariantClear(&value);
  }
  VariantClear(&text);
}

TEST_F(IDispatchExBaseTest, RedirectParamsCopiesSharedNamesAndLogsTheRest) {
  constexpr DispatchMember kDestination[] = {{"beta", 7, fdexPropCanGet}, {"alpha", 8, fdexPropCanGet}, {nullptr, 0, 0}};
  auto* destination = new PropertyObject(kDestination, nullptr);
  object_->SetText(10, "a");
  object_->SetInt(20, 2);  // gamma (30) has no value: unreadable
  CaptureLog log;
  EXPECT_EQ(object_->RedirectParams(object_, destination), S_OK);
  ASSERT_EQ(destination->puts.size(), 2u);
  // Name order: alpha, beta.
  EXPECT_EQ(destination->puts[0].first, 8);
  EXPECT_STREQ(destination->puts[0].second.bstrVal, "a");
  EXPECT_EQ(destination->puts[1].first, 7);
  EXPECT_EQ(destination->puts[1].second.lVal, 2);
  EXPECT_TRUE(log.Contains("RedirectParams error: param \"gamma\" not found in destination dispatcher"));

  constexpr DispatchMember kDisjoint[] = {{"zeta", 9, fdexPropCanGet}, {nullptr, 0, 0}};
  auto* disjoint = new PropertyObject(kDisjoint, nullptr);
  log.Clear();
  object_->RedirectParams(object_, disjoint);
  EXPECT_EQ(log.CountLines("not found in destination dispatcher"), 3u);
  EXPECT_TRUE(disjoint->puts.empty());
  EXPECT_EQ(object_->RedirectParams(nullptr, disjoint), DISP_E_BADPARAMCOUNT);
  destination->Release();
  disjoint->Release();
}

TEST(DispatchTypesTest, VariantLayoutAndTexts) {
  VARIANT value;
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(std::string_view("ab\0c", 4));
  EXPECT_EQ(memcmp(value.bstrVal, "ab\0c", 5), 0);
  EXPECT_EQ(VariantClear(&value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);
  EXPECT_EQ(value.bstrVal, nullptr);
  EXPECT_EQ(E_FAIL, static_cast<HRESULT>(0x80000008u));
  EXPECT_LT(DISP_E_BADPARAMCOUNT, 0);
}

}  // namespace

}  // namespace zuza
