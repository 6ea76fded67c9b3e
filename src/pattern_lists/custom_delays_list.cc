#include "pattern_lists/custom_delays_list.h"

#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "pattern_lists/feed_registry.h"

namespace zuza {

namespace {

// A delay is a number of seconds: negative and oversized numbers, strings,
// fractions and the rest count as none.
uint32_t DelayOf(const BencEntity& value) {
  if (value.type() != kBencInt && value.type() != kBencInt64) return 0;
  const int64_t seconds = value.GetInt64();
  if (seconds < 0 || seconds > std::numeric_limits<uint32_t>::max()) return 0;
  return static_cast<uint32_t>(seconds);
}

}  // namespace

std::vector<CustomDelay> ParseCustomDelays(std::string_view contents) {
  std::vector<CustomDelay> members;
  if (contents.empty()) return members;
  BencJson json;
  if (json.Parse(contents.data(), static_cast<ptrdiff_t>(contents.size())) != kJsonOk) return members;
  if (json.Parse(nullptr) != kJsonOk || json.Root().Size() != 1) return members;
  // A parsed object holds its members in bytewise order of their names.
  const BencodedDict* object = json.Root().At(0)->AsDict();
  if (!object) return members;
  for (const auto& [name, value] : *object) members.push_back({name, DelayOf(value)});
  return members;
}

void CustomDelaysList::SetFile(const std::string& path) {
  std::unique_ptr<DelaysListFeed> feed = FeedRegistry::Get().Make<DelaysListFeed>();
  feed->SetPath(path);
  AddFeed(std::move(feed));
}

uint32_t CustomDelaysList::GetDelay(std::string_view path) {
  std::lock_guard lock(mutex());
  ReloadLocked(false);
  const std::optional<Decision> decision = FindMatchLocked(path);
  if (!decision || decision->negated) return 0;
  // The delays feed is the list's only feed, so a place in match order is
  // a place in its patterns.
  const auto* feed =
      static_cast<const DelaysListFeed*>(FindFeedLocked(FeedRegistry::KeyOf<DelaysListFeed>()));
  return feed ? feed->DelayAt(decision->position) : 0;
}

uint32_t CustomDelaysList::DelaysListFeed::DelayAt(size_t position) const {
  return position < delays_.size() ? delays_[position] : 0;
}

void CustomDelaysList::DelaysListFeed::Parse(std::string_view contents) {
  delays_.clear();
  for (CustomDelay& member : ParseCustomDelays(contents)) {
    patterns_.push_back(std::move(member.pattern));
    delays_.push_back(member.seconds);
  }
}

void CustomDelaysList::DelaysListFeed::CreateDefaultFile() {
  WriteFile("{}");
}

}  // namespace zuza
