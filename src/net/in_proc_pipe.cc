#include "net/in_proc_pipe.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/no_destructor.h"
#include "core/core_lock.h"
#include "core/message_thread.h"
#include "net/arena_span.h"

namespace zuza {

namespace {

std::atomic<uint64_t> g_next_serial{1};

// Runs its function once: on the core thread, or, when the thread never
// runs it (refused or dropped at shutdown), from its destructor under the
// core lock.
class ErasePipeMessage : public VavoThreadMessage {
 public:
  explicit ErasePipeMessage(std::function<void()> function) : function_(std::move(function)) {}
  ~ErasePipeMessage() override {
    if (ran_) return;
    CoreLock lock;
    function_();
  }
  void Run() override {
    function_();
    ran_ = true;
  }

 private:
  std::function<void()> function_;
  bool ran_ = false;
};

}  // namespace

// The process-wide meeting place, under the core lock. Never destroyed: a
// message still queued at exit may look into it.
class InProcRegistry {
 public:
  using List = std::vector<InProcPipe*>;

  static std::map<SockAddr, List, SockAddrLess>& Map() {
    static NoDestructor<std::map<SockAddr, List, SockAddrLess>> map;
    return *map;
  }

  static List* Find(const SockAddr& destination) {
    auto found = Map().find(destination);
    return found == Map().end() ? nullptr : &found->second;
  }

  // The pipe, when it is still registered as the pipe with this serial; a
  // registered pipe is alive.
  static InProcPipe* Registered(const List& list, const InProcPipe* pipe, uint64_t serial) {
    for (InProcPipe* entry : list) {
      if (entry == pipe && entry->serial_ == serial) return entry;
    }
    return nullptr;
  }

  // False when the pipe would join a pipe that is no longer waiting, or a
  // full pair: its data must never reach a pipe that already has a partner.
  static bool Register(InProcPipe& pipe) {
    List& list = Map()[pipe.destination_];
    const bool taken = list.size() >= 2 || std::any_of(list.begin(), list.end(), [](const InProcPipe* other) {
                         return other->state() != DataPipe::State::kNotConnected;
                       });
    if (taken) {
      if (list.empty()) Map().erase(pipe.destination_);
      return false;
    }
    list.push_back(&pipe);
    pipe.registered_.store(true, std::memory_order_release);
    if (list.size() >= 2) {
      const SockAddr destination = pipe.destination_;
      PostCallbackToMessageThread([destination] { Pair(destination); });
    }
    return true;
  }

  // Never dereferences the pipe unless it is still registered, so it is
  // safe after the pipe is gone.
  static void Erase(const SockAddr& destination, const InProcPipe* pipe, uint64_t serial) {
    auto found = Map().find(destination);
    if (found == Map().end()) return;
    List& list = found->second;
    if (InProcPipe* entry = Registered(list, pipe, serial)) {
      entry->registered_.store(false, std::memory_order_release);
      std::erase(list, entry);
    }
    if (list.empty()) Map().erase(found);
  }

  static void Pair(const SockAddr& destination) {
    const List* list = Find(destination);
    if (!list) return;
    std::vector<std::pair<InProcPipe*, uint64_t>> waiting;
    for (InProcPipe* pipe : *list) {
      if (pipe->state() == DataPipe::State::kNotConnected) waiting.emplace_back(pipe, pipe->serial_);
    }
    if (waiting.size() != 2) return;
    InProcPipe* const first = waiting[0].first;
    first->DataPipeOnState(first, DataPipe::State::kConnected, DataPipeError());
    // The first one's owner ran in between and may have let go of the second.
    list = Find(destination);
    if (!list) return;
    InProcPipe* const second = Registered(*list, waiting[1].first, waiting[1].second);
    if (!second) return;
    second->SetOutgoing(false);
    second->DataPipeOnState(second, DataPipe::State::kConnected, DataPipeError());
  }

  // The first other registered pipe that is neither failed nor closed.
  static InProcPipe* FindPartner(const InProcPipe& pipe) {
    if (!pipe.registered_.load(std::memory_order_acquire)) return nullptr;
    const List* list = Find(pipe.destination_);
    if (!list) return nullptr;
    for (InProcPipe* other : *list) {
      if (other != &pipe && other->state() < DataPipe::State::kFailed) return other;
    }
    return nullptr;
  }
};

namespace {

// A written span on its way to the partner; the span is released with the
// message unless the partner's upper pipe takes it.
struct Delivery {
  SockAddr destination;
  InProcPipe* partner;
  uint64_t serial;
  ArenaSpan span;

  void operator()() {
    const InProcRegistry::List* list = InProcRegistry::Find(destination);
    // A partner left alone has lost its pair: the data has nowhere to go.
    if (!list || list->size() < 2) return;
    if (InProcPipe* pipe = InProcRegistry::Registered(*list, partner, serial))
      pipe->DataPipeOnData(pipe, std::move(span));
  }
};

}  // namespace

InProcPipe::InProcPipe(std::shared_ptr<RunContext> run_context, const SockAddr& destination)
    : DataPipe(destination, TRANSPORT::INPROC, /*incoming=*/false),
      run_context_(std::move(run_context)),
      destination_(destination),
      serial_(g_next_serial.fetch_add(1, std::memory_order_relaxed)) {
  CoreLock lock;
  if (!InProcRegistry::Register(*this)) {
    LogLine("InProcPipe[%p]: %A already has its pair of pipes; this pipe is not registered",
            static_cast<const void*>(this), &destination_);
  }
}

InProcPipe::~InProcPipe() {
  if (!registered_.load(std::memory_order_acquire)) return;
  CoreLock lock;
  InProcRegistry::Erase(destination_, this, serial_);
}

size_t InProcPipe::RegisteredCount(const SockAddr& destination) {
  CoreLock lock;
  const InProcRegistry::List* list = InProcRegistry::Find(destination);
  return list ? list->size() : 0;
}

void InProcPipe::StopStackWorkers(StopList& stop_list, Stack& stack) {
  auto erased = std::make_shared<std::promise<void>>();
  std::shared_future<void> done = erased->get_future().share();
  PostThreadMessage(std::make_unique<ErasePipeMessage>(
      [destination = destination_, pipe = static_cast<const InProcPipe*>(this), serial = serial_, erased] {
        InProcRegistry::Erase(destination, pipe, serial);
        erased->set_value();
      }));
  // Run last in, first out: the wait for the erase first, then the rest of
  // the stack (nothing below this pipe).
  stack.Append([this, &stop_list, &stack] {
    stack.Await();
    DataPipe::StopStackWorkers(stop_list, stack);
  });
  stack.Append([&stack, done] {
    if (done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) stack.RemoveTop();
  });
}

void InProcPipe::DataPipeOnData(DataPipe*, ArenaSpan&& span) {
  if (DataPipe* above = upper()) above->DataPipeOnData(this, std::move(span));
}

bool InProcPipe::Write(DataPipe*, ArenaSpan&& span) {
  InProcPipe* partner = nullptr;
  {
    CoreLock lock;
    partner = InProcRegistry::FindPartner(*this);
    if (partner) {
      // Posted under the lock, so spans of one writer keep their order
      // even when it writes from several threads.
      PostThreadMessage(std::make_unique<GenericCallbackMessageT<Delivery>>(
          Delivery{destination_, partner, partner->serial_, std::move(span)}));
      return true;
    }
  }
  DataPipeError error;
  error.InitWithText(VAVO_ERROR::SE_NET_STREAM_ERROR, "InProcPipe", "destination pipe not found");
  RaiseError(error);
  return false;
}

}  // namespace zuza
