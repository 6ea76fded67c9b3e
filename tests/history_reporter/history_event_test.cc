// A file's history event: the file's values join the event's data at the
// first read, whichever thread reads first, exactly as a dictionary filled
// with them at once would hold them.

#include "history_reporter/history_event.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zuza {

namespace {

HistoryFileValues Values(size_t hash_size, bool by_peer) {
  HistoryFileValues file;
  file.path = "photos/2024/a.jpg";
  file.name = "a.jpg";
  file.size = 4096;
  file.state = "Added";
  for (size_t i = 0; i < hash_size; ++i) file.hash[i] = static_cast<uint8_t>(0xa0 + i);
  file.hash_size = hash_size;
  if (by_peer) {
    std::array<uint8_t, HistoryFileValues::kPeerIdSize> id{};
    id.fill(0xff);
    file.by_peer = id;
  }
  return file;
}

std::shared_ptr<const HistoryEvent> FileEvent(BencodedDict data, HistoryFileValues file) {
  return std::make_shared<const HistoryEvent>(33, 1700000000, HistoryEvent::kFileEvent, 1, "Added file \"a.jpg\"",
                                              "/data/photos", std::move(data), "", std::move(file));
}

TEST(HistoryEventTest, FileValuesJoinTheDataAsWrittenAtOnce) {
  const std::string common = R"("name":"a.jpg","path":"photos/2024/a.jpg","size":4096,"state":"Added")";
  struct Case {
    const char* what;
    size_t hash_size;
    bool by_peer;
    // A value the event's maker gave, and one of a file value's keys.
    bool with_other;
    bool with_same_key;
    std::string json;
  };
  const Case cases[] = {
      {"no hash", 0, false, false, false, "{" + common + "}"},
      {"a SHA-1 hash in upper-case hex", 20, false, false, false,
       R"({"hash":"A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3",)" + common + "}"},
      {"a SHA-256 hash", 32, false, false, false,
       R"({"hash":"A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF",)" + common + "}"},
      {"the peer's id in Base32", 0, true, false, false,
       R"({"by_peer":"77777777777777777777777777777777",)" + common + "}"},
      {"the maker's own value kept", 0, false, true, false, R"({"from_path":"a.txt",)" + common + "}"},
      {"the maker's value of a file key kept", 0, false, false, true,
       R"({"name":"stale","path":"photos/2024/a.jpg","size":4096,"state":"Added"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BencodedDict data;
    if (c.with_other) data.SetTextCStr("from_path", "a.txt");
    if (c.with_same_key) data.SetTextCStr("name", "stale");
    const std::shared_ptr<const HistoryEvent> event = FileEvent(std::move(data), Values(c.hash_size, c.by_peer));
    EXPECT_EQ(event->Data().ToJson(), c.json);
    // A second read sees the same dictionary.
    EXPECT_EQ(&event->Data(), &event->Data());
    EXPECT_EQ(event->Data().ToJson(), c.json);
  }
}

TEST(HistoryEventTest, EventWithoutFileValuesKeepsItsData) {
  BencodedDict data;
  data.SetTextCStr("access", "RW");
  const auto event = std::make_shared<const HistoryEvent>(12, 1700000000, HistoryEvent::kInformation, 1, "Added",
                                                          "/data/photos", std::move(data), "");
  EXPECT_EQ(event->Data().ToJson(), R"({"access":"RW"})");
}

// The event is shared with the threads that format and send it: the first
// reads may come at once, and each sees the whole dictionary.
TEST(HistoryEventTest, FirstReadsFromSeveralThreadsSeeOneDictionary) {
  const std::shared_ptr<const HistoryEvent> event = FileEvent(BencodedDict(), Values(20, true));
  constexpr size_t kThreads = 4;
  std::vector<std::string> seen(kThreads);
  std::vector<const BencodedDict*> where(kThreads);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      where[i] = &event->Data();
      seen[i] = where[i]->ToJson();
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < kThreads; ++i) {
    EXPECT_EQ(where[i], where[0]);
    EXPECT_EQ(seen[i], seen[0]);
  }
  EXPECT_NE(seen[0].find(R"("by_peer":"77777777777777777777777777777777")"), std::string::npos) << seen[0];
  EXPECT_NE(seen[0].find(R"("hash":"A0A1A2A3A4A5A6A7A8A9AAABACADAEAFB0B1B2B3")"), std::string::npos) << seen[0];
}

}  // namespace

}  // namespace zuza
