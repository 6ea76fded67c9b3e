#include "base/ole_value.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/iunknown.h"
#include "base/ole_array.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

// Counts references without freeing itself, so a test can read the count
// after the last release.
class CountedObject : public IUnknown {
 public:
  int32_t QueryInterface(const GUID&, void**) override { return static_cast<int32_t>(0x80004002u); }
  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override { return --references; }
  uint32_t references = 1;
};

struct TextCase {
  const char* text;
  OleType type;
  uint64_t bits;
};

TEST(OleValueFromText, GivesBooleansIntegersOrStrings) {
  const TextCase kCases[] = {
      {"true", OleType::kBoolean, 0xFFFF},
      {"false", OleType::kBoolean, 0},
      {"True", OleType::kString, 0},  // the words are case-sensitive
      {"FALSE", OleType::kString, 0},
      {"0", OleType::kInt32, 0},
      {"007", OleType::kInt32, 7},
      {"0abc", OleType::kInt32, 0},
      {"12abc", OleType::kInt32, 12},
      {"-5", OleType::kInt32, 0xFFFFFFFB},
      {"2147483648", OleType::kInt32, 0x80000000},
      // Low 32 bits of a prefix that is not zero, even when they are.
      {"4294967296", OleType::kInt32, 0},
      {"4294967301", OleType::kInt32, 5},
      {"abc", OleType::kString, 0},
      {"", OleType::kString, 0},
      {" 5", OleType::kString, 0},
  };
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(c.text);
    OleValue value = OleValueFromText(c.text);
    EXPECT_EQ(value.type(), c.type);
    EXPECT_EQ(value.bits(), c.bits);
    if (c.type == OleType::kString) {
      EXPECT_EQ(value.text(), c.text);
    }
  }
  EXPECT_EQ(OleValueFromText("007").AsInt32(), 7);
  EXPECT_EQ(OleValueFromText("-5").AsInt32(), -5);
  EXPECT_TRUE(OleValueFromText("true").AsBoolean());
}

TEST(OleClearValue, LeavesEveryValueEmptyAndReleasesItsPayload) {
  EXPECT_EQ(OleClearValue(nullptr), kOleOk);
  CountedObject object;
  std::vector<OleValue> values;
  values.push_back(OleValue());
  values.push_back(OleValue::Null());
  values.push_back(OleValue::Void());
  values.push_back(OleValue::String("text"));
  values.push_back(OleValue::Double(2.5));
  values.push_back(OleValue::Interface(OleType::kDispatch, &object));
  EXPECT_EQ(object.references, 2u);
  for (OleValue& value : values) {
    value.reserved() = {1, 2, 3};
    EXPECT_EQ(OleClearValue(&value), kOleOk);
    EXPECT_EQ(value.type(), OleType::kEmpty);
    EXPECT_EQ(value.bits(), 0u);
    EXPECT_EQ(value.text(), "");
    EXPECT_EQ(value.reserved(), (std::array<uint16_t, 3>{0, 0, 0}));
  }
  EXPECT_EQ(object.references, 1u);
}

TEST(OleCopyValue, GivesTheDestinationItsOwnPayload) {
  OleValue source = OleValue::String("kept");
  source.reserved() = {7, 8, 9};
  OleValue destination = OleValue::Int32(3);
  ASSERT_EQ(OleCopyValue(destination, source), kOleOk);
  OleClearValue(&source);
  EXPECT_EQ(destination.type(), OleType::kString);
  EXPECT_EQ(destination.text(), "kept");
  EXPECT_EQ(destination.reserved(), (std::array<uint16_t, 3>{7, 8, 9}));

  // Copying a value onto itself keeps it.
  EXPECT_EQ(OleCopyValue(destination, destination), kOleOk);
  EXPECT_EQ(destination.text(), "kept");

  CountedObject object;
  {
    OleValue held = OleValue::Interface(OleType::kUnknown, &object);
    OleValue copy;
    ASSERT_EQ(OleCopyValue(copy, held), kOleOk);
    EXPECT_EQ(copy.object(), &object);
    EXPECT_EQ(object.references, 3u);
    OleValue moved(std::move(copy));
    EXPECT_EQ(object.references, 3u);
    EXPECT_EQ(copy.type(), OleType::kEmpty);
    // Overwriting a holder gives its reference back.
    EXPECT_EQ(OleCopyValue(moved, source), kOleOk);
    EXPECT_EQ(object.references, 2u);
  }
  EXPECT_EQ(object.references, 1u);
}

