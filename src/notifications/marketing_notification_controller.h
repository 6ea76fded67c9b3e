#pragma once
// MarketingNotificationController: fetches the marketing messages from the
// update server about once a day and adds each as a notification. A fetch
// is tried once the manager's state is loaded and a my-devices folder
// exists, more than a day after the last good reply and more than an hour
// after the last attempt; a failed one (no answer, a status other than 200,
// a cut body, a reply that is not Base64 or not JSON) is logged and changes
// nothing else, so the next attempt comes an hour later. Without an update
// server set nothing is fetched (said once in the log).
//
// The request is a GET of "<update server>/promo/p.php?<query>": the common
// statistics parameters, then this device's counts (folders, files, peers,
// days since first use) and the id of the last reply. With
// `send_statistics` off it carries neither the computer id nor the user's
// number.
//
// The reply body is Base64 of JSON, after an optional first line beginning
// "begin": an object with "lid" (echoed next time) and "data" (the
// messages), or a bare list of messages. It is collected by the request's
// completion and decoded by the next tick.
//
// Its state is the "marketing" dictionary of the notifications state:
// "_downloaded", "_download_attempted" (notification-clock seconds) and
// "_last_message_id".
//
// Threads: the core message thread, under the core lock; the request's
// completion is posted there too (the default thread config). The fetch
// takes the network mutex after the core lock.

#include <cstdint>
#include <memory>
#include <string>

namespace zuza {

class BencodedDict;
class EventNotificationsController;
class EventNotificationsHost;
class HttpClientConnection;

class MarketingNotificationController {
 public:
  // A new fetch waits for more than a day after the last good reply ...
  static constexpr int64_t kDownloadInterval = 86401;
  // ... and for more than an hour after the last attempt.
  static constexpr int64_t kAttemptInterval = 3600;

  // Both outlive the controller.
  MarketingNotificationController(EventNotificationsController& owner, EventNotificationsHost& host);
  // Closes a request in flight; its completion is dropped.
  ~MarketingNotificationController();
  MarketingNotificationController(const MarketingNotificationController&) = delete;
  MarketingNotificationController& operator=(const MarketingNotificationController&) = delete;

  // The saved "marketing" dictionary, or null when there is none. A saved
  // time or id is taken only while the field is still unset.
  void Load(const BencodedDict* dict);
  void Save(BencodedDict& dict) const;

  // Once a second: decodes a collected reply, else fetches when due.
  void Tick();
  void FetchMarketingMessageFromServer();
  // Decodes the collected body and adds its messages; empties the body.
  void ProcessDownload();
  // False for text that is not JSON.
  bool ProcessJson(const std::string& text);
  // Takes "lid" and adds the messages of "data"; -1 without a "data" list.
  int ProcessMessages(const BencodedDict& dict);

  int64_t GetDownloaded() const { return downloaded_; }
  int64_t GetDownloadAttempted() const { return download_attempted_; }
  const std::string& GetLastMessageId() const { return last_message_id_; }
  bool IsRequestPending() const { return pending_ != nullptr; }
  bool HasBody() const { return !body_.empty(); }

 private:
  // The query after "?": the common parameters, then the fetch's own.
  std::string BuildQuery(int64_t previous_attempt) const;
  void OnFetchDone(HttpClientConnection* connection, uint64_t serial);

  EventNotificationsController& owner_;
  EventNotificationsHost& host_;
  std::string body_;
  bool loaded_ = false;
  int64_t downloaded_ = 0;
  int64_t download_attempted_ = 0;
  std::string last_message_id_;
  std::shared_ptr<HttpClientConnection> pending_;
  // Tells a completion that came inside the send from a later one.
  uint64_t request_serial_ = 0;
  uint64_t completed_serial_ = 0;
  bool told_no_server_ = false;
};

}  // namespace zuza
