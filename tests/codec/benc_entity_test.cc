#include "codec/benc_entity.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "support/benc_values.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

// Lists and dictionaries alternate, depth levels below the root list; the
// deepest container holds the int64 7.
BencEntity DeepTree(int depth) {
  BencEntity root = BencodedList();
  BencEntity* current = &root;
  for (int level = 0; level < depth; ++level) {
    if (current->IsList()) {
      current = current->AsList()->Append(BencodedDict());
    } else {
      current = current->AsDict()->Insert("k", BencodedList());
    }
  }
  if (current->IsList()) {
    current->AsList()->AppendInt64(7);
  } else {
    current->AsDict()->SetInt64("k", 7);
  }
  return root;
}

BencEntity* Deepest(BencEntity* value) {
  for (;;) {
    BencEntity* next = nullptr;
    if (value->IsList() && value->AsList()->Size() == 1) next = value->AsList()->At(0);
    if (value->IsDict() && value->AsDict()->Size() == 1) next = value->AsDict()->Find("k");
    if (!next) return value;
    value = next;
  }
}

TEST(BencEntity, EqualityIsDeepAndByExactType) {
  CaptureLog log;
  EXPECT_FALSE(IntValue(1).Equals(Int64Value(1)));  // int and int64 are kept apart
  EXPECT_TRUE(IntValue(1).Equals(IntValue(1)));
  EXPECT_TRUE(Int64Value(5000000000).Equals(Int64Value(5000000000)));
  EXPECT_FALSE(Int64Value(5000000000).Equals(Int64Value(705032704)));
  EXPECT_TRUE(BoolValue(true).Equals(BoolValue(true)));
  EXPECT_FALSE(BoolValue(true).Equals(Int64Value(1)));
  EXPECT_TRUE(BencEntity().Equals(BencEntity()));
  EXPECT_TRUE(NullValue().Equals(NullValue()));

  // Strings compare all bytes, NULs included.
  EXPECT_TRUE(BencEntity::MakeString("a\0b", 3).Equals(BencEntity::MakeString("a\0b", 3)));
  EXPECT_FALSE(BencEntity::MakeString("a\0b", 3).Equals(BencEntity::MakeString("a\0c", 3)));
  EXPECT_FALSE(BencEntity::MakeString("a", 1).Equals(BencEntity::MakeString("a\0", 2)));

  BencodedDict a;
  a.SetInt("x", 1);
  a.SetString("y", "s");
  BencodedDict b;
  b.SetString("y", "s");
  b.SetInt("x", 1);
  EXPECT_TRUE(a.Equals(b));  // built in different orders
  b.SetInt("z", 0);
  EXPECT_FALSE(a.Equals(b));
  EXPECT_FALSE(b.Equals(a));

  BencodedList l1;
  l1.AppendInt(1);
  l1.AppendInt(2);
  BencodedList l2;
  l2.AppendInt(2);
  l2.AppendInt(1);
  EXPECT_FALSE(l1.Equals(l2));  // order matters in lists
  EXPECT_TRUE(log.Lines().empty());

  BencEntity d;
  d.SetDouble(1.5);
  EXPECT_FALSE(d.Equals(d));  // a double never equals, and is reported
  EXPECT_TRUE(log.Contains("assert failed codec/benc_entity.cc"));
}

TEST(BencEntity, ScalarGetters) {
  BencEntity big = Int64Value(5000000000);
  EXPECT_EQ(big.GetInt(), 705032704);  // the low 32 bits
  EXPECT_EQ(big.GetInt64(), 5000000000);
  EXPECT_EQ(IntValue(-1).GetInt64(), -1);  // sign-extended
  EXPECT_TRUE(Int64Value(2).GetBool());
  EXPECT_TRUE(BoolValue(true).GetBool(false));
  EXPECT_EQ(BoolValue(true).GetInt(9), 9);  // a bool is not an integer
  EXPECT_EQ(BencEntity::MakeString("12").GetInt64(-3), -3);
  EXPECT_TRUE(BencEntity::MakeString("1").GetBool(true));
  EXPECT_FALSE(BencEntity().GetBool(false));
}