TEST(OleCopyValue, TakesTheSourceBeforeReleasingTheDestination) {
  // The source lives inside the destination's array: releasing the array
  // first would copy from freed storage.
  const OleArrayBound bound{1, 0};
  const int64_t zero[] = {0};
  std::unique_ptr<OleArray> array = OleCreateArray(OleType::kValue, {&bound, 1});
  OleValue inner = OleValue::String("inner");
  ASSERT_EQ(OlePutArrayElement(array.get(), zero, &inner), kOleOk);
  OleValue* element = OleAccessArrayData(array.get());
  OleValue holder = OleValue::Array(OleType::kValueArray, std::move(array));
  EXPECT_EQ(OleCopyValue(holder, *element), kOleOk);
  EXPECT_EQ(holder.type(), OleType::kString);
  EXPECT_EQ(holder.text(), "inner");
}

TEST(OleCopyValue, RefusesVoidAndArraysLeavingTheDestinationEmpty) {
  CaptureLog log;
  CountedObject object;
  OleArrayBound bound{2, 0};
  OleValue sources[2];
  sources[0] = OleValue::Void();
  sources[1] = OleValue::Array(OleType::kValueArray, OleCreateArray(OleType::kValue, {&bound, 1}));
  ASSERT_NE(sources[1].array(), nullptr);
  for (const OleValue& source : sources) {
    OleValue destination = OleValue::Interface(OleType::kDispatch, &object);
    EXPECT_EQ(OleCopyValue(destination, source), kOleNotSupported);
    EXPECT_EQ(destination.type(), OleType::kEmpty);
    EXPECT_EQ(object.references, 1u);
  }
  EXPECT_TRUE(log.Contains("assert failed base/ole_value.cc:"));

  OleValue value = OleValue::Int32(1);
  EXPECT_EQ(OleCopyValueChecked(nullptr, &value), kOleInvalidArgument);
  EXPECT_EQ(OleCopyValueChecked(&value, nullptr), kOleInvalidArgument);
  OleValue destination;
  EXPECT_EQ(OleCopyValueChecked(&destination, &value), kOleOk);
  EXPECT_EQ(destination.AsInt32(), 1);
}

struct ChangeCase {
  OleType from;
  uint64_t bits;
  OleType to;
  OleStatus status;
  uint64_t result;
};

TEST(OleChangeValueType, KeepsThePayloadBytesOfTheNewWidth) {
  const uint64_t two = std::bit_cast<uint64_t>(2.0);
  const ChangeCase kCases[] = {
      // The bytes are kept, the number is not converted.
      {OleType::kInt32, 0xFFFFFFFF, OleType::kInt64, kOleOk, 0xFFFFFFFF},
      {OleType::kInt64, 0x100000005, OleType::kInt16, kOleOk, 5},
      {OleType::kInt16, 0x1234, OleType::kUint8, kOleOk, 0x34},
      {OleType::kDouble, two, OleType::kInt64, kOleOk, two},
      {OleType::kDouble, two, OleType::kFloat, kOleOk, two & 0xFFFFFFFF},
      {OleType::kUint32, 9, OleType::kMachineInt, kOleOk, 9},
      // Outside the supported set.
      {OleType::kUint64, 9, OleType::kInt32, kOleUnexpected, 0},
      {OleType::kInt32, 9, OleType::kUint64, kOleUnexpected, 0},
      {OleType::kInt32, 9, OleType::kString, kOleUnexpected, 0},
  };
  for (const ChangeCase& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.from) * 100 + static_cast<int>(c.to));
    OleValue destination = OleValue::String("before");
    EXPECT_EQ(OleChangeValueType(&destination, OleValue::Number(c.from, c.bits), c.to), c.status);
    if (c.status == kOleOk) {
      EXPECT_EQ(destination.type(), c.to);
      EXPECT_EQ(destination.bits(), c.result);
    } else {
      EXPECT_EQ(destination.text(), "before");
    }
  }
  EXPECT_EQ(OleChangeValueType(nullptr, OleValue::Int32(1), OleType::kDouble), kOleOk);
  EXPECT_EQ(OleChangeValueType(nullptr, OleValue::Boolean(true), OleType::kInt32), kOleUnexpected);
}

