#pragma once
// Plumbing for the encryption pipe tests: a stack thread that runs posted
// functions in order and completes the worker pool's jobs submitted for it,
// test pipes above and below the encryption layer that record what reaches
// them, a handler whose calls a test can hold, and the stop driver that
// tears a stack down the way the connection pool does.
//
// Every wait is on a condition with a generous deadline, so a fault fails a
// test instead of hanging it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "encryption/encrypt_handler.h"
#include "encryption/encrypt_handler_return_pipe.h"
#include "jobs/worker_pool.h"
#include "net/arena_span.h"
#include "net/data_pipe.h"
#include "net/data_pipe_thread_config.h"
#include "net/ordered_thread.h"

namespace zuza {

// What the test pipes and handlers record, under one mutex, with a wait for
// a condition over it.
class PipeRecord {
 public:
  template <typename F>
  auto With(F f) {
    std::lock_guard<std::mutex> lock(mutex_);
    return f();
  }
  template <typename F>
  void Change(F f) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      f();
    }
    changed_.notify_all();
  }
  template <typename Pred>
  bool WaitUntil(Pred pred, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, deadline, pred);
  }

  void Reset() {
    Change([this] {
      written.clear();
      received.clear();
      events.clear();
    });
  }

  // Guarded by the mutex.
  std::string written;   // what reached the pipe below the encryption layer
  std::string received;  // what reached the pipe above it
  std::vector<std::string> events;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
};

// A stack's thread: functions run in posting order, and jobs submitted with
// its completion-queue id complete on it.
class PipeThread {
 public:
  explicit PipeThread(const std::shared_ptr<WorkerPool>& pool) : pool_(pool) {
    queue_id_ = pool->RegisterCompletionQueue([this] {
      if (wake_pending_.exchange(true)) return;
      thread_.Post([this] {
        wake_pending_.store(false);
        if (std::shared_ptr<WorkerPool> pool = pool_.lock()) pool->ProcessCompletions(queue_id_);
      });
    });
  }
  // No wake reaches this object once the queue is unregistered.
  ~PipeThread() {
    if (std::shared_ptr<WorkerPool> pool = pool_.lock()) pool->UnregisterCompletionQueue(queue_id_);
    thread_.Stop();
  }
  PipeThread(const PipeThread&) = delete;
  PipeThread& operator=(const PipeThread&) = delete;

  bool Run(std::function<void()> function) { return thread_.RunAndWait(std::move(function)); }
  void Post(std::function<void()> function) { thread_.Post(std::move(function)); }
  void Stop() { thread_.Stop(); }
  OrderedThread& thread() { return thread_; }
  const DataPipeThreadConfig& config() const { return config_; }
  std::thread::id id() {
    std::thread::id id;
    Run([&id] { id = std::this_thread::get_id(); });
    return id;
  }

 private:
  std::weak_ptr<WorkerPool> pool_;
  uint32_t queue_id_ = 0;
  std::atomic<bool> wake_pending_{false};
  OrderedThread thread_;
  DataPipeThreadConfig config_{
      .add_timer = nullptr,
      .completion_queue = [this] { return static_cast<int32_t>(queue_id_); },
      .post = [this](std::function<void()>&& function) { thread_.Post(std::move(function)); },
      .is_running = [this] { return thread_.IsRunning(); },
  };
};

inline ArenaSpan SpanOfText(std::string_view bytes) {
  ArenaSpan span = ArenaSpan::NewHeap(bytes.size());
  if (!bytes.empty()) std::memcpy(span.data(), bytes.data(), bytes.size());
  return span;
}

inline std::string TextOf(const ArenaSpan& span) {
  return std::string(reinterpret_cast<const char*>(span.data()), span.size());
}

// Below the encryption layer: keeps what is written down and the state
// changes, each with the count of bytes written before it.
class SinkPipe : public DataPipe {
 public:
  explicit SinkPipe(PipeRecord& record) : record_(record) {}
  bool Write(DataPipe*, ArenaSpan&& span) override {
    record_.Change([&] { record_.written += TextOf(span); });
    span.Release();
    return true;
  }
  void SetState(DataPipe* from, State state, const DataPipeError& error) override {
    record_.Change([&] {
      record_.events.push_back("down " + std::to_string(static_cast<int>(state)) + " after " +
                               std::to_string(record_.written.size()));
    });
    DataPipe::SetState(from, state, error);
  }
  // The transport's bytes and state, on the stack's thread.
  void Deliver(std::string_view bytes) { upper()->DataPipeOnData(this, SpanOfText(bytes)); }
  void Deliver(ArenaSpan span) { upper()->DataPipeOnData(this, std::move(span)); }
  void StateUp(State state, const DataPipeError& error = DataPipeError()) { MoveStateUp(state, error); }

 private:
  PipeRecord& record_;
};

// Above the encryption layer: keeps what comes up and the state
// notifications, each with the count of bytes received before it.
class TopPipe : public DataPipe {
 public:
  explicit TopPipe(PipeRecord& record) : record_(record) {}
  void DataPipeOnData(DataPipe*, ArenaSpan&& span) override {
    const uint64_t size = span.size();
    record_.Change([&] { record_.received += TextOf(span); });
    span.Release();
    passed_up.fetch_add(size);
  }
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override {
    record_.Change([&] {
      record_.events.push_back("up " + std::to_string(static_cast<int>(state)) + " after " +
                               std::to_string(record_.received.size()) + " code " +
                               std::to_string(static_cast<int>(error.code)));
    });
    DataPipe::DataPipeOnState(from, state, error);
  }
  bool WriteText(std::string_view bytes) { return lower()->Write(this, SpanOfText(bytes)); }

