#pragma once
// WebCache: the web UI sessions of the browsers that talk to the daemon.
//
// A session is named by the random identifier its browser carries in a
// cookie (WebUIGuid) and holds the secret behind its request tokens. A
// browser that has not yet shown that it keeps the cookie has a guest
// session: guests are grouped by the client's IP address, live ten minutes
// and are capped per address (5 sessions, 10 addresses), so clients that
// never return the cookie cannot fill the cache. A session whose cookie comes
// back is promoted to the full sessions (at most 10, most recently used
// first), which live fourteen days. Lifetimes count from creation, whatever
// the use in between.
//
// Threads: the cache is used with the network mutex held (connection
// handlers on the network thread, the core thread's flush and tick). Evicted
// and expired sessions are deleted on the core message thread, never where
// they leave the lists, so an operation running there still holds a live
// session; without a running core thread they are deleted at once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/sockaddr.h"
#include "http/webui_guid.h"
#include "webui/vavo_ui_event_callback_listener.h"

namespace zuza {

class HttpConnection;

// One browser's session. It receives the user interface events as a core
// listener while a browser polls it, queues the newest 25 and answers the
// parked long-poll requests (at most 5) with them.
class WebUISession final : public VavoUIEventCallbackListener {
 public:
  static constexpr int64_t kGuestLifetimeSeconds = 600;
  static constexpr int64_t kFullLifetimeSeconds = 1209600;
  // The length of a token's text.
  static constexpr size_t kTokenLength = 64;
  static constexpr int64_t kForeignTokenSeconds = 1800;

  // A guest with its cookie pending, created now.
  WebUISession(const WebUIGuid& id, const SockAddr& remote);
  // Unregisters from the core when listening; parked requests lose their
  // reference unanswered.
  ~WebUISession() override;
  WebUISession(const WebUISession&) = delete;
  WebUISession& operator=(const WebUISession&) = delete;

  static constexpr size_t kEventLimit = 25;
  static constexpr size_t kWaitingLimit = 5;
  static constexpr int64_t kIdleListenSeconds = 30;
  // The answer to a long poll on a session the browser has not shown it
  // keeps the cookie of.
  static constexpr int kGuestPollStatus = 506;

  const WebUIGuid& id() const { return id_; }
  bool guest() const { return guest_; }
  // The Set-Cookie for this session has not been sent yet.
  bool cookie_pending() const { return cookie_pending_; }
  void clear_cookie_pending() { cookie_pending_ = false; }
  bool Expired() const;

  // The addresses and user agent of the last request.
  const SockAddr& remote_address() const { return remote_address_; }
  void set_remote_address(const SockAddr& address) { remote_address_ = address; }
  const SockAddr& local_address() const { return local_address_; }
  void set_local_address(const SockAddr& address) { local_address_ = address; }
  const std::string& user_agent() const { return user_agent_; }
  void set_user_agent(std::string_view agent) { user_agent_ = agent; }

  // A request token: URL-safe Base64 of SHA-1(secret || nonce || time), the
  // nonce and the time (wall clock seconds, little-endian), 64 characters.
  // The secret and nonce are made with the first token and kept for the
  // session's life. None when the random source fails.
  std::optional<std::string> MakeToken();
  // prefix, a new token and suffix; none when no token could be made.
  std::optional<std::string> MakeTokenPage(std::string_view prefix, std::string_view suffix);

  // Parks a long-poll request (network lock held); the session takes a
  // reference on it and subscribes to the core events. A guest, or a session
  // whose cookie is still pending (the bit is cleared), refuses with 506;
  // otherwise 0. Beyond 5 parked requests the oldest is answered 500.
  int AddWaitingConnection(HttpConnection* connection);
  // Queues one event while listening (core thread; takes the network lock);
  // the listening flag.
  bool QueueEvent(int32_t id, std::string_view text, bool can_defer);
  bool CallCallback(CallbackId id, std::string_view text, bool can_defer) override {
    return QueueEvent(static_cast<int32_t>(id), text, can_defer);
  }
  // With a request parked and an event queued: every parked request gets
  // all queued events, oldest first, and the queue empties (network lock
  // held).
  void SendEvents();
  bool listening() const { return listening_; }
  size_t waiting_count() const { return waiting_.size(); }