TEST(BencEntity, SetInt64FromTextReadsLikeStrtoll) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"  -42xyz", -42},
      {"+7", 7},
      {"abc", 0},
      {"99999999999999999999", INT64_MAX},
      {"-99999999999999999999", INT64_MIN},
      {"0x10", 0},  // base 10 only
  };
  for (const Case& c : cases) {
    BencEntity e = IntValue(3);
    e.SetInt64FromText(c.text);
    EXPECT_EQ(e.type(), kBencInt64) << c.text;
    EXPECT_EQ(e.GetInt64(), c.value) << c.text;
  }
}

TEST(BencEntity, StringGettersAndSetters) {
  BencEntity s = BencEntity::MakeString("ab\0cd", 5);
  size_t length = 99;
  EXPECT_EQ(s.GetString(0, &length), "ab");  // cut at the first NUL
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(s.GetString(1), "ab");
  const char* bytes = s.GetStringPtr(&length);
  EXPECT_EQ(std::string(bytes, length), std::string("ab\0cd", 5));
  EXPECT_EQ(s.GetBytes(), ByteVector("ab\0cd", 5));

  s.SetString("xyz");
  EXPECT_EQ(s.GetString(), "xyz");
  s.SetString("q", 0);  // length 0 leaves it
  s.SetString(nullptr, 3);
  EXPECT_EQ(s.GetString(), "xyz");
  s.SetText(nullptr);  // a null text leaves it
  EXPECT_EQ(s.GetString(), "xyz");
  s.SetText("");  // an empty text empties it
  EXPECT_EQ(s.GetString(), "");

  length = 99;
  EXPECT_EQ(IntValue(1).GetString(0, &length), "");
  EXPECT_EQ(length, 99u);  // untouched for other kinds
  EXPECT_EQ(IntValue(1).GetStringPtr(), nullptr);

  CaptureLog log;
  BencEntity n = IntValue(4);
  n.SetString("abc");
  n.SetText("abc");
  EXPECT_EQ(n.GetInt(), 4);  // not a string: reported, unchanged
  EXPECT_EQ(log.Lines().size(), 2u);
  log.Clear();
  EXPECT_EQ(s.GetString(7), "");  // unknown selector: reported, bytes unchanged
  EXPECT_FALSE(log.Lines().empty());
}

TEST(BencEntity, CopiesAreDeepAndIndependent) {
  BencodedDict original;
  original.AddList("l")->AppendString("x");
  original.SetInt("i", 1);
  BencodedDict copy(original);
  EXPECT_TRUE(copy.Equals(original));
  copy.GetList("l")->AppendInt(2);
  EXPECT_EQ(original.GetList("l")->Size(), 1u);

  BencEntity target = BencEntity::MakeString("old");
  target = BencodedDict(original);
  EXPECT_TRUE(target.Equals(original));
  BencEntity second;
  second = target;
  target.AsDict()->GetList("l")->AppendInt(3);
  EXPECT_EQ(second.AsDict()->GetList("l")->Size(), 1u);
  BencEntity null_value = NullValue();
  target = null_value;
  EXPECT_EQ(target.type(), kBencNull);
}

TEST(BencEntity, AssignFromInsideItsOwnTree) {
  BencEntity whole = BencodedDict();
  whole.AsDict()->AddDict("a")->AddList("b")->AppendString("leaf");
  BencEntity expected = *whole.AsDict()->Find("a");
  whole = *whole.AsDict()->Find("a");  // the source is released with the old payload
  EXPECT_TRUE(whole.Equals(expected));

  BencEntity moved = BencodedDict();
  moved.AsDict()->AddDict("a")->SetInt("x", 1);
  CaptureLog log;
  moved = std::move(*moved.AsDict()->Find("a"));
  EXPECT_EQ(moved.AsDict()->GetInt("x"), 1);

  BencEntity list = BencodedList();
  list.AsList()->AppendString("only");
  list = std::move(*list.AsList()->At(0));  // a list replaced by its own string
  EXPECT_EQ(list.GetString(), "only");
  EXPECT_TRUE(log.Lines().empty());
}

