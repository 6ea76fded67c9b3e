#pragma once
// BaseError: what every reported condition has, a folder's errors and
// warnings as well as the core error registry's entries: its kind, when it
// last changed, whether it is shown yet, and an optional expiry. The owner
// decides when an inactive entry becomes active; an entry past its expiry is
// no longer valid and is dropped by its owner.
//
// Times: last_updated is wall-clock seconds (the clock cache's); creation and
// expiry times are GetMonotonicSeconds values. Not thread-safe: an owner
// keeps its entries on one thread.

#include <cstdint>

namespace zuza {

class BaseError {
 public:
  // Other values may come from saved data; they make the entry invalid.
  enum class ErrorType : uint32_t { kError = 1, kWarning = 2 };

  virtual ~BaseError() = default;
  BaseError(const BaseError&) = delete;
  BaseError& operator=(const BaseError&) = delete;

  // A known type, a time, and not expired.
  virtual bool IsValid() const;

  ErrorType GetType() const { return type_; }
  int64_t GetLastUpdated() const { return last_updated_; }
  void SetLastUpdated(int64_t seconds) { last_updated_ = seconds; }
  bool IsActive() const { return active_; }
  void SetActive(bool active) { active_ = active; }
  int64_t GetActivationDelay() const { return activation_delay_; }
  int64_t GetCreationTime() const { return creation_time_; }
  // Makes the entry inactive until delay_seconds have passed from now
  // (GetMonotonicSeconds), when its owner activates it.
  void DelayActivation(int64_t delay_seconds);
  bool HasExpiry() const { return has_expiry_; }
  int64_t GetExpiryTime() const { return expiry_time_; }
  // From this monotonic second on, the entry is invalid.
  void SetExpiryTime(int64_t monotonic_seconds) {
    has_expiry_ = true;
    expiry_time_ = monotonic_seconds;
  }
  // Cancels the expiry: the entry is valid again as far as time goes.
  void ClearExpiry() { has_expiry_ = false; }

 protected:
  // Active, with no delay and no expiry.
  BaseError(ErrorType type, int64_t last_updated) : type_(type), last_updated_(last_updated) {}

 private:
  ErrorType type_;
  int64_t last_updated_;
  bool active_ = true;
  bool has_expiry_ = false;
  int64_t activation_delay_ = 0;
  int64_t creation_time_ = 0;
  int64_t expiry_time_ = 0;
};

}  // namespace zuza