// Bounds (count 3, lower 1) and (count 2, lower 0): six elements.
class OleArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const OleArrayBound bounds[] = {{3, 1}, {2, 0}};
    array_ = OleCreateArray(OleType::kValue, bounds);
    ASSERT_NE(array_, nullptr);
  }

  std::unique_ptr<OleArray> array_;
};

TEST_F(OleArrayTest, StoresDimensionZeroMostSignificant) {
  EXPECT_EQ(array_->size(), 6u);
  EXPECT_EQ(array_->dimensions(), 2u);
  for (int64_t i0 = 1; i0 <= 3; ++i0) {
    for (int64_t i1 = 0; i1 <= 1; ++i1) {
      const int64_t indices[] = {i0, i1};
      OleValue value = OleValue::Int32(static_cast<int32_t>(i0 * 10 + i1));
      ASSERT_EQ(OlePutArrayElement(array_.get(), indices, &value), kOleOk);
    }
  }
  OleValue* data = OleAccessArrayData(array_.get());
  ASSERT_NE(data, nullptr);
  const int32_t kExpected[] = {10, 11, 20, 21, 30, 31};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(data[i].AsInt32(), kExpected[i]) << i;
  EXPECT_EQ(data[3].AsInt32(), 21);  // (2, 1) is element 3
  EXPECT_EQ(OleUnaccessArrayData(array_.get()), kOleOk);

  const int64_t indices[] = {2, 1};
  OleValue out = OleValue::String("old");
  EXPECT_EQ(OleGetArrayElement(array_.get(), indices, &out), kOleOk);
  EXPECT_EQ(out.type(), OleType::kInt32);
  EXPECT_EQ(out.AsInt32(), 21);
}

TEST_F(OleArrayTest, RefusesIndicesOutsideTheBounds) {
  struct IndexCase {
    std::vector<int64_t> indices;
    OleStatus status;
  };
  const IndexCase kCases[] = {
      {{1, 0}, kOleOk},
      {{3, 1}, kOleOk},
      {{4, 0}, kOleBadIndex},
      {{0, 0}, kOleBadIndex},
      {{1, 2}, kOleBadIndex},
      {{1, -1}, kOleBadIndex},
      {{std::numeric_limits<int64_t>::max(), 0}, kOleBadIndex},
      {{std::numeric_limits<int64_t>::min(), 0}, kOleBadIndex},
      {{1}, kOleInvalidArgument},
      {{1, 0, 0}, kOleInvalidArgument},
  };
  OleValue value = OleValue::Int32(5);
  for (const IndexCase& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.indices));
    EXPECT_EQ(OlePutArrayElement(array_.get(), c.indices, &value), c.status);
    OleValue out;
    EXPECT_EQ(OleGetArrayElement(array_.get(), c.indices, &out), c.status);
    EXPECT_EQ(out.type(), c.status == kOleOk ? OleType::kInt32 : OleType::kEmpty);
  }
  const int64_t indices[] = {1, 0};
  EXPECT_EQ(OlePutArrayElement(nullptr, indices, &value), kOleInvalidArgument);
  EXPECT_EQ(OlePutArrayElement(array_.get(), indices, nullptr), kOleInvalidArgument);
  EXPECT_EQ(OleGetArrayElement(array_.get(), indices, nullptr), kOleInvalidArgument);
}

TEST_F(OleArrayTest, AnswersBoundsOnlyForItsOwnDimensions) {
  CaptureLog log;
  EXPECT_EQ(OleGetArrayLowerBound(array_.get(), 1), 1);
  EXPECT_EQ(OleGetArrayLowerBound(array_.get(), 2), 0);
  EXPECT_EQ(OleGetArrayLowerBound(array_.get(), 0), std::nullopt);
  EXPECT_EQ(OleGetArrayLowerBound(array_.get(), 3), std::nullopt);
  EXPECT_EQ(OleGetArrayEndBound(array_.get(), 1), 4);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(OleGetArrayEndBound(array_.get(), 2), std::nullopt);
  EXPECT_EQ(OleGetArrayLowerBound(nullptr, 1), std::nullopt);
  EXPECT_EQ(OleGetArrayEndBound(nullptr, 1), std::nullopt);
  EXPECT_EQ(OleAccessArrayData(nullptr), nullptr);
  EXPECT_EQ(log.Lines().size(), 4u);
}

