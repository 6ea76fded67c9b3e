#pragma once
// DataPipe: one layer of a connection stack. The bottom layer talks to a
// transport, the layers above add encryption, compression, tunnels and
// thread hand-over, and the top layer belongs to the connection's owner.
// "Lower" is toward the transport, "upper" toward the owner.
//
// Data and state going toward the transport enter at the top and pass down
// (Write, SetState, ConnectionIdle, SetOpt); data and state from the
// transport enter at the bottom and pass up (DataPipeOnData,
// DataPipeOnState). A pipe's state only ever moves forward.
//
// Threads: every call is made on the thread that owns the side of the stack
// where it happens; a stack spanning two threads has a cross-thread pair
// between them. The state is read from any thread (sequentially consistent).
// The speeds, send buffer size, direction, protocol name and answer caches
// are relaxed atomics, so stack questions may be asked from any thread. An
// address is written once, then published by its flag. The lower link is
// swapped atomically by DeleteLower and DetachLower. A pipe carries no lock.
//
// Ownership: a pipe owns its lower pipe, but its destructor does not delete
// it: whoever stops the stack calls DeleteLower on the top pipe first (the
// connection pool's teardown). The upper link is not owning.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "base/transport.h"
#include "platform/data_pipe_error.h"

namespace zuza {

class ArenaSpan;
class DataPipeTimer;

class alignas(64) DataPipe {
 public:
  enum class State : int32_t {
    kNotConnected = 0,
    kConnected = 1,
    kFailed = 2,  // the pipe's error says why
    kClosed = 3,
  };

  enum class Direction : int32_t { kNone = 0, kIncoming = 1, kOutgoing = 2 };

  // Callbacks that run, front to back, after every pipe of a stopped stack
  // has been deleted.
  using StopList = std::vector<std::function<void()>>;

  // The teardown record of one stack while it is stopped. The driver runs
  // the last step (on a copy, so a step may replace or remove its own
  // element) after clearing progress, and reads progress afterwards. A step
  // that finished calls RemoveTop; one that waits for further steps calls
  // Await and then Appends them; one that waits for something outside
  // returns without changing the list. Every change sets progress.
  //
  // The finisher that Await installs refers to this record, so a Stack
  // stays where it was made (neither copied nor moved).
  struct Stack {
    std::vector<std::function<void()>> steps;  // last element: the top step
    bool progress = false;

    Stack() = default;
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    void Append(std::function<void()> step);
    void RemoveTop();
    // Replaces the running (last) step by a finisher that removes itself
    // once the steps appended after it are gone.
    void Await();
  };

  // All members at their defaults: layers that take their transport from
  // below, and the connection pool's prototypes.
  DataPipe();
  // Transport layers. A remote address that is unspecified is not set.
  DataPipe(const SockAddr& remote, TRANSPORT transport, bool incoming);
  // As the one before; the prototype is left closed.
  DataPipe(DataPipe& prototype, const SockAddr& remote, TRANSPORT transport, bool incoming);
  // Top layers made by the connection pool: takes the prototype's error,
  // transport and timer (this pipe becomes the timer's owner); the
  // prototype is left closed.
  explicit DataPipe(DataPipe& prototype);
  DataPipe(const DataPipe&) = delete;
  DataPipe& operator=(const DataPipe&) = delete;

  // Releases the timer reference; neither deletes the lower pipe nor
  // touches the upper one.
  virtual ~DataPipe();

  // Registers stop steps and stop callbacks for the layer's own workers,
  // then passes the call down. A top pipe must be failed or closed by then.
  virtual void StopStackWorkers(StopList& stop_list, Stack& stack);
  // Deletes everything below, bottom first; this pipe ends closed with an
  // empty error, without telling the pipes above.
  virtual void DeleteLower();
  // Aborts the connection at once (top pipe). Base: nothing.
  virtual void Abort();
  // Moves this pipe and everything below it forward (lower pipes first).
  virtual void SetState(DataPipe* from, State state, const DataPipeError& error);
  // Data from below. The receiver may take the span; what it leaves the
  // caller releases. Base: ignores it.
  virtual void DataPipeOnData(DataPipe* from, ArenaSpan&& span);
  // Moves this pipe and everything above it forward.
  virtual void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error);
  // A failure found inside this layer: logged always; the pipe fails and
  // tells both the pipes above and the ones below.
  virtual void RaiseError(const DataPipeError& error);
  // Called by the pipe's timer. A pipe that arms a timer must override it:
  // the base stops the process.
  virtual void OnTimer();
  // Pushes the output the layer holds now. Base: nothing.
  virtual void PumpWrites();
  // The owner says the connection is idle; passed down.
  virtual void ConnectionIdle();
  // SetOpt's options.
  // The peer proved a key of one of this device's folders: an accepted
  // connection counts no more among those its listener caps (the value is
  // not read). TCP stacks only; the others pass it to nobody.
  static constexpr int32_t kOptPeerAuthenticated = 1;
  // A transport option; passed down, ignored without a lower pipe.
  virtual void SetOpt(int32_t option, int64_t value);
  // Data going down. True when the whole span was taken; otherwise the
  // untaken rest stays in the span, still the caller's. Base: takes none.
  virtual bool Write(DataPipe* from, ArenaSpan&& span);
  // The transport below has room for more data (transport layers and the
  // seam above them). Base: nothing.
  virtual void OnWritable();
  // Called on the lower pipe at the end of Attach, once its upper pipe is
  // linked and both states agree. Base: nothing.
  virtual void OnUpperAttached();

