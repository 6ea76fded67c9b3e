#pragma once
// An HTTP/1.1 server stand-in on 127.0.0.1 (or in the network namespace of the
// thread that makes it) at a port the kernel picks, on LoopbackServer: every
// request is parsed (method, target, path, decoded query pairs, header lines,
// the body its Content-Length announces), run past the test's checker, logged,
// and answered by the test's handler, unless a scripted fault meets it first:
// another status, an answer held back until the test releases it, a body cut
// short by the end of the connection, an answer that trickles out a byte at a
// time, or a reset without an answer.
// Connections stay open between requests unless a request or its answer says
// "Connection: close". A cloud service's stand-in is a handler over this frame.
//
// Threads: the handler and the checker run on the serving thread, one request
// at a time, with no lock of the frame held (they may read the log); every
// other member may be called from any thread. The destructor resets every
// connection.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_server.h"

namespace zuza {

struct StandInRequest {
  size_t number = 0;      // over all connections, in arrival order, from 0
  size_t connection = 0;  // in the order connections first sent, from 0
  std::string method;
  std::string target;  // the request line's target, as sent
  std::string path;    // the target up to "?", still percent-encoded
  // The query's pairs in order, names and values percent-decoded ("+" stays);
  // a pair without "=" has an empty value.
  std::vector<std::pair<std::string, std::string>> query;
  // Name and value (blanks around it removed) of every header line, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name in any ASCII case.
  std::optional<std::string> Header(std::string_view name) const;
  // The first query pair of exactly that name.
  std::optional<std::string> Query(std::string_view name) const;
};

struct StandInReply {
  int status = 200;
  // Sent as given; "Content-Length" is added from the body unless given here
  // (so a HEAD answer can announce a length it does not send).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct StandInFault {
  enum class Kind {
    kStatus,   // answered with status and body; the handler is not asked
    kHold,     // the handler's answer waits for ReleaseHeld
    kCutBody,  // the handler's head and the first half of its body, then the end of the stream
    kReset,    // no answer: the connection is reset
    kDrip,     // the handler's answer goes out a byte at a time, one every drip_interval
  };
  Kind kind = Kind::kStatus;
  int status = 503;
  std::string body;
  // Which request it meets: the first one after it was added that this
  // accepts (null: the next one). Runs on the serving thread.
  std::function<bool(const StandInRequest&)> matches;
  std::chrono::milliseconds drip_interval{300};
};

class HttpStandIn final : public LoopbackServer {
 public:
  using Handler = std::function<StandInReply(const StandInRequest&)>;
  // A complaint about the request, or nullopt when it passes.
  using Checker = std::function<std::optional<std::string>(const StandInRequest&)>;

  // A null handler answers 404 to everything.
  explicit HttpStandIn(Handler handler);
  ~HttpStandIn() override;

  // "http://127.0.0.1:<port>" followed by the path.
  std::string url(std::string_view path = "/") const;

  // Every fault meets one request; several wait in the order they were added,
  // and a request meets the first one that accepts it.
  void AddFault(StandInFault fault);
  void SetChecker(Checker checker);

  // The requests read so far, in arrival order.
  std::vector<StandInRequest> requests() const;
  // "request N (METHOD target): complaint" for each request the checker
  // refused, and for each request that could not be read (answered 400 and
  // closed).
  std::vector<std::string> complaints() const;
  // Wait until at least that many requests were read, or that many answers
  // are held; false when kPatience ran out first.
  bool WaitForRequests(size_t count) const;
  bool WaitForHeld(size_t count) const;
  // Sends the answers held so far, each on its connection (if still open).
  void ReleaseHeld();
  // Answers going out a byte at a time (kDrip) whose client is still there,
  // and every one begun so far.
  size_t Dripping() const;
  size_t DripsBegun() const;

  static constexpr std::chrono::seconds kPatience{30};
  // A request head or body beyond these is no client of ours.
  static constexpr size_t kMaxHead = 64 * 1024;
  static constexpr size_t kMaxBody = 64 * 1024 * 1024;

 private:
  struct Held {
    size_t sequence;
    std::string connection;  // the client's name
    std::string answer;
    bool close;
  };
  struct Drip {
    std::string connection;  // the client's name
    std::string answer;      // what is still to go
    bool close;
    std::chrono::milliseconds interval;
    std::chrono::steady_clock::time_point next;
  };

  bool OnReceived(Client& client) override;
  void OnWake() override;
  // Reads, logs and answers one complete request from the front of client.in;
  // false while the request is not complete, or when the client was dropped.
  bool Serve(Client& client, bool* keep);
  void Send(Client& client, std::string answer, bool close);
  // Sends the next byte of each drip that is due; drops those done or whose
  // client went. Serving thread.
  void DripDue();
  // Wakes the serving thread often while drips go on.
  void RunDripper();
  std::optional<StandInFault> TakeFault(const StandInRequest& request);

  const Handler handler_;
  size_t next_connection_ = 0;  // serving thread

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Checker checker_;                    // guarded by mutex_
  std::vector<StandInFault> faults_;   // guarded by mutex_
  std::vector<StandInRequest> log_;    // guarded by mutex_
  std::vector<std::string> complaints_;  // guarded by mutex_
  std::vector<Held> held_;             // guarded by mutex_
  size_t next_held_ = 0;               // guarded by mutex_
  size_t released_through_ = 0;        // guarded by mutex_: held answers below it go out
  std::vector<Drip> drips_;            // guarded by mutex_
  size_t drips_begun_ = 0;             // guarded by mutex_
  bool stopping_ = false;              // guarded by mutex_
  std::thread dripper_;                // guarded by mutex_: started with the first drip, joined before Kill
};

}  // namespace zuza
