// The upload of the agent's cached events to the console's events server,
// and the handler's once-a-second work (sending, expiry, memory, the
// index's save).
//
// Threads: the core message thread (the tick, the HTTP completion, the
// management channel's callbacks), so requests never overlap; the cache
// under the handler's mutex, never held while a request is built or sent.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/json_reader.h"
#include "core/message_thread.h"
#include "core/run_context.h"
#include "http/http_client_connection.h"
#include "http/http_request.h"
#include "identity/peer_id.h"
#include "management_agent/agent_log.h"
#include "management_agent/managed_client.h"
#include "management_agent/mc_event_handler.h"
#include "manager/vavo_manager.h"
#include "net/connection_pool.h"
#include "net/data_pipe_thread_config.h"
#include "platform/clock_cache.h"
#include "settings/setting_ids.h"
#include "settings/settings_values.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

constexpr int kReplyDepth = 8;

uint64_t LastId(const MCEventHandler::Batch& regular, const MCEventHandler::Batch& errors) {
  const MCEventHandler::Batch& last = errors.empty() ? regular : errors;
  return last.empty() ? 0 : static_cast<uint64_t>(last.back()->GetInt64("id", 0));
}

int32_t Setting(const RunContext* context, size_t id, int32_t fallback) {
  const std::shared_ptr<TransferSettings> settings = context ? context->settings() : nullptr;
  return settings ? settings->Get<int32_t>(id) : fallback;
}

}  // namespace

void MCEventHandler::SetEventsServerUrl(std::string url) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_server_url_ = std::move(url);
  events_sender_ = nullptr;
  priority_ = kPriorityAll;
}

void MCEventHandler::SetEventsSender(EventsSender sender) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_server_url_.clear();
  events_sender_ = std::move(sender);
}

bool MCEventHandler::IsClientConnected() const {
  const std::shared_ptr<ManagedClient> client = client_.lock();
  return client && client->state() == ManagedClientState::CONNECTED;
}

uint64_t MCEventHandler::CountPendingEvents(bool restricted) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!restricted || priority_ == kPriorityAll) return queues_.CountEvents();
  if (priority_ == kPriorityErrorsAndWarnings) return queues_.CountEvents(EventsCacheQueues::kErrorsAndWarningsQueue);
  return 0;
}

bool MCEventHandler::HasPendingEvents(bool restricted) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return HasPendingEventsLocked(restricted);
}

bool MCEventHandler::HasPendingEventsLocked(bool restricted) const {
  if (!restricted || priority_ == kPriorityAll) return queues_.HasEvents();
  if (priority_ == kPriorityErrorsAndWarnings) return queues_.HasEvents(EventsCacheQueues::kErrorsAndWarningsQueue);
  return false;
}

int64_t MCEventHandler::OldestPendingEventTime(bool restricted) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!restricted || priority_ == kPriorityAll) return queues_.FirstEventTime();
  if (priority_ == kPriorityErrorsAndWarnings)
    return queues_.FirstEventTime(EventsCacheQueues::kErrorsAndWarningsQueue);
  return 0;
}

int64_t MCEventHandler::GetSendInterval() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return GetSendIntervalLocked();
}

int64_t MCEventHandler::GetSendIntervalLocked() const {
  if (priority_ != kPriorityAll && !HasPendingEventsLocked(true))
    return Setting(context_.get(), kMcEventsRequestPriorityInterval, 60);
  return Setting(context_.get(), kMcEventsSendInterval, 10);
}

int32_t MCEventHandler::priority() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return priority_;
}

bool MCEventHandler::request_in_flight() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return request_in_flight_;
}

void MCEventHandler::SendEvents() {
  Batch regular;
  Batch errors;
  BencodedDict request;
  EventsSender sender;
  std::string url;
  int32_t priority = kPriorityNone;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int64_t now = CachedNow();
    last_send_attempt_ = now;
    if (!loaded_ || (events_server_url_.empty() && !events_sender_) || now < next_allowed_send_ ||
        request_in_flight_ || !(HasPendingEventsLocked(false) || priority_ >= kPriorityNone)) {
      return;
    }
    const int32_t pack = Setting(context_.get(), kMcEventsPackSize, 30);
    const size_t limit = pack > 0 ? static_cast<size_t>(pack) : 0;
    if (priority_ == kPriorityAll || priority_ == kPriorityErrorsAndWarnings) {
      std::vector<CachedEventRecord> read;
      size_t n = queues_.ReadEvents(read, EventsCacheQueues::kErrorsAndWarningsQueue, limit);
      errors.assign(read.begin(), read.end());
      if ((n < limit || limit == 0) && priority_ == kPriorityAll) {
        read.clear();
        n += queues_.ReadEvents(read, EventsCacheQueues::kRegularQueue, limit);
        regular.assign(read.begin(), read.end());
      }
      if (n == 0 && priority_ == kPriorityAll) return;
    }
    sender = events_sender_;
    url = events_server_url_;
    priority = priority_;
    // Marked before the request leaves: a sender's reply may come back
    // before it returns only for another request.
    request_in_flight_ = true;
  }
  BencodedList* events = request.AddList("events");
  for (const Batch* batch : {&regular, &errors}) {
    for (const CachedEventRecord& record : *batch) *events->AddDict() = *record;
  }

  std::weak_ptr<MCEventHandler> weak = weak_from_this();
  if (sender) {
    request.SetTextCStr("m", "events");
    request.SetInt("priority", priority);
    sender(
        request,
        [weak, regular, errors](const BencodedDict* reply) {
          const std::shared_ptr<MCEventHandler> handler = weak.lock();
          if (!handler) return;
          if (!reply) {
            handler->OnEventsDelivered(regular, errors, kPriorityAll, 0);
            return;
          }
          const bool rejected = reply->GetBool("rejected");
          handler->OnEventsDelivered(rejected ? Batch() : regular, rejected ? Batch() : errors,
                                     reply->GetInt("priority", 0), reply->GetInt64("delay", 0));
        },
        [weak] {
          const std::shared_ptr<MCEventHandler> handler = weak.lock();
          if (!handler) return;
          std::lock_guard<std::mutex> lock(handler->mutex_);
          handler->request_in_flight_ = false;
          const std::shared_ptr<ManagedClient> client = handler->client_.lock();
          // The first tick after the connection is back sends at once.
          if (client && client->state() != ManagedClientState::CONNECTED) handler->last_send_attempt_ = 0;
        });
    return;
  }

  ConnectionPool& pool = ConnectionPool::Instance();
  std::shared_ptr<HttpClientConnection> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = std::move(events_connection_);
  }
  if (previous) previous->Close();
  std::shared_ptr<HttpClientConnection> connection =
      pool.enabled() ? pool.MakeConnection<HttpClientConnection>(std::const_pointer_cast<RunContext>(context_), false,
                                                                 DataPipeThreadConfig::GetDefaultConfig(), nullptr)
                     : nullptr;
  if (!connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    request_in_flight_ = false;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    events_connection_ = connection;
  }
  VavoManager* manager = GetVavoManager();
  request.SetText("agent_name", manager ? manager->GetDeviceName() : std::string());
  request.SetText("peer", GetLocalPeerId().ToBase32());
  HttpRequest post(HttpRequest::kPost, url);
  post.SetBody(request.ToJson());
  connection->SendRequest(std::move(post), [weak, regular, errors](HttpClientConnection* done) {
    if (const std::shared_ptr<MCEventHandler> handler = weak.lock()) handler->OnHttpResponse(done, regular, errors);
  });
}

