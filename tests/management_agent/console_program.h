#pragma once
// ConsoleProgram: a small management console on a ConsoleStandIn, for tests
// that drive whole daemons. It speaks the agent's protocol and nothing else:
// to the agent it sends only "status" (subsystem "auth"), "policy",
// "action", "action_cancel", "event", "ping", "confirm" and the command
// processor's "vostrelCpu" commands; it confirms
// every message carrying a "confirmId" ("events" with the priority 0, so the
// agent sends all it holds), and keeps what the agents told it: their "id"
// messages, the status reports merged as the agent diffs them, the events by
// id, the replies to actions by token and the command replies by request
// id. A message the agent is not known to send, or one that is no JSON
// object with an "m", fails the test with its text, and so do an event id
// told twice with another content and a command reply without its request
// id or without exactly one of "value" and "error".
//
// Threads: the stand-in's serving thread reads each message as it arrives
// (under this object's mutex); the test thread calls the methods. Every wait
// is bounded and says so with false.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "management_agent/console_stand_in.h"

namespace zuza {

class ConsoleProgram {
 public:
  struct Event {
    int64_t id = 0;
    int64_t type = 0;  // "eid"
    std::string text;  // "e"
  };
  struct Introduction {
    size_t connection = 0;
    BencodedDict message;  // the "id" message
  };

  static constexpr std::chrono::seconds kLongWait{120};

  // As ConsoleStandIn's: the certificate presented and the port.
  explicit ConsoleProgram(int certificate = 0, uint16_t port = 0);
  ~ConsoleProgram();
  ConsoleProgram(const ConsoleProgram&) = delete;
  ConsoleProgram& operator=(const ConsoleProgram&) = delete;

  ConsoleStandIn& stand_in() { return stand_in_; }
  std::string address() const { return stand_in_.address(); }
  uint16_t port() const { return stand_in_.port(); }

  // Sends one message of the console's kinds on the newest connection; any
  // other kind, or a text that is no JSON object, fails the test unsent.
  bool Send(std::string_view json);
  bool Approve();
  // "event" for the transfer of the id.
  bool SendEvent(std::string_view event, std::string_view id);
  // Sends {"m":"action","action":A,"token":T<members>} and waits for the
  // first "action" reply of the token; none (with a failure) when none came.
  std::optional<BencodedDict> Act(std::string_view action, const std::string& token,
                                  std::string_view members = "");
  // Sends "action_cancel" of the token and waits for its reply.
  std::optional<BencodedDict> Cancel(const std::string& token);

  std::vector<Introduction> introductions() const;
  // The merged status reports: "policy_id" and the rest at the top, the
  // shares by id.
  std::optional<int64_t> policy_id() const;
  std::optional<BencodedDict> share(const std::string& id) const;
  // Every event told, by id; and how many "events" messages came.
  std::vector<Event> events() const;
  size_t event_batches() const;
  // The messages of the type, in the order they came.
  std::vector<BencodedDict> MessagesOf(std::string_view type) const;
  // Replies of the kind ("action" or "action_cancel") for the token.
  std::vector<BencodedDict> RepliesFor(const std::string& token, std::string_view kind = "action") const;
  // The "vostrelCpu" replies whose "reqId" is the dictionary given as JSON,
  // members in any order, in the order they came.
  std::vector<BencodedDict> CommandRepliesFor(std::string_view request_id) const;

  // Until the condition holds, looked at after every message; false once
  // the limit passed.
  bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit = kLongWait);

 private:
  void OnMessage(const ConsoleStandIn::Message& message);
  // Under mutex_.
  void MergeStatus(const BencodedDict& status);
  void TakeEvents(const BencodedDict& message);

  mutable std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<std::pair<std::string, BencodedDict>> messages_;  // type, message
  std::vector<Introduction> introductions_;
  BencodedDict status_;
  std::map<std::string, BencodedDict> shares_;
  std::map<int64_t, Event> events_;
  size_t event_batches_ = 0;
  std::map<std::pair<std::string, std::string>, std::vector<BencodedDict>> replies_;  // (kind, token)
  std::vector<std::pair<ByteVector, BencodedDict>> command_replies_;  // the bencoded "reqId", the reply

  // Last: its thread ends before what the observer uses goes.
  ConsoleStandIn stand_in_;
};

// The top-level members of the configuration file (DaemonNode's settings
// lines) of a daemon the console manages: its managed folders below the
// path, and every folder without the tracker, relay and LAN search.
std::string ManagedDaemonSettings(const ConsoleProgram& console, const std::string& folders_storage_path);

}  // namespace zuza
