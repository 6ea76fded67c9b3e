#pragma once
// Test pipes: a DataPipe that writes what reaches it into a log shared by
// the pipes of one stack, in the order it happens, and a timer that counts
// its intervals.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "net/data_pipe.h"
#include "net/data_pipe_timer.h"

namespace zuza {

using PipeLog = std::vector<std::string>;

inline std::string StateText(DataPipe::State state) { return std::to_string(static_cast<int>(state)); }

class RecordingPipe : public DataPipe {
 public:
  RecordingPipe(std::string name, PipeLog* log) : name_(std::move(name)), log_(log) {}
  RecordingPipe(std::string name, PipeLog* log, const SockAddr& remote, TRANSPORT transport, bool incoming)
      : DataPipe(remote, transport, incoming), name_(std::move(name)), log_(log) {}
  RecordingPipe(std::string name, PipeLog* log, DataPipe& prototype)
      : DataPipe(prototype), name_(std::move(name)), log_(log) {}
  ~RecordingPipe() override { log_->push_back(name_ + " destroyed at " + StateText(state())); }

  // "bottom.SetState(3 from top at 1)": the caller's state when the call
  // arrived shows that lower pipes move first.
  void SetState(DataPipe* from, State state, const DataPipeError& error) override {
    log_->push_back(name_ + ".SetState(" + StateText(state) + " from " + NameOf(from) + " at " +
                    (from ? StateText(from->state()) : "-") + ")");
    DataPipe::SetState(from, state, error);
  }
  // "top.OnState(2 from middle: 32772 message)".
  void DataPipeOnState(DataPipe* from, State state, const DataPipeError& error) override {
    log_->push_back(name_ + ".OnState(" + StateText(state) + " from " + NameOf(from) + ": " +
                    std::to_string(static_cast<int>(error.code)) + " " + error.message + ")");
    DataPipe::DataPipeOnState(from, state, error);
  }
  void StopStackWorkers(StopList& stop_list, Stack& stack) override {
    log_->push_back(name_ + ".StopStackWorkers");
    DataPipe::StopStackWorkers(stop_list, stack);
  }
  void ConnectionIdle() override {
    log_->push_back(name_ + ".ConnectionIdle");
    DataPipe::ConnectionIdle();
  }
  void SetOpt(int32_t option, int64_t value) override {
    log_->push_back(name_ + ".SetOpt(" + std::to_string(option) + ", " + std::to_string(value) + ")");
    DataPipe::SetOpt(option, value);
  }
  void OnTimer() override { log_->push_back(name_ + ".OnTimer"); }

  // Puts this pipe (and what is below it) into a state, as a layer does to
  // itself.
  void Force(State state, const DataPipeError& error = DataPipeError()) { MoveStateDown(state, error); }

  const std::string& name() const { return name_; }

 private:
  static std::string NameOf(DataPipe* pipe) {
    if (!pipe) return "-";
    auto* recording = dynamic_cast<RecordingPipe*>(pipe);
    return recording ? recording->name_ : "pipe";
  }

  const std::string name_;
  PipeLog* const log_;
};

class CountingTimer : public DataPipeTimer {
 public:
  void SetInterval(uint64_t microseconds) override { intervals.push_back(microseconds); }
  std::vector<uint64_t> intervals;
};

inline DataPipeError PipeError(VAVO_ERROR code, const char* message) {
  DataPipeError error;
  error.InitWithText(code, "Test", message);
  return error;
}

}  // namespace zuza