void MCEventHandler::OnHttpResponse(HttpClientConnection* connection, const Batch& regular, const Batch& errors) {
  std::shared_ptr<HttpClientConnection> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (events_connection_.get() != connection) return;
    ended = std::move(events_connection_);
  }
  ended->Close();
  const int32_t status = ended->response().status;
  const std::string body = ended->response().GetBodyAsString();
  // The connection's own call is still on the stack: its release waits for
  // the next message.
  PostCallbackToMessageThread([ended = std::move(ended)] {});
  OnEventsServerResponse(status, body, regular, errors);
}

void MCEventHandler::OnEventsServerResponse(int32_t status, const std::string& body, const Batch& regular,
                                            const Batch& errors) {
  const auto fail = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    request_in_flight_ = false;
  };
  if (status != 200) {
    LogMasked(kLogAgentEvents, "MCEvents: received invalid response from events server - code: %d", status);
    return fail();
  }
  const std::optional<BencEntity> parsed = ParseJsonValue(body, kReplyDepth);
  const BencodedDict* reply = parsed ? parsed->AsDict() : nullptr;
  const BencEntity* id = reply ? reply->Find("id") : nullptr;
  if (!id || (id->type() != kBencInt && id->type() != kBencInt64)) {
    LogMasked(kLogAgentEvents, "MCEvents: received invalid response from the events server: \"%S\"", body.c_str());
    return fail();
  }
  const uint64_t expected = LastId(regular, errors);
  const auto received = static_cast<uint64_t>(id->GetInt64());
  if (received != expected) {
    LogMasked(kLogAgentEvents, "MCEvents: Got unexpected server response. Expected id is %Lu, but got %Lu",
              static_cast<unsigned long long>(expected), static_cast<unsigned long long>(received));
    return fail();
  }
  OnEventsDelivered(regular, errors, reply->GetInt("priority", 0), reply->GetInt64("delay", 0));
}

void MCEventHandler::OnEventsDelivered(const Batch& regular, const Batch& errors, int32_t priority, int64_t delay) {
  bool send_more = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // By id: an event that expired meanwhile is not taken for a later one.
    if (!regular.empty())
      queues_.ConfirmEvents(EventsCacheQueues::kRegularQueue, static_cast<uint64_t>(regular.back()->GetInt64("id")));
    if (!errors.empty()) {
      queues_.ConfirmEvents(EventsCacheQueues::kErrorsAndWarningsQueue,
                            static_cast<uint64_t>(errors.back()->GetInt64("id")));
    }
    request_in_flight_ = false;
    priority_ = priority;
    if (delay != 0) {
      next_allowed_send_ = CachedNow() + delay;
      return;
    }
    send_more = HasPendingEventsLocked(true);
  }
  if (send_more && IsClientConnected()) SendEvents();
}

void MCEventHandler::OnSecondsTick(int64_t /*now_seconds*/) {
  bool send = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!loaded_) return;
    send = last_send_attempt_ + GetSendIntervalLocked() < CachedNow();
  }
  if (send && IsClientConnected()) SendEvents();
  bool save = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int32_t ttl = Setting(context_.get(), kMcEventsTtl, 172800);
    if (ttl != 0) queues_.ExpireBefore(CachedWallNow() - ttl);
    queues_.ManageMemory(EventsCacheQueues::kRegularQueue);
    queues_.ManageMemory(EventsCacheQueues::kErrorsAndWarningsQueue);
    save = IsSaveDue(CachedNow(), g_main_settings.config_save_interval.load());
  }
  if (save) Save();
}

void MCEventHandler::CloseEventsConnection() {
  std::shared_ptr<HttpClientConnection> connection;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connection = std::move(events_connection_);
    request_in_flight_ = false;
  }
  if (connection) connection->Close();
}

}  // namespace zuza
