#include "settings/settings_transaction.h"

#include <set>

#include "base/address_match.h"
#include "base/log.h"
#include "settings/setting_ops.h"

namespace zuza {

namespace {

constexpr std::string_view kWebuiRestrict = "webui.restrict";

// The web UI's address list: acceptable only while it still admits the
// address that changes it, so that a change cannot lock its maker out.
class WebuiRestrictSettingRecord : public SettingRecord {
 public:
  WebuiRestrictSettingRecord(std::string_view value, bool restricted)
      : SettingRecord(kWebuiRestrict, value, restricted) {}

  SettingRecordStatus Validate(const SockAddr& address) override {
    const SettingRecordStatus status = SettingRecord::Validate(address);
    if (status != SettingRecordStatus::kAcceptable || IsAddressInList(address, value())) return status;
    SetStatus(SettingRecordStatus::kAddressShutOut);
    return SettingRecordStatus::kAddressShutOut;
  }
};

// Accepted when at least one record is acceptable; a repeated name is
// validated again, so the later value is applied last.
class LegacySettingsTransaction : public SettingsTransaction {
 public:
  explicit LegacySettingsTransaction(bool restricted) : SettingsTransaction(restricted) {}

 private:
  bool ChecksDuplicates() const override { return false; }

  void ValidateRecords(const SockAddr& address) override {
    for (const auto& record : records_) {
      if (record->status() != SettingRecordStatus::kPending) continue;
      if (record->Validate(address) == SettingRecordStatus::kAcceptable) state_ = State::kAccepted;
    }
    if (state_ == State::kOpen) state_ = State::kRejected;
  }
};

// Accepted only when every record is acceptable. Every pending record is
// validated even after one failed, so that each carries its own status for
// the reply.
class TransactionalSettingsTransaction : public SettingsTransaction {
 public:
  explicit TransactionalSettingsTransaction(bool restricted) : SettingsTransaction(restricted) {}

 private:
  void ValidateRecords(const SockAddr& address) override {
    for (const auto& record : records_) {
      if (record->status() != SettingRecordStatus::kPending ||
          record->Validate(address) != SettingRecordStatus::kAcceptable) {
        state_ = State::kRejected;
      }
    }
    if (state_ == State::kOpen) state_ = State::kAccepted;
  }
};

SettingRecordStatus StatusOfTextCheck(int result) {
  switch (result) {
    case 0:
      return SettingRecordStatus::kAcceptable;
    case 1:
      return SettingRecordStatus::kDomainError;
    case 2:
      return SettingRecordStatus::kRangeError;
    case 3:
      return SettingRecordStatus::kReadOnly;
    case 4:
      return SettingRecordStatus::kOtherError;
  }
  LOG_ASSERT(false);
  return SettingRecordStatus::kOtherError;
}

}  // namespace

SettingRecord::SettingRecord(std::string_view name, std::string_view value, bool restricted)
    : name_(name),
      value_(value),
      setting_id_(FindSettingId(name_.c_str())),
      status_(setting_id_ == kNoGlobalSettingId ? SettingRecordStatus::kUnrecognized
                                                : SettingRecordStatus::kPending),
      restricted_(restricted) {}

SettingRecordStatus SettingRecord::Validate(const SockAddr& /*address*/) {
  status_ = StatusOfTextCheck(ValidateSettingText(setting_id_, value_.c_str(), restricted_));
  return status_;
}

std::unique_ptr<SettingsTransaction> SettingsTransaction::Create(Kind kind, bool restricted) {
  if (kind == Kind::kTransactional) return std::make_unique<TransactionalSettingsTransaction>(restricted);
  return std::make_unique<LegacySettingsTransaction>(restricted);
}

void SettingsTransaction::AddSetting(std::string_view name, std::string_view value) {
  if (name == kWebuiRestrict) {
    records_.push_back(std::make_unique<WebuiRestrictSettingRecord>(value, restricted_));
  } else {
    records_.push_back(std::make_unique<SettingRecord>(name, value, restricted_));
  }
}

void SettingsTransaction::MarkDuplicates() {
  std::set<std::string_view> names;
  for (const auto& record : records_) {
    if (names.insert(record->name()).second) continue;
    record->SetStatus(SettingRecordStatus::kDuplicate);
    state_ = State::kRejected;
  }
}

SettingsTransaction::State SettingsTransaction::Validate(const SockAddr& address) {
  if (!LOG_ASSERT(state_ == State::kOpen)) return state_;
  if (ChecksDuplicates()) MarkDuplicates();
  ValidateRecords(address);
  return state_;
}

void SettingsTransaction::Commit() {
  // Applying what a rejected transaction holds would break its promise to
  // change nothing.
  if (!LOG_ASSERT(state_ == State::kAccepted)) return;
  for (const auto& record : records_) {
    if (record->status() != SettingRecordStatus::kAcceptable) continue;
    SetSettingFromText(record->setting_id(), record->value().c_str());
  }
}

void CommitPostedSettingsTransaction(void* transaction) {
  std::unique_ptr<SettingsTransaction> owned(static_cast<SettingsTransaction*>(transaction));
  if (LOG_ASSERT(owned)) owned->Commit();
}

}  // namespace zuza
