#pragma once
// SettingsTransaction: several changes of global settings, each a name and a
// new value as text, all checked against the descriptors before any is
// applied. The transactional kind applies nothing unless every change is
// acceptable; the legacy kind applies the acceptable ones and drops the rest.
// "webui.restrict" is also refused when its new list would shut out the
// address given to Validate.
//
// A transaction has no lock: one thread at a time builds it (AddSetting while
// open), validates it once and commits it at most once, after acceptance.
// Commit writes the values only (SetSettingFromText); saving the settings
// file and re-applying the network settings are the caller's. The main
// thread's command 257 (core/main_loop.h) carries an owned transaction to
// CommitPostedSettingsTransaction.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings/setting_descriptors.h"

namespace zuza {

struct SockAddr;

// A record's status: what it would do to its setting. The numbers are what
// the API reports.
enum class SettingRecordStatus : int32_t {
  kPending = -1,
  kAcceptable = 0,
  kUnrecognized = 1,  // no global setting has this name
  kReadOnly = 2,      // restricted, and the setting lacks the changeable class
  kDuplicate = 3,     // an earlier record of a transactional transaction has the name
  kDomainError = 4,   // not a value of the setting's type
  kRangeError = 5,
  kOtherError = 6,       // the setting's type has no text form
  kAddressShutOut = 64,  // the new "webui.restrict" does not admit the address
};

// One requested change.
class SettingRecord {
 public:
  SettingRecord(std::string_view name, std::string_view value, bool restricted);
  virtual ~SettingRecord() = default;
  SettingRecord(const SettingRecord&) = delete;
  SettingRecord& operator=(const SettingRecord&) = delete;

  const std::string& name() const { return name_; }
  const std::string& value() const { return value_; }
  // kNoGlobalSettingId when no setting has the name.
  GlobalSettingId setting_id() const { return setting_id_; }
  SettingRecordStatus status() const { return status_; }

  // Checks the value text and stores the status. The address is the one a
  // new web UI address list must keep admitting.
  virtual SettingRecordStatus Validate(const SockAddr& address);
  void SetStatus(SettingRecordStatus status) { status_ = status; }

 private:
  std::string name_;
  std::string value_;
  GlobalSettingId setting_id_;
  SettingRecordStatus status_;
  bool restricted_;
};

class SettingsTransaction {
 public:
  enum class Kind { kLegacy, kTransactional };
  enum class State : int32_t { kRejected = 0, kAccepted = 1, kOpen = 2 };

  // Records are restricted exactly when restricted is set: they may change
  // only settings of the changeable class (0x20).
  static std::unique_ptr<SettingsTransaction> Create(Kind kind, bool restricted);
  virtual ~SettingsTransaction() = default;
  SettingsTransaction(const SettingsTransaction&) = delete;
  SettingsTransaction& operator=(const SettingsTransaction&) = delete;

  // Appends a record, also for a name no setting has (it is unrecognized).
  void AddSetting(std::string_view name, std::string_view value);
  // Checks every record once; accepted or rejected.
  State Validate(const SockAddr& address);
  // Applies the acceptable records in order; only after acceptance.
  void Commit();

  State state() const { return state_; }
  size_t record_count() const { return records_.size(); }
  const SettingRecord& record(size_t index) const { return *records_[index]; }

 protected:
  explicit SettingsTransaction(bool restricted) : restricted_(restricted) {}

  virtual bool ChecksDuplicates() const { return true; }
  virtual void ValidateRecords(const SockAddr& address) = 0;

  std::vector<std::unique_ptr<SettingRecord>> records_;
  State state_ = State::kOpen;

 private:
  void MarkDuplicates();

  bool restricted_;
};

// The hook of the main thread's command 257: takes ownership of the
// SettingsTransaction the command carries, commits it and destroys it.
void CommitPostedSettingsTransaction(void* transaction);

}  // namespace zuza
