#include "webui/web_cache.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>

#include "base/bytevector.h"
#include "base/log.h"
#include "base/no_destructor.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "codec/benc_list.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "crypto/hash.h"
#include "http/http_connection.h"
#include "net/network_thread.h"
#include "netconfig/network_lock.h"
#include "platform/monotonic_clock.h"
#include "platform/random_bytes.h"

namespace zuza {

namespace {

// The debug log area of the web UI's sessions and events.
constexpr uint32_t kLogWebUI = 0x400;

constexpr size_t kDigestSize = 20;
// digest || nonce || time
constexpr size_t kTokenBytes = kDigestSize + 20 + sizeof(int64_t);

// Set by every queued event, taken by the core thread's flush.
std::atomic<bool> g_events_queued{false};

// Deletes its object on the core message thread, after whatever core-thread
// operation was still using it. A message the thread refuses (none running)
// is destroyed at once, and the object with it.
template <typename T>
class DeleteObjectThreadMessage final : public VavoThreadMessage {
 public:
  explicit DeleteObjectThreadMessage(std::unique_ptr<T> object) : object_(std::move(object)) {}
  void Run() override { object_.reset(); }

 private:
  std::unique_ptr<T> object_;
};

template <typename T>
void DeleteOnCoreThread(std::unique_ptr<T> object) {
  PostThreadMessage(std::make_unique<DeleteObjectThreadMessage<T>>(std::move(object)));
}

ByteVector TokenDigest(std::span<const uint8_t> secret, std::span<const uint8_t> nonce_and_time) {
  Sha1 sha;
  sha.Update(secret.data(), secret.size());
  sha.Update(nonce_and_time.data(), nonce_and_time.size());
  return sha.Final();
}

}  // namespace

WebUISession::WebUISession(const WebUIGuid& id, const SockAddr& remote)
    : id_(id), created_(GetMonotonicSeconds()), remote_address_(remote), local_address_(remote) {}

WebUISession::~WebUISession() {
  if (listening_) UnregisterCoreListener(this);
  if (waiting_.empty()) return;
  // Deleted on the core thread: the references go back under the network
  // lock, and the network thread is woken to let the sockets go.
  {
    NetworkLockGuard network;
    for (HttpConnection* connection : waiting_) connection->ReleaseRef();
  }
  Network_Wakeup(true);
}

bool WebUISession::Expired() const {
  const int64_t lifetime = guest_ ? kGuestLifetimeSeconds : kFullLifetimeSeconds;
  return GetMonotonicSeconds() - created_ > lifetime;
}

std::optional<std::string> WebUISession::MakeToken() {
  for (std::optional<Bytes20>* value : {&secret_, &nonce_}) {
    if (*value) continue;
    Bytes20 bytes;
    if (!FillCryptoRandomBytes(bytes.data(), bytes.size())) return std::nullopt;
    *value = bytes;
  }
  std::array<uint8_t, kTokenBytes> token;
  const int64_t now = GetWallClockSeconds();
  std::copy(nonce_->begin(), nonce_->end(), token.begin() + kDigestSize);
  std::memcpy(token.data() + kDigestSize + nonce_->size(), &now, sizeof now);
  const ByteVector digest = TokenDigest(*secret_, std::span(token).subspan(kDigestSize));
  if (digest.size() != kDigestSize) return std::nullopt;
  std::copy(digest.begin(), digest.end(), token.begin());
  return Base64Encode(token, /*line_breaks=*/false, /*url_safe=*/true);
}

std::optional<std::string> WebUISession::MakeTokenPage(std::string_view prefix, std::string_view suffix) {
  std::optional<std::string> token = MakeToken();
  if (!token) return std::nullopt;
  std::string page;
  page.reserve(prefix.size() + token->size() + suffix.size());
  page.append(prefix).append(*token).append(suffix);
  return page;
}

void WebUISession::AnswerWaiting(HttpConnection* connection, int status, const std::string& json) {
  connection->SendResponseHeaders(static_cast<int64_t>(json.size()), status, "application/json; charset=utf-8",
                                  nullptr, /*no_cache=*/true, /*keep_alive=*/true, nullptr, false);
  connection->Write(json.data(), json.size());
  connection->HandOverForNextRequest();
  connection->ReleaseRef();
}

int WebUISession::AddWaitingConnection(HttpConnection* connection) {
  if (guest_) return kGuestPollStatus;
  if (cookie_pending_) {
    cookie_pending_ = false;
    return kGuestPollStatus;
  }
  while (waiting_.size() >= kWaitingLimit) {
    HttpConnection* oldest = waiting_.back();
    waiting_.pop_back();
    BencodedDict answer;
    answer.SetStringObj("error", "Too many open connections.  Closing the oldest one.");
    answer.SetInt("status", 500);
    AnswerWaiting(oldest, 500, answer.ToJson());
  }
  connection->AddRef();
  waiting_.push_front(connection);
  last_poll_ = GetMonotonicSeconds();
  if (!listening_) {
    PostCallbackToMessageThread([this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.lock()) RegisterCoreListener(CoreListenerEntry(this, "WebCache"));
    });
    listening_ = true;
    LogMasked(kLogWebUI, "****** WebUI Added as listener: %p (count=%d)", static_cast<void*>(this),
        static_cast<int>(waiting_.size()));
  }
  return 0;
}