  // The bytes passed up so far; readable from any thread.
  std::atomic<uint64_t> passed_up{0};

 private:
  PipeRecord& record_;
};

// Holds the calls of a handler while closed; counts the calls that entered.
class CallGate {
 public:
  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++entered_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(120), [this] { return open_; });
  }
  bool WaitEntered(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return entered_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int entered_ = 0;
};

// A handler that XORs every byte with 0x5A. With a peer hello required, its
// handshake is done once a byte has come from the peer (that byte is no
// data). A received fail_on byte (after the XOR), when set, fails it. Plain bytes are delivered
// in pieces of at most 4096 bytes, as a record layer does. It notes the
// threads it ran on, whether two calls ever overlapped, and the size of
// every Decrypt call with the bytes passed up before it (from `passed_up`).
class XorHandler final : public EncryptHandler {
 public:
  static constexpr uint8_t kKey = 0x5A;

  explicit XorHandler(bool needs_peer_hello) : established_(!needs_peer_hello) {}

  const char* GetProtocolName() const override { return "XOR"; }
  void Encrypt(std::span<const uint8_t> plain, EncryptHandlerReturnPipe& pipe) override {
    Enter();
    std::string out(plain.size(), '\0');
    for (size_t i = 0; i < plain.size(); ++i) out[i] = static_cast<char>(plain[i] ^ kKey);
    pipe.SendToPeer(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
    Leave();
  }
  bool Decrypt(std::span<const uint8_t> received, uint64_t& delivered, EncryptHandlerReturnPipe& pipe) override {
    Enter();
    delivered = 0;
    decrypt_calls.push_back({received.size(), passed_up ? passed_up->load() : 0});
    if (!established_ && !received.empty()) {
      established_ = true;
      received = received.subspan(1);
    }
    std::vector<uint8_t> plain(received.size());
    for (size_t i = 0; i < received.size(); ++i) plain[i] = received[i] ^ kKey;
    size_t good = plain.size();
    for (size_t i = 0; i < plain.size(); ++i) {
      if (fail_on && plain[i] == *fail_on) {
        good = i;
        break;
      }
    }
    for (size_t at = 0; at < good; at += 4096) {
      const size_t n = std::min<size_t>(4096, good - at);
      pipe.DeliverPlain(std::span<const uint8_t>(plain.data() + at, n));
      delivered += n;
    }
    if (good != plain.size()) {
      SetError(VAVO_ERROR::SE_ENC_NEGOTIATION_ERROR);
      pipe.TakeError();
      delivered = 0;
      Leave();
      return false;
    }
    Leave();
    return delivered != 0;
  }
  bool Handshake(EncryptHandlerReturnPipe&) override {
    Enter();
    ++handshake_calls;
    Leave();
    return established_;
  }

  static std::string Xor(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(c ^ kKey);
    return out;
  }

  struct DecryptCall {
    size_t size;
    uint64_t passed_up_before;
  };

  CallGate gate;
  // Set before the handler is used.
  std::optional<uint8_t> fail_on;
  // Read by the test once the pipe is idle.
  std::vector<DecryptCall> decrypt_calls;
  std::atomic<int> handshake_calls{0};
  std::set<std::thread::id> threads;  // guarded by threads_mutex
  std::atomic<bool> overlapped{false};
  std::atomic<uint64_t>* passed_up = nullptr;
  std::mutex threads_mutex;

 private:
  void Enter() {
    gate.Pass();
    if (in_call_.fetch_add(1) != 0) overlapped.store(true);
    std::lock_guard<std::mutex> lock(threads_mutex);
    threads.insert(std::this_thread::get_id());
  }
  void Leave() { in_call_.fetch_sub(1); }

  bool established_;
  std::atomic<int> in_call_{0};

};

// Runs the stack's stop steps until none is left, the last first, as the
// connection pool's clean-up thread does; wait is called whenever a round
// made no progress. False when they do not finish before the deadline.
inline bool RunPipeStopSteps(DataPipe::Stack& stack, const std::function<void()>& wait) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!stack.steps.empty() && std::chrono::steady_clock::now() < deadline) {
    stack.progress = false;
    std::function<void()> step = stack.steps.back();
    step();
    if (!stack.progress) wait();
  }
  return stack.steps.empty();
}

// Closes the stack from its top on its thread (unless it is closed or its
// thread has gone), stops its workers on this thread, deletes it and runs the
// stop callbacks.
inline void StopPipeStack(std::unique_ptr<DataPipe> top, PipeThread& thread) {
  if (thread.thread().IsRunning()) {
    thread.Run([&top] {
      if (top->state() < DataPipe::State::kFailed) top->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
    });
  } else if (top->state() < DataPipe::State::kFailed) {
    top->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
  }
  DataPipe::StopList stop_list;
  DataPipe::Stack stack;
  DataPipe* raw = top.get();
  stack.Append([raw, &stop_list, &stack] {
    stack.Await();
    raw->StopStackWorkers(stop_list, stack);
  });
  ASSERT_TRUE(RunPipeStopSteps(stack, [&thread] {
    thread.thread().WaitIdle();
    std::this_thread::yield();
  })) << "the stack's stop steps never finished";
  top->DeleteLower();
  top.reset();
  for (auto& callback : stop_list) callback();
}

}  // namespace zuza
