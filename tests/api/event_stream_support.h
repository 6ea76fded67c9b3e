#pragma once
// For tests of API event queues: what a long poll was answered (the ids of
// the events, newest first, and the answer's "data"/"id", read from the
// response a loopback client received), and a poster that keeps the
// queue's deliveries for the test to count and run.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "http/http_test_server.h"

namespace zuza::api_test {

struct EventAnswer {
  std::vector<int64_t> ids;
  int64_t last_id = -1;
  std::string json;  // the body
};

inline EventAnswer ReadEventAnswer(http_test::Client& client) {
  EventAnswer answer;
  const std::string response = client.ReadResponse();
  const size_t head_end = response.find("\r\n\r\n");
  if (head_end == std::string::npos) return answer;
  answer.json = response.substr(head_end + 4);
  std::unique_ptr<BencJson> parsed =
      BencJson::FromText(answer.json.c_str(), static_cast<ptrdiff_t>(answer.json.size()));
  const BencodedDict* reply = parsed && parsed->Root().Size() ? parsed->Root().At(0)->AsDict() : nullptr;
  const BencodedDict* data = reply ? reply->GetDictConst("data") : nullptr;
  if (!data) return answer;
  answer.last_id = data->GetInt64("id", -1);
  if (const BencodedList* events = data->GetListConst("events")) {
    for (size_t i = 0; i < events->Size(); ++i) answer.ids.push_back(events->At(i)->AsDict()->GetInt64("id"));
  }
  return answer;
}

// newest, newest - 1, ... count ids.
inline std::vector<int64_t> IdsDownFrom(int64_t newest, int64_t count) {
  std::vector<int64_t> ids;
  for (int64_t i = 0; i < count; ++i) ids.push_back(newest - i);
  return ids;
}

// The deliveries posted and not yet run; any thread.
class KeptDeliveries {
 public:
  static int Keep(std::unique_ptr<VavoThreadMessage> message) {
    KeptDeliveries& kept = Get();
    std::lock_guard<std::mutex> lock(kept.mutex_);
    kept.messages_.push_back(std::move(message));
    return 1;
  }
  static KeptDeliveries& Get() {
    static auto* kept = new KeptDeliveries();
    return *kept;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
  }
  // Runs the kept ones, as the core thread would.
  void RunAll() {
    CoreLock core;
    for (std::unique_ptr<VavoThreadMessage>& message : Take()) message->Run();
  }
  // Destroys the kept ones unrun.
  void Clear() { Take(); }

 private:
  std::vector<std::unique_ptr<VavoThreadMessage>> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(messages_, {});
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<VavoThreadMessage>> messages_;
};

}  // namespace zuza::api_test
