#include "lang/localized_text_table.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "util/log.h"

namespace {

struct BuiltInText {
  int id;
  const char* text;
};

// The English texts; rows no part of the daemon uses stay empty.
constexpr BuiltInText kBuiltInTexts[] = {
    {0, "B"}, {1, "EB"}, {2, "GB"}, {3, "kB"}, {4, "MB"}, {5, "PB"}, {6, "TB"},
    {267, "%dd %dh"}, {268, "%dh %dm"}, {269, "%dm %ds"}, {270, "%ds"}, {271, "%dw %dd"}, {272, "%dy %dw"},
};

std::mutex g_store_mutex;
std::deque<std::string> g_store;  // owns every text ever set

}  // namespace

void LocalizedTextTable::Set(int id, const char* text) {
  if (!LOG_ASSERT(id >= 0 && id < kRowCount)) return;
  const char* kept;
  {
    std::lock_guard<std::mutex> lock(g_store_mutex);
    kept = g_store.emplace_back(text ? text : "").c_str();
  }
  rows_[id].store(kept, std::memory_order_release);
}

void LocalizedTextTable::SetUpBuiltInTexts() {
  for (const BuiltInText& row : kBuiltInTexts) Set(row.id, row.text);
}
