#include "notifier/inotify_event_mask.h"

#include <sys/inotify.h>

namespace zuza {

namespace {

struct NamedBit {
  uint32_t bit;
  const char* name;
};

constexpr NamedBit kNamedBits[] = {
    {IN_ACCESS, "IN_ACCESS"},           {IN_ATTRIB, "IN_ATTRIB"},
    {IN_CLOSE_WRITE, "IN_CLOSE_WRITE"}, {IN_CLOSE_NOWRITE, "IN_CLOSE_NOWRITE"},
    {IN_CREATE, "IN_CREATE"},           {IN_DELETE, "IN_DELETE"},
    {IN_DELETE_SELF, "IN_DELETE_SELF"}, {IN_MODIFY, "IN_MODIFY"},
    {IN_MOVE_SELF, "IN_MOVE_SELF"},     {IN_MOVED_FROM, "IN_MOVED_FROM"},
    {IN_MOVED_TO, "IN_MOVED_TO"},       {IN_OPEN, "IN_OPEN"},
    {IN_IGNORED, "IN_IGNORED"},         {IN_ISDIR, "IN_ISDIR"},
    {IN_Q_OVERFLOW, "IN_Q_OVERFLOW"},   {IN_UNMOUNT, "IN_UNMOUNT"},
};

}  // namespace

std::string EventMaskToText(uint32_t mask) {
  std::string text;
  for (const NamedBit& named : kNamedBits) {
    if (!(mask & named.bit)) continue;
    if (!text.empty()) text += ' ';
    text += named.name;
  }
  return text;
}

}  // namespace zuza
