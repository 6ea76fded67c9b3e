#pragma once
// Recurring work of the core message thread.
//
// A BaseTask registers itself with the thread when built and leaves when
// destroyed; the thread calls OnLoop on every pass and OnSecond once per
// seconds-clock second, always under the core lock. Tasks are built,
// destroyed and armed on the core thread, under the core lock, or before the
// thread starts; their fields have no lock of their own.
//
// A ScheduledTask runs its callback at most once per interval, when asked:
// Schedule runs it on the next pass when the interval has passed since the
// last run, else when it has; ScheduleWithReason runs it on the next pass
// regardless; ScheduleIn a given number of seconds from now. A callback
// that answers false is tried again a second later.
// The callback's object owns the task, so it outlives it; the callback may
// destroy the task.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace zuza {

class BaseTask {
 public:
  BaseTask();
  virtual ~BaseTask();
  BaseTask(const BaseTask&) = delete;
  BaseTask& operator=(const BaseTask&) = delete;

  virtual void OnSecond() {}
  virtual void OnLoop() {}
};

class ScheduledTaskCallbackBase {
 public:
  virtual ~ScheduledTaskCallbackBase() = default;
  // True when the work was done; false to be tried again a second later.
  virtual bool Invoke() = 0;
};

template <typename Owner>
class ScheduledTaskCallback : public ScheduledTaskCallbackBase {
 public:
  using Member = bool (Owner::*)();
  ScheduledTaskCallback(Owner* owner, Member member) : owner_(owner), member_(member) {}
  bool Invoke() override { return (owner_->*member_)(); }

 private:
  Owner* owner_;
  Member member_;
};

template <typename Owner>
class ScheduledTaskVoidCallback : public ScheduledTaskCallbackBase {
 public:
  using Member = void (Owner::*)();
  ScheduledTaskVoidCallback(Owner* owner, Member member) : owner_(owner), member_(member) {}
  bool Invoke() override {
    (owner_->*member_)();
    return true;
  }

 private:
  Owner* owner_;
  Member member_;
};

// Calls the member with a stored argument (a weak reference to a peer, say).
template <typename Owner, typename Arg>
class ScheduledTaskCallbackWithArg : public ScheduledTaskCallbackBase {
 public:
  using Member = bool (Owner::*)(Arg);
  ScheduledTaskCallbackWithArg(Owner* owner, Member member, std::decay_t<Arg> argument)
      : owner_(owner), member_(member), argument_(std::move(argument)) {}
  bool Invoke() override { return (owner_->*member_)(argument_); }

 private:
  Owner* owner_;
  Member member_;
  std::decay_t<Arg> argument_;
};

class ScheduledTask : public BaseTask {
 public:
  // name lives as long as the program; it is shown in the log.
  ScheduledTask(int32_t interval_seconds, std::unique_ptr<ScheduledTaskCallbackBase> callback,
                const char* name);
  // The interval is asked afresh each time the task is armed.
  ScheduledTask(std::function<int32_t()> interval, std::unique_ptr<ScheduledTaskCallbackBase> callback,
                const char* name);
  ~ScheduledTask() override;

  // Replaces the reason (null: empty). An armed task stays as it is.
  void Schedule(const char* reason);
  void ScheduleWithReason(const char* reason);
  // Runs the callback `seconds` from now, whatever the interval, unless the
  // task is armed to run sooner already (then it stays as it is, reason
  // included): a retry after a passing failure.
  void ScheduleIn(int32_t seconds, const char* reason);

  void OnSecond() override;
  void OnLoop() override;

  // Whether a run is pending, and the reason it was last armed with.
  bool IsArmed() const { return armed_; }
  // When an armed task runs by the seconds clock; 0 when it runs on the
  // next pass or is not armed.
  int64_t GetDue() const { return armed_ && !run_now_ ? due_ : 0; }
  const std::string& GetReason() const { return reason_; }
  const char* GetName() const { return name_; }

 private:
  // Runs the callback with last run set to now; on false, re-arms for the
  // next second with last run as it was. "how" names the path in the log.
  void Invoke(int64_t now, const char* how);

  std::unique_ptr<ScheduledTaskCallbackBase> callback_;
  std::function<int32_t()> interval_;
  int64_t last_run_ = 0;  // seconds clock
  int64_t due_ = 0;       // seconds clock; 0 when not armed
  bool armed_ = false;
  bool run_now_ = false;
  const char* name_;
  std::string reason_;
  // Set while the callback runs, so a callback that destroys the task is
  // not followed by writes to it.
  bool* destroyed_ = nullptr;
};

}  // namespace zuza
