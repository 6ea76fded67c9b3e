// A never-destroyed static: made once with its arguments, reached through the
// holder, and its destructor never run, even when the holder's scope ends.

#include "base/no_destructor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace zuza {
namespace {

struct Counted {
  Counted(std::string name, int value) : name(std::move(name)), value(value) { ++made; }
  ~Counted() { ++destroyed; }
  std::string name;
  int value;
  static inline int made = 0;
  static inline int destroyed = 0;
};

TEST(NoDestructorTest, MakesTheObjectOnceWithItsArgumentsAndNeverDestroysIt) {
  const int made = Counted::made;
  const int destroyed = Counted::destroyed;
  {
    NoDestructor<Counted> held(std::string(100, 'x'), 7);
    EXPECT_EQ(held->name.size(), 100u);
    EXPECT_EQ((*held).value, 7);
    held->value = 8;
    EXPECT_EQ(held.get()->value, 8);
    const NoDestructor<Counted>& view = held;
    EXPECT_EQ(view->value, 8);
    // The object was made in the holder's own storage.
    EXPECT_GE(static_cast<const void*>(held.get()), static_cast<const void*>(&held));
    EXPECT_LT(static_cast<const void*>(held.get()), static_cast<const void*>(&held + 1));
    // What the object owns is freed by no one: a holder on the stack would
    // leak it, so this one frees it itself.
    std::string().swap(held->name);
  }
  EXPECT_EQ(Counted::made, made + 1);
  EXPECT_EQ(Counted::destroyed, destroyed);
}

Counted& Shared() {
  static NoDestructor<Counted> shared("shared", 1);
  return *shared;
}

TEST(NoDestructorTest, AFunctionLocalStaticIsMadeOnFirstUseOnly) {
  Counted& first = Shared();
  const int made = Counted::made;
  Counted& second = Shared();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(Counted::made, made);
  EXPECT_EQ(first.name, "shared");
}

}  // namespace
}  // namespace zuza
