#pragma once
// FeedPipe: stands for everything below a connection under test. It keeps
// every write as it came and the states passed down; the test's deliveries
// and state reports come up from it.

#include <string>
#include <string_view>
#include <vector>

#include "net/arena_span.h"
#include "net/data_pipe.h"
#include "net/in_proc_stack.h"
#include "base/sockaddr.h"
#include "base/transport.h"

namespace zuza {

class FeedPipe : public DataPipe {
 public:
  FeedPipe(const SockAddr& remote, TRANSPORT transport, bool incoming) : DataPipe(remote, transport, incoming) {}

  bool Write(DataPipe*, ArenaSpan&& span) override {
    writes.emplace_back(reinterpret_cast<const char*>(span.data()), span.size());
    span.Release();
    return true;
  }
  void SetState(DataPipe* from, State state, const DataPipeError& error) override {
    states_down.push_back(static_cast<int>(state));
    DataPipe::SetState(from, state, error);
  }
  void Deliver(std::string_view bytes) { upper()->DataPipeOnData(this, SpanOf(bytes)); }
  void Report(State state, const DataPipeError& error = DataPipeError()) { MoveStateUp(state, error); }

  // Every write, joined.
  std::string Written() const {
    std::string all;
    for (const std::string& write : writes) all += write;
    return all;
  }

  std::vector<std::string> writes;
  std::vector<int> states_down;
};

}  // namespace zuza