TEST_F(OleArrayTest, CountsLocksWithoutGoingBelowZero) {
  CaptureLog log;
  EXPECT_EQ(OleUnlockArray(*array_), kOleUnexpected);
  EXPECT_EQ(OleLockArray(*array_), kOleOk);
  EXPECT_NE(OleAccessArrayData(array_.get()), nullptr);
  EXPECT_EQ(array_->lock_count(), 2u);
  EXPECT_EQ(OleUnaccessArrayData(array_.get()), kOleOk);
  EXPECT_EQ(OleUnlockArray(*array_), kOleOk);
  EXPECT_EQ(array_->lock_count(), 0u);
  EXPECT_EQ(OleUnlockArray(*array_), kOleUnexpected);
  EXPECT_EQ(OleUnaccessArrayData(array_.get()), kOleOk);
  EXPECT_EQ(array_->lock_count(), 0u);
  EXPECT_TRUE(log.Contains("assert failed base/ole_array.cc:"));
}

TEST_F(OleArrayTest, ReleasesWhatItsElementsHoldWhenDestroyedOrCleared) {
  CountedObject object;
  const int64_t first[] = {1, 0};
  const int64_t last[] = {3, 1};
  OleValue held = OleValue::Interface(OleType::kDispatch, &object);
  ASSERT_EQ(OlePutArrayElement(array_.get(), first, &held), kOleOk);
  ASSERT_EQ(OlePutArrayElement(array_.get(), last, &held), kOleOk);
  OleClearValue(&held);
  EXPECT_EQ(object.references, 3u);
  // Putting over an element gives back what it held.
  OleValue text = OleValue::String("t");
  ASSERT_EQ(OlePutArrayElement(array_.get(), last, &text), kOleOk);
  EXPECT_EQ(object.references, 2u);

  OleValue value = OleValue::Array(OleType::kValueArray, std::move(array_));
  OleClearValue(&value);
  EXPECT_EQ(object.references, 1u);

  const OleArrayBound bound{1, 0};
  std::unique_ptr<OleArray> other = OleCreateArray(OleType::kValue, {&bound, 1});
  held = OleValue::Interface(OleType::kUnknown, &object);
  const int64_t zero[] = {0};
  ASSERT_EQ(OlePutArrayElement(other.get(), zero, &held), kOleOk);
  OleClearValue(&held);
  EXPECT_EQ(OleDestroyArray(std::move(other)), kOleOk);
  EXPECT_EQ(object.references, 1u);
  EXPECT_EQ(OleDestroyArray(nullptr), kOleOk);
}

TEST(OleCreateArray, RefusesWhatItCannotHold) {
  CaptureLog log;
  const OleArrayBound one{1, 0};
  EXPECT_EQ(OleCreateArray(OleType::kValue, {}), nullptr);
  EXPECT_EQ(OleCreateArray(OleType::kInt32, {&one, 1}), nullptr);
  EXPECT_TRUE(log.Contains("assert failed base/ole_array.cc:"));
  const uint32_t kMax = std::numeric_limits<uint32_t>::max();
  const OleArrayBound huge[] = {{kMax, 0}, {kMax, 0}, {kMax, 0}};
  EXPECT_EQ(OleCreateArray(OleType::kValue, huge), nullptr);
  // An empty dimension gives an array with no elements, all indices refused.
  const OleArrayBound empty[] = {{0, 5}};
  std::unique_ptr<OleArray> array = OleCreateArray(OleType::kValue, empty);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->size(), 0u);
  const int64_t index[] = {5};
  OleValue out;
  EXPECT_EQ(OleGetArrayElement(array.get(), index, &out), kOleBadIndex);
}

}  // namespace

}  // namespace zuza
