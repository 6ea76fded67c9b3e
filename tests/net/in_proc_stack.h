#pragma once
// Test helpers for in-process connections on the real core message thread:
// a top pipe that records what reaches it, and the stop driver that tears a
// stack down the way the connection pool does (steps run last in, first
// out, on the calling thread, until none is left).

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/arena_span.h"
#include "net/data_pipe.h"

namespace zuza {

// Written and read on the core thread (or with the core thread idle).
class ReceivingPipe : public DataPipe {
 public:
  void DataPipeOnData(DataPipe* from, ArenaSpan&& span) override {
    received.append(reinterpret_cast<const char*>(span.data()), span.size());
    senders.push_back(from);
    span.Release();
  }
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override {
    states.push_back(static_cast<int>(state));
    DataPipe::DataPipeOnState(from, state, error);
  }

  std::string received;
  std::vector<DataPipe*> senders;
  std::vector<int> states;
};

inline ArenaSpan SpanOf(std::string_view bytes) {
  ArenaSpan span = ArenaSpan::NewHeap(bytes.size());
  std::memcpy(span.data(), bytes.data(), bytes.size());
  return span;
}

// Runs the stack's stop steps until none is left; wait is called whenever
// a round made no progress (the steps wait for the core thread). False when
// they never finish.
inline bool RunStopSteps(DataPipe::Stack& stack, const std::function<void()>& wait) {
  for (int round = 0; round < 10000 && !stack.steps.empty(); ++round) {
    stack.progress = false;
    std::function<void()> step = stack.steps.back();
    step();
    if (!stack.progress) wait();
  }
  return stack.steps.empty();
}

// Closes the stack, runs its stop steps to the end, deletes it bottom
// first and runs the stop callbacks.
inline void StopStack(std::unique_ptr<DataPipe> top, const std::function<void()>& wait) {
  top->SetState(nullptr, DataPipe::State::kClosed, DataPipeError());
  DataPipe::StopList stop_list;
  DataPipe::Stack stack;
  top->StopStackWorkers(stop_list, stack);
  ASSERT_TRUE(RunStopSteps(stack, wait)) << "the stack's stop steps never finished";
  top->DeleteLower();
  top.reset();
  for (auto& callback : stop_list) callback();
}

}  // namespace zuza