bool WebUISession::QueueEvent(int32_t id, std::string_view text, bool /*can_defer*/) {
  NetworkLockGuard network;
  LogMasked(kLogWebUI, "WebUISession call callback %d, ListeningVavoEvents = %d", id, listening_ ? 1 : 0);
  if (!listening_) return false;
  Event event{id, std::string(text), GetWallClockSeconds()};
  {
    std::lock_guard<std::mutex> lock(events_mutex_);
    while (events_.size() >= kEventLimit) events_.pop_back();
    events_.push_front(std::move(event));
  }
  g_events_queued.store(true, std::memory_order_release);
  // The network loop answers a waiting poll in its next iteration: an idle
  // one is woken for it, as it would otherwise look only at its next tick.
  // (The parked requests are the network lock's, not read here.)
  Network_Wakeup(false);
  return true;
}

void WebUISession::SendEvents() {
  std::string json;
  {
    std::lock_guard<std::mutex> lock(events_mutex_);
    if (waiting_.empty() || events_.empty()) return;
    BencodedDict answer;
    BencodedList* list = answer.AddList("value");
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      BencodedDict* entry = list->AddDict();
      entry->SetInt("id", it->id);
      entry->SetStringObj("value", it->text);
      entry->SetInt64("time", it->time);
    }
    events_.clear();
    json = answer.ToJson();
  }
  while (!waiting_.empty()) {
    HttpConnection* connection = waiting_.back();
    waiting_.pop_back();
    if (connection->fd() == -1) {
      connection->ReleaseRef();
      continue;
    }
    AnswerWaiting(connection, 200, json);
  }
  // From the core thread (after its messages, after an action) the
  // network thread sends the answers only once it wakes: at once, as a
  // browser waits for them.
  Network_Wakeup(true);
}

void WebUISession::DropIfIdle() {
  if (!waiting_.empty() || !listening_ || GetMonotonicSeconds() - last_poll_ <= kIdleListenSeconds) return;
  {
    std::lock_guard<std::mutex> lock(events_mutex_);
    events_.clear();
  }
  UnregisterCoreListener(this);
  listening_ = false;
}

WebCache::~WebCache() = default;

void WebCache::FlushPendingEvents() {
  for (const auto& session : sessions_) {
    if (session->listening_) session->SendEvents();
  }
}

void WebCache::RemoveWaitingConnection(HttpConnection* connection) {
  for (const auto& session : sessions_) {
    auto& waiting = session->waiting_;
    auto it = std::find(waiting.begin(), waiting.end(), connection);
    if (it == waiting.end()) continue;
    waiting.erase(it);
    connection->ReleaseRef();
  }
}

void WebCache::DropIdleListeners() {
  // Leaving the core listeners takes the core lock, which comes first.
  CoreLock core;
  NetworkLockGuard network;
  for (const auto& session : sessions_) session->DropIfIdle();
  for (const auto& group : guest_groups_) {
    for (const auto& session : group->sessions) session->DropIfIdle();
  }
}

bool WebCache::ValidateToken(const WebUISession& session, std::string_view token) {
  if (!session.secret_) return false;
  std::array<uint8_t, kTokenBytes> bytes;
  // A text that decodes to more than 48 bytes is refused before anything
  // past the buffer is written.
  if (token.size() > WebUISession::kTokenLength) return false;
  const std::optional<size_t> decoded = Base64DecodeToBuffer(bytes, token);
  if (decoded != kTokenBytes) return false;
  const ByteVector digest = TokenDigest(*session.secret_, std::span(bytes).subspan(kDigestSize));
  if (digest.size() != kDigestSize || CRYPTO_memcmp(digest.data(), bytes.data(), kDigestSize) != 0) return false;
  if (session.nonce_ && std::equal(session.nonce_->begin(), session.nonce_->end(), bytes.begin() + kDigestSize)) {
    return true;
  }
  int64_t made;
  std::memcpy(&made, bytes.data() + kDigestSize + 20, sizeof made);
  return GetWallClockSeconds() - made <= WebUISession::kForeignTokenSeconds;
}

size_t WebCache::guest_count() const {
  size_t count = 0;
  for (const auto& group : guest_groups_) count += group->sessions.size();
  return count;
}

