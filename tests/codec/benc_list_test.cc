#include "codec/benc_list.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

TEST(BencodedList, AppendAndGetters) {
  BencodedList list;
  list.AppendInt(-1);
  list.AppendInt64(5000000000);
  list.AppendBool(true);
  list.AppendString("ab\0c", 4);
  list.AppendText("t");
  list.AppendText(nullptr);
  list.AppendBytes(ByteVector("\xff", 1));
  list.AddDict()->SetInt("k", 1);
  list.AddList()->AppendInt(2);
  ASSERT_EQ(list.Size(), 9u);

  EXPECT_EQ(list.At(0)->type(), kBencInt);
  EXPECT_EQ(list.GetInt64(0), -1);
  EXPECT_EQ(list.GetInt(1), 705032704);
  EXPECT_EQ(list.GetInt64(1), 5000000000);
  EXPECT_TRUE(list.GetBool(2));
  EXPECT_EQ(list.GetInt(2, 4), 4);
  size_t length = 0;
  EXPECT_EQ(list.GetString(3, 0, &length), "ab");
  EXPECT_EQ(length, 2u);
  const char* bytes = list.GetStringPtr(3, &length);
  EXPECT_EQ(std::string(bytes, length), std::string("ab\0c", 4));
  EXPECT_EQ(list.GetBytes(3), ByteVector("ab\0c", 4));
  EXPECT_EQ(list.GetString(4), "t");
  EXPECT_EQ(list.At(5)->type(), kBencString);
  EXPECT_EQ(list.GetBytes(6), ByteVector("\xff", 1));
  EXPECT_EQ(list.GetDict(7)->GetInt("k"), 1);
  EXPECT_EQ(list.GetListConst(8)->GetInt(0), 2);
  EXPECT_EQ(list.GetDictConst(8), nullptr);
  EXPECT_EQ(list.GetList(7), nullptr);
  EXPECT_EQ(list.GetStringPtr(0), nullptr);
}

TEST(BencodedList, RemoveAtKeepsOrder) {
  CaptureLog log;
  BencodedList list;
  list.AppendInt64(1);
  list.AppendString("s");
  list.AddList()->AppendInt(9);
  list.RemoveAt(0);
  ASSERT_EQ(list.Size(), 2u);
  EXPECT_EQ(list.GetString(0), "s");
  EXPECT_EQ(list.GetListConst(1)->GetInt(0), 9);
  list.RemoveAt(0);
  EXPECT_EQ(list.Size(), 1u);
  EXPECT_TRUE(list.At(0)->IsList());
  EXPECT_TRUE(log.Lines().empty());  // shifting elements of other kinds is no misuse
}

TEST(BencodedList, AppendMovesAndLeavesSourceNone) {
  BencodedList list;
  BencodedDict dict;
  dict.SetInt("a", 1);
  BencEntity* stored = list.Append(std::move(dict));
  EXPECT_EQ(dict.Size(), 0u);  // the entries went with it
  EXPECT_EQ(stored->AsDict()->GetInt("a"), 1);
  EXPECT_EQ(stored, list.At(0));

  BencEntity text = BencEntity::MakeString("t");
  list.Append(std::move(text));
  EXPECT_EQ(text.type(), kBencNone);
  // An element moved onto the end of its own list.
  list.Append(std::move(*list.At(1)));
  EXPECT_EQ(list.GetString(2), "t");
  EXPECT_EQ(list.At(1)->type(), kBencNone);
}

// Element pointers move when the array grows; the containers they own do not.
TEST(BencodedList, ContainersStayPutWhenTheListGrows) {
  BencodedList list;
  BencodedDict* dict = list.AddDict();
  BencodedList* inner = list.AddList();
  for (int i = 0; i < 1000; ++i) list.AppendInt(i);
  dict->SetInt("a", 1);
  inner->AppendInt(2);
  EXPECT_EQ(list.GetDict(0), dict);
  EXPECT_EQ(list.GetList(1), inner);
  list.RemoveAt(0);
  EXPECT_EQ(list.GetList(0), inner);
  EXPECT_EQ(list.GetListConst(0)->GetInt(0), 2);
}

TEST(BencodedList, Iterator) {
  BencodedList list;
  list.AddDict()->SetInt("k", 1);
  list.AppendString("x");
  list.AppendInt(3);
  list.AppendBool(true);

  BencodedList::Iterator it = list.begin();
  EXPECT_EQ(it.Get(), std::make_pair(size_t{0}, &list));
  EXPECT_EQ(it.GetDict()->GetInt("k"), 1);
  it.Next();
  EXPECT_EQ(it.GetString(), "x");
  EXPECT_EQ(it.GetList(), nullptr);
  it.Next();
  EXPECT_EQ(it.GetInt(), 3);
  EXPECT_EQ(it.GetInt64(), 3);
  it.Next();
  EXPECT_TRUE(it.GetBool());
  EXPECT_EQ(it.Value(), list.At(3));
  EXPECT_TRUE(it.NotEqual(list.end()));
  it.Next();
  EXPECT_FALSE(it.NotEqual(list.end()));
  it.Next();  // past the end still equals end
  EXPECT_FALSE(it.NotEqual(list.end()));

  BencodedList other;
  EXPECT_FALSE(other.begin().NotEqual(list.end()));  // both at their ends
  EXPECT_TRUE(list.begin().NotEqual(other.begin()));

  int count = 0;
  for (BencEntity& element : list) count += element.type() != kBencNone;
  EXPECT_EQ(count, 4);
}

TEST(BencodedList, MisuseIsReportedAndHarmless) {
  CaptureLog log;
  BencodedList list;
  list.AppendInt(1);
  EXPECT_EQ(list.At(1), nullptr);  // past the end
  EXPECT_EQ(list.GetInt(5, 7), 7);
  list.RemoveAt(3);
  EXPECT_EQ(list.Size(), 1u);
  EXPECT_EQ(list.GetDict(1), nullptr);
  EXPECT_EQ(list.GetStringPtr(1), nullptr);
  EXPECT_EQ(log.Lines().size(), 5u);  // each index past the end
}

}  // namespace

}  // namespace zuza
