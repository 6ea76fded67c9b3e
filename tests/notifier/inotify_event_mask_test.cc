#include "notifier/inotify_event_mask.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <ios>

namespace zuza {

namespace {

TEST(EventMaskToText, NamesTheSetBitsInTheirOrder) {
  struct Case {
    uint32_t mask;
    const char* text;
  };
  const Case cases[] = {
      {0, ""},
      {IN_CREATE | IN_ISDIR, "IN_CREATE IN_ISDIR"},
      {IN_ISDIR | IN_MOVED_TO | IN_ACCESS, "IN_ACCESS IN_MOVED_TO IN_ISDIR"},
      {IN_Q_OVERFLOW, "IN_Q_OVERFLOW"},
      {IN_DONT_FOLLOW | IN_ONESHOT, ""},  // bits without a name
      {IN_UNMOUNT | IN_ONESHOT, "IN_UNMOUNT"},
      {IN_ALL_EVENTS | IN_IGNORED | IN_ISDIR | IN_Q_OVERFLOW | IN_UNMOUNT,
       "IN_ACCESS IN_ATTRIB IN_CLOSE_WRITE IN_CLOSE_NOWRITE IN_CREATE IN_DELETE IN_DELETE_SELF IN_MODIFY "
       "IN_MOVE_SELF IN_MOVED_FROM IN_MOVED_TO IN_OPEN IN_IGNORED IN_ISDIR IN_Q_OVERFLOW IN_UNMOUNT"},
  };
  for (const Case& c : cases) EXPECT_EQ(EventMaskToText(c.mask), c.text) << std::hex << c.mask;
}

}  // namespace

}  // namespace zuza