WebUISession* WebCache::GetSession(WebUIGuid* id, bool create, const SockAddr* remote, bool promote) {
  const int64_t now = GetMonotonicSeconds();
  if (!last_guest_sweep_) {
    last_guest_sweep_ = now;
  } else if (now - *last_guest_sweep_ > kGuestSweepSeconds) {
    last_guest_sweep_ = now;
    SweepGuestSessions();
  }
  if (id && !id->empty()) {
    if (!remote) return nullptr;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if ((*it)->Expired()) {
        DeleteOnCoreThread(std::move(*it));
        it = sessions_.erase(it);
        continue;
      }
      if (!(*it)->id().Equals(*id)) {
        ++it;
        continue;
      }
      if (it != sessions_.begin()) std::rotate(sessions_.begin(), it, it + 1);
      return sessions_.front().get();
    }
    for (auto group_it = guest_groups_.begin(); group_it != guest_groups_.end();) {
      GuestGroup& group = **group_it;
      std::unique_ptr<WebUISession> found;
      for (auto it = group.sessions.begin(); it != group.sessions.end();) {
        if ((*it)->Expired()) {
          DeleteOnCoreThread(std::move(*it));
          it = group.sessions.erase(it);
        } else if (!found && (*it)->id().Equals(*id)) {
          found = std::move(*it);
          it = group.sessions.erase(it);
        } else {
          ++it;
        }
      }
      if (group.sessions.empty()) {
        DeleteOnCoreThread(std::move(*group_it));
        group_it = guest_groups_.erase(group_it);
      } else {
        if (found && group_it != guest_groups_.begin()) std::rotate(guest_groups_.begin(), group_it, group_it + 1);
        ++group_it;
      }
      if (!found) continue;
      WebUISession* session = found.get();
      if (session->cookie_pending() || !promote) {
        AddToGuestGroup(*remote, std::move(found));
      } else {
        session->guest_ = false;
        PushSession(std::move(found));
      }
      return session;
    }
  }
  if (!create || !remote) return nullptr;
  const std::optional<WebUIGuid> new_id = WebUIGuid::Generate();
  if (!new_id) return nullptr;
  if (id) *id = *new_id;
  auto session = std::make_unique<WebUISession>(*new_id, *remote);
  WebUISession* made = session.get();
  AddToGuestGroup(*remote, std::move(session));
  return made;
}

void WebCache::AddToGuestGroup(const SockAddr& remote, std::unique_ptr<WebUISession> session) {
  auto it = std::find_if(guest_groups_.begin(), guest_groups_.end(),
                         [&](const auto& group) { return group->address.CompareIp(remote) == 0; });
  if (it != guest_groups_.end()) {
    std::rotate(guest_groups_.begin(), it, it + 1);
  } else {
    while (guest_groups_.size() >= kGuestAddressLimit) {
      std::unique_ptr<GuestGroup> oldest = std::move(guest_groups_.back());
      guest_groups_.pop_back();
      for (auto& guest : oldest->sessions) DeleteOnCoreThread(std::move(guest));
      DeleteOnCoreThread(std::move(oldest));
    }
    auto group = std::make_unique<GuestGroup>();
    group->address = remote;
    guest_groups_.push_front(std::move(group));
  }
  auto& guests = guest_groups_.front()->sessions;
  while (guests.size() >= kGuestsPerAddress) {
    DeleteOnCoreThread(std::move(guests.back()));
    guests.pop_back();
  }
  guests.push_front(std::move(session));
}

void WebCache::PushSession(std::unique_ptr<WebUISession> session) {
  while (sessions_.size() >= kSessionLimit) {
    DeleteOnCoreThread(std::move(sessions_.back()));
    sessions_.pop_back();
  }
  sessions_.push_front(std::move(session));
}

void WebCache::SweepGuestSessions() {
  for (auto group_it = guest_groups_.begin(); group_it != guest_groups_.end();) {
    auto& guests = (*group_it)->sessions;
    for (auto it = guests.begin(); it != guests.end();) {
      if ((*it)->Expired()) {
        DeleteOnCoreThread(std::move(*it));
        it = guests.erase(it);
      } else {
        ++it;
      }
    }
    if (guests.empty()) {
      DeleteOnCoreThread(std::move(*group_it));
      group_it = guest_groups_.erase(group_it);
    } else {
      ++group_it;
    }
  }
}

bool TakeQueuedEventsMark() { return g_events_queued.exchange(false, std::memory_order_acq_rel); }

WebCache& GetWebCache() {
  // Lives until exit: sessions may still be deleted on the core thread while
  // the process ends.
  static NoDestructor<WebCache> cache;
  return *cache;
}

}  // namespace zuza