 private:
  friend class WebCache;
  using Bytes20 = std::array<uint8_t, 20>;
  struct Event {
    int32_t id;
    std::string text;
    int64_t time;
  };

  // Answers a parked request, hands its socket on and drops the reference.
  static void AnswerWaiting(HttpConnection* connection, int status, const std::string& json);
  // Without a parked request for 30 s: stop listening, drop the events.
  void DropIfIdle();

  std::optional<Bytes20> secret_;
  std::optional<Bytes20> nonce_;
  bool cookie_pending_ = true;
  bool guest_ = true;
  WebUIGuid id_;
  // Monotonic seconds: a step of the wall clock neither ends nor extends
  // sessions.
  int64_t created_;
  SockAddr remote_address_;
  SockAddr local_address_;
  std::string user_agent_;
  // Guards events_: queued on the core thread, taken under the network lock.
  std::mutex events_mutex_;
  std::deque<Event> events_;  // newest first
  // Network lock: parked requests, newest first, each holding a reference.
  std::deque<HttpConnection*> waiting_;
  // Monotonic seconds of the last parked request.
  int64_t last_poll_ = 0;
  bool listening_ = false;
  // Lives as long as the session: the registration posted to the core
  // thread holds it weakly, so a session gone before it runs is not
  // registered.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class WebCache {
 public:
  static constexpr size_t kSessionLimit = 10;
  static constexpr size_t kGuestAddressLimit = 10;
  static constexpr size_t kGuestsPerAddress = 5;
  static constexpr int64_t kGuestSweepSeconds = 299;

  WebCache() = default;
  WebCache(const WebCache&) = delete;
  WebCache& operator=(const WebCache&) = delete;
  ~WebCache();

  // The live session named *id. A guest found with its cookie already sent
  // is promoted; one still pending goes back to the front of its address's
  // group. Not found (or no id) with create and a remote address: a new
  // guest session under a new identifier, written to *id when given. Null
  // otherwise, and when no identifier could be generated. Without promote a
  // guest is never promoted (the request that made it looks it up again).
  // The pointer stays valid until the cache is next used.
  WebUISession* GetSession(WebUIGuid* id, bool create, const SockAddr* remote, bool promote = true);
  // The token was made with the session's secret and either carries its
  // nonce (any age) or is at most 30 minutes old. Either Base64 alphabet.
  static bool ValidateToken(const WebUISession& session, std::string_view token);
  // Drops the expired guests and the groups they leave empty.
  void SweepGuestSessions();
  // The full sessions that listen send their events (network lock held).
  void FlushPendingEvents();
  // Forgets a parked request that closes (network lock held).
  void RemoveWaitingConnection(HttpConnection* connection);
  // Sessions nobody polled for 30 s stop listening (the core thread's
  // tick; takes the core lock, then the network lock).
  void DropIdleListeners();

  size_t session_count() const { return sessions_.size(); }
  size_t guest_count() const;

 private:
  struct GuestGroup {
    SockAddr address;
    std::deque<std::unique_ptr<WebUISession>> sessions;  // newest first
  };

  void AddToGuestGroup(const SockAddr& remote, std::unique_ptr<WebUISession> session);
  void PushSession(std::unique_ptr<WebUISession> session);

  std::deque<std::unique_ptr<WebUISession>> sessions_;     // most recently used first
  std::deque<std::unique_ptr<GuestGroup>> guest_groups_;  // most recently used first
  std::optional<int64_t> last_guest_sweep_;
};

// The process's cache, made on first use and kept until exit.
WebCache& GetWebCache();

// Whether a session queued an event since the last call, which clears the
// mark. The core thread flushes after a pass only then: a pass that queued
// nothing leaves the network lock to the network thread, whose loop flushes
// at the end of each iteration (requests parked there included).
bool TakeQueuedEventsMark();

}  // namespace zuza