  // Links lower under upper (upper must have no lower pipe) and brings both
  // to the later of their two states. Leaves the answer caches alone.
  static void Attach(DataPipe& upper, std::unique_ptr<DataPipe> lower);
  // Takes the lower pipe out (its upper link cleared) and empties the
  // answer caches of this pipe and every pipe above.
  std::unique_ptr<DataPipe> DetachLower();
  // Sets the lower link only: no upper link, no state synchronisation.
  void SetLower(std::unique_ptr<DataPipe> lower);
  // Empties the answer caches of this pipe and every pipe above it.
  void InvalidateCaches();

  // Each address is set when it is not unspecified and was not set before.
  void SetAddresses(const SockAddr& local, const SockAddr& remote);
  void SetOutgoing(bool outgoing);
  // name: a static text (or null).
  void SetEncryptionProtocol(const char* name);
  void SetSpeeds(int32_t upload, int32_t download, int64_t send_buffer_size);
  // The transport's current estimate of the connection's round trip.
  void SetRoundTripTime(uint64_t microseconds);
  // Holds the timer (releasing the previous one) and becomes its owner.
  void SetTimer(std::shared_ptr<DataPipeTimer> timer);
  // Nothing without a timer.
  void SetTimerInterval(uint32_t seconds);
  void SetTimerIntervalMicros(uint64_t microseconds);

  // Stack questions: answered by the first pipe from this one down that
  // knows; that pipe is cached per question, so later changes of its field
  // are seen at once and no other pipe is asked until the caches are
  // emptied. Upload and download speed share one cache.
  SockAddr GetDstAddr() const;
  SockAddr GetLocalAddr() const;
  // False only when the answering pipe is incoming; unknown counts as
  // outgoing.
  bool IsOutgoing() const;
  int64_t GetSendBufSize() const;   // -1 when no pipe knows
  int32_t GetUpSpeed() const;       // -1 when no pipe knows
  int32_t GetDownSpeed() const;     // -1 when no pipe knows
  // Microseconds; none until the transport has an estimate.
  std::optional<uint64_t> GetRoundTripTime() const;
  const char* GetEncryptionProtocolStr() const;  // null when no pipe knows
  TRANSPORT GetTransport() const;   // UNKNOWN when no pipe knows
  const char* GetTransportStr() const;

  State state() const { return state_.load(); }
  // Belongs to the thread of this pipe's side.
  const DataPipeError& error() const { return error_; }
  DataPipe* upper() const { return upper_; }
  DataPipe* lower() const { return lower_.load(std::memory_order_acquire); }

 protected:
  // The two state sequences on this pipe alone, for layers that apply a
  // state to themselves (cross-thread pipes apply one that crossed threads).
  // Down: the lower pipe's SetState first, then this pipe. Up: this pipe,
  // then the upper pipe's DataPipeOnState with this pipe's error.
  void MoveStateDown(State state, const DataPipeError& error);
  void MoveStateUp(State state, const DataPipeError& error);
  // The class name in its length-prefixed form ("14ConnectionPool"), as
  // the pipe log lines print it.
  std::string LengthPrefixedName() const;

 private:
  enum Question {
    kProtocol,
    kSpeeds,
    kTransport,
    kLocalAddr,
    kRemoteAddr,
    kDirection,
    kSendBuf,
    kRoundTrip,
    kQuestions
  };

  // The pipe that answers the question (cached on this pipe), or null when
  // no pipe of the stack from here down knows.
  template <typename Knows>
  const DataPipe* Answerer(Question question, Knows knows) const;
  // Stores the state and records the error's code and message.
  void StoreState(State state, const DataPipeError& error);
  void DropTimerWhenDone();
  SockAddr ReadAddress(const std::atomic<bool>& set, const SockAddr& address) const;

  DataPipe* upper_ = nullptr;
  std::atomic<DataPipe*> lower_{nullptr};  // owning
  std::atomic<State> state_{State::kNotConnected};
  DataPipeError error_;

  alignas(64) std::atomic<Direction> direction_{Direction::kNone};
  std::atomic<const char*> encryption_protocol_{nullptr};

  alignas(64) std::atomic<int32_t> up_speed_{-1};
  std::atomic<int32_t> down_speed_{-1};
  std::atomic<int64_t> send_buffer_size_{-1};
  std::atomic<int64_t> round_trip_us_{-1};

  // Written once each, before its flag is released.
  alignas(64) SockAddr local_address_;
  SockAddr remote_address_;
  std::atomic<bool> local_set_{false};
  std::atomic<bool> remote_set_{false};

  const TRANSPORT transport_ = TRANSPORT::UNKNOWN;
  std::shared_ptr<DataPipeTimer> timer_;
  // A pipe of the same stack, which lives as long as the stack.
  mutable std::atomic<const DataPipe*> caches_[kQuestions] = {};
  SockAddr unspecified_;
};

}  // namespace zuza