// The same for a dictionary or list assigned from a container below it.
TEST(BencEntity, ContainersAssignFromInsideTheirOwnTree) {
  BencodedDict dict;
  dict.AddDict("a")->AddDict("b")->SetInt("x", 1);
  dict = *dict.GetDict("a");  // copied
  EXPECT_EQ(dict.GetDict("b")->GetInt("x"), 1);
  dict = std::move(*dict.GetDict("b"));  // taken
  EXPECT_EQ(dict.GetInt("x"), 1);
  EXPECT_EQ(dict.Size(), 1u);

  BencodedList list;
  list.AddList()->AddList()->AppendInt(2);
  list = *list.GetList(0);
  EXPECT_EQ(list.GetListConst(0)->GetInt(0), 2);
  list = std::move(*list.GetList(0));
  EXPECT_EQ(list.GetInt(0), 2);
  EXPECT_EQ(list.Size(), 1u);
}

TEST(BencEntity, DoublesAreNeverCopied) {
  CaptureLog log;
  BencEntity d;
  d.SetDouble(2.5);
  BencEntity constructed(d);
  EXPECT_EQ(constructed.type(), kBencDouble);
  EXPECT_EQ(log.Lines().size(), 1u);

  BencEntity target = IntValue(3);
  target = d;  // left as it was
  EXPECT_EQ(target.GetInt(), 3);
  EXPECT_EQ(log.Lines().size(), 2u);
}

// Moves are ordinary moves: any kind onto any kind, nothing reported.
TEST(BencEntity, MovesLeaveTheSourceNone) {
  CaptureLog log;
  BencodedDict source;
  source.SetInt("a", 1);
  BencEntity taken(std::move(source));
  EXPECT_EQ(source.Size(), 0u);  // the container is handed over whole
  EXPECT_EQ(taken.AsDict()->GetInt("a"), 1);

  // The dictionary a value owns stays where it is when the value moves.
  const BencodedDict* owned = taken.AsDict();
  BencEntity none;
  none = std::move(taken);
  EXPECT_EQ(taken.type(), kBencNone);
  EXPECT_EQ(none.AsDict(), owned);
  BencEntity null_target = NullValue();
  null_target = IntValue(5);

  BencEntity s = BencEntity::MakeString("s");
  s = IntValue(5);
  EXPECT_EQ(s.GetInt(), 5);
  s = std::move(none);
  EXPECT_EQ(s.AsDict()->GetInt("a"), 1);

  BencEntity& alias = s;
  s = std::move(alias);  // onto itself: unchanged
  EXPECT_EQ(s.AsDict()->GetInt("a"), 1);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(BencEntity, Reset) {
  BencEntity e = BencEntity::MakeString("x");
  e.Reset();
  EXPECT_EQ(e.type(), kBencNone);
  BencEntity list = BencodedList();
  list.AsList()->AddDict()->SetInt("a", 1);
  list.Reset();
  EXPECT_EQ(list.type(), kBencNone);
  EXPECT_EQ(list.AsList(), nullptr);
}

// A tree nested 100,000 deep is copied, compared, cleared and released on the
// heap: nothing walks it with the call stack.
TEST(BencEntity, DeepTreesNeedNoCallStack) {
  constexpr int kDepth = 100000;
  BencEntity tree = DeepTree(kDepth);
  BencEntity copy(tree);
  EXPECT_TRUE(copy.Equals(tree));
  Deepest(&copy)->SetInt64(8);
  EXPECT_FALSE(copy.Equals(tree));

  BencEntity assigned;
  assigned = tree;
  EXPECT_TRUE(assigned.Equals(tree));
  assigned.Reset();

  // Lists standing alone are copied, compared and released the same way.
  BencodedList standalone(*tree.AsList());
  EXPECT_TRUE(standalone.Equals(tree));
  EXPECT_TRUE(tree.Equals(standalone));
  BencodedList standalone_copy(standalone);
  EXPECT_TRUE(standalone_copy.Equals(standalone));
  standalone = BencodedList();

  BencodedDict holder;
  holder.Insert("t", std::move(copy));
  holder.Clear();  // releases the deep entry
  EXPECT_EQ(holder.Size(), 0u);

  BencEntity moved(std::move(tree));
  EXPECT_EQ(tree.type(), kBencNone);
  BencodedList list;
  list.Append(std::move(moved));
  list.RemoveAt(0);
  EXPECT_EQ(list.Size(), 0u);
  // Destruction of a deep tree at the end of its scope.
  { BencEntity scoped = DeepTree(kDepth); }
}

}  // namespace

}  // namespace zuza
