#pragma once
// Heap objects that carry a callback and one argument to the main thread.
// Post hands the object to the main thread's queue, which then owns it; when
// Post answers 0 (no queue) the caller still owns it.

#include <cstdint>

namespace zuza {

class CallbackEvent {
 public:
  using Callback = uintptr_t (*)(void* context, uint64_t argument);

  // The command code the main thread receives posted events under.
  static constexpr uint32_t kCommandCode = 0x8026;

  CallbackEvent(void* context, Callback callback) : context_(context), callback_(callback) {}
  virtual ~CallbackEvent() = default;
  CallbackEvent(const CallbackEvent&) = delete;
  CallbackEvent& operator=(const CallbackEvent&) = delete;

  virtual uintptr_t Invoke() { return callback_(context_, argument_); }

  // Stores the argument and posts the event; PostMainThreadCommand's answer.
  int Post(uint64_t argument);

 protected:
  void* context_;
  uint64_t argument_ = 0;
  Callback callback_;
};

// Calls a member function of the context object with the argument.
template <typename T>
class MemberCallbackEvent : public CallbackEvent {
 public:
  using Member = uintptr_t (T::*)(uint64_t argument);

  MemberCallbackEvent(T* context, Member member) : CallbackEvent(context, nullptr), member_(member) {}

  uintptr_t Invoke() override { return (static_cast<T*>(context_)->*member_)(argument_); }

 private:
  Member member_;
};

}  // namespace zuza
