#pragma once
// The HTTP client connection over a stand-in stack, on a thread the test
// plays itself: the stack records what the connection writes and lets the
// test deliver reply bytes (whole, byte by byte, in pieces), connect and
// close it; the connection's timer sits on a timer list ticked under a fake
// clock. Connections are made in a pool of the fixture's own, which tears
// their stacks down.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/run_context.h"
#include "http/http_client_connection.h"
#include "net/arena_span.h"
#include "net/connection_pool.h"
#include "net/data_pipe.h"
#include "net/data_pipe_thread_config.h"
#include "platform/timer_list.h"
#include "settings/setting_ids.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "support/fake_clock.h"

namespace zuza::http_client_test {

class StandInStack : public DataPipe {
 public:
  bool Write(DataPipe*, ArenaSpan&& span) override {
    written.append(reinterpret_cast<const char*>(span.data()), span.size());
    span.Release();
    return true;
  }
  void SetState(DataPipe* from, State state, const DataPipeError& error) override {
    closed_with = error;
    if (first_error.code == VAVO_ERROR::SE_NO_ERROR) first_error = error;
    DataPipe::SetState(from, state, error);
  }

  void Connect() { MoveStateUp(State::kConnected, DataPipeError()); }
  void Deliver(std::string_view bytes) {
    ArenaSpan span = ArenaSpan::NewHeap(bytes.size());
    std::memcpy(span.data(), bytes.data(), bytes.size());
    upper()->DataPipeOnData(this, std::move(span));
  }
  void DeliverBytewise(std::string_view bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) Deliver(bytes.substr(i, 1));
  }
  void End(VAVO_ERROR code = VAVO_ERROR::SE_NO_ERROR) {
    DataPipeError error;
    if (code != VAVO_ERROR::SE_NO_ERROR) error.InitWithText(code, "StandInStack", "");
    MoveStateUp(code == VAVO_ERROR::SE_NO_ERROR ? State::kClosed : State::kFailed, error);
  }

  std::string written;
  // The error of the last state change from above, and of the first one
  // that carried an error.
  DataPipeError closed_with;
  DataPipeError first_error;
};

// One finished exchange as the callback saw it.
struct Outcome {
  int calls = 0;
  HttpClientResponse response;
};

class ClientStandInTest : public ::testing::Test {
 protected:
  ClientStandInTest() {
    context_ = MakeRunContext(MakeDefaultRunContext(SettingsView(g_main_settings)));
    config_.add_timer = [this](std::shared_ptr<Timer> timer) { timers_.Add(std::move(timer)); };
  }
  ~ClientStandInTest() override {
    for (auto& connection : connections_) {
      if (connection->state() < DataPipe::State::kFailed) connection->Close();
    }
    connections_.clear();
    pool_.StopCleanupThread();
  }

  void SetTimeout(int32_t seconds) { context_->settings()->SetByIndex<int32_t>(kNetHttpTimeout, seconds); }

  // Sends the request on a new connection whose stack is a stand-in; the
  // stack is not connected yet.
  HttpClientConnection* Send(HttpRequest request, bool keep_alive, Outcome& outcome) {
    auto connection = HttpClientConnection::CreateAndSend(
        pool_, context_, std::move(request),
        [&outcome](HttpClientConnection* done) {
          ++outcome.calls;
          outcome.response = done->response();
        },
        keep_alive, config_, [this](const parsed_url&) {
          auto stack = std::make_unique<StandInStack>();
          stack_ = stack.get();
          return stack;
        });
    connections_.push_back(connection);
    return connection.get();
  }

  // Sends and connects: the request is on the stand-in's wire.
  HttpClientConnection* SendConnected(HttpRequest request, bool keep_alive, Outcome& outcome) {
    HttpClientConnection* connection = Send(std::move(request), keep_alive, outcome);
    stack_->Connect();
    return connection;
  }

  // Moves the clock on and fires what fell due.
  void Advance(uint64_t seconds) {
    clock_.AdvanceSeconds(seconds);
    timers_.Tick();
  }

  FakeClock clock_;
  TimerList timers_{0};
  DataPipeThreadConfig config_;
  std::shared_ptr<RunContext> context_;
  ConnectionPool pool_;
  StandInStack* stack_ = nullptr;
  std::vector<std::shared_ptr<HttpClientConnection>> connections_;
};

}  // namespace zuza::http_client_test
