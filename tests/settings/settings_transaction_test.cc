#include "settings/settings_transaction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/sockaddr.h"
#include "global_settings_test.h"
#include "support/address_text.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

using Kind = SettingsTransaction::Kind;
using State = SettingsTransaction::State;
using Status = SettingRecordStatus;

struct Change {
  const char* name;
  const char* value;
};

struct Setting {
  const char* name;
  const char* value;
};

struct TransactionCase {
  const char* label;
  Kind kind;
  bool restricted;
  const char* address;  // the one a new "webui.restrict" must keep admitting
  std::vector<Change> changes;
  State state;
  std::vector<Status> statuses;
  // After Commit when accepted; as they stay when rejected.
  std::vector<Setting> settings;
};

using SettingsTransactionTest = GlobalSettingsTest;

TEST_F(SettingsTransactionTest, ValidateAndCommit) {
  // The defaults these cases start from: language -1, check_update_beta
  // false, free_space_warning_threshold 1024, webui.restrict empty.
  // clang-format off
  const TransactionCase cases[] = {
      {"empty transactional", Kind::kTransactional, false, "127.0.0.1", {}, State::kAccepted, {}, {}},
      {"empty legacy", Kind::kLegacy, false, "127.0.0.1", {}, State::kRejected, {}, {}},
      {"transactional, all acceptable",
       Kind::kTransactional, false, "127.0.0.1",
       {{"language", "5"}, {"check_update_beta", "TRUE"}},
       State::kAccepted, {Status::kAcceptable, Status::kAcceptable},
       {{"language", "5"}, {"check_update_beta", "true"}}},
      {"transactional, a repeated name",
       Kind::kTransactional, false, "127.0.0.1",
       {{"check_update_beta", "true"}, {"language", "5"}, {"check_update_beta", "1"}},
       State::kRejected, {Status::kAcceptable, Status::kAcceptable, Status::kDuplicate},
       {{"check_update_beta", "false"}, {"language", "-1"}}},
      {"transactional, the first of a repeated name keeps its own status",
       Kind::kTransactional, false, "127.0.0.1",
       {{"language", "x"}, {"language", "5"}},
       State::kRejected, {Status::kDomainError, Status::kDuplicate}, {{"language", "-1"}}},
      {"legacy, a repeated name: the later value stays",
       Kind::kLegacy, false, "127.0.0.1",
       {{"language", "5"}, {"language", "7"}},
       State::kAccepted, {Status::kAcceptable, Status::kAcceptable}, {{"language", "7"}}},
      {"legacy, the malformed record is dropped",
       Kind::kLegacy, false, "127.0.0.1",
       {{"check_update_beta", "yes"}, {"language", "9"}, {"no_such_setting", "1"}},
       State::kAccepted, {Status::kDomainError, Status::kAcceptable, Status::kUnrecognized},
       {{"check_update_beta", "false"}, {"language", "9"}}},
      {"legacy, nothing acceptable",
       Kind::kLegacy, false, "127.0.0.1",
       {{"language", "x"}, {"no_such_setting", "1"}},
       State::kRejected, {Status::kDomainError, Status::kUnrecognized}, {{"language", "-1"}}},
      {"transactional, every record is checked after a failure",
       Kind::kTransactional, false, "127.0.0.1",
       {{"no_such_setting", "1"}, {"language", "4294967296"}, {"check_update_beta", "0"}},
       State::kRejected, {Status::kUnrecognized, Status::kRangeError, Status::kAcceptable},
       {{"language", "-1"}, {"check_update_beta", "false"}}},
      {"names are case-sensitive",
       Kind::kTransactional, false, "127.0.0.1",
       {{"Language", "5"}},
       State::kRejected, {Status::kUnrecognized}, {{"language", "-1"}}},
      {"restricted: a setting outside the changeable class",
       Kind::kTransactional, true, "127.0.0.1",
       {{"free_space_warning_threshold", "2048"}, {"language", "5"}},
       State::kRejected, {Status::kReadOnly, Status::kAcceptable},
       {{"free_space_warning_threshold", "1024"}, {"language", "-1"}}},
      {"restricted: read-only whatever the value",
       Kind::kTransactional, true, "127.0.0.1",
       {{"free_space_warning_threshold", "x"}},
       State::kRejected, {Status::kReadOnly}, {{"free_space_warning_threshold", "1024"}}},
      {"unrestricted: the same setting",
       Kind::kTransactional, false, "127.0.0.1",
       {{"free_space_warning_threshold", "2048"}},
       State::kAccepted, {Status::kAcceptable}, {{"free_space_warning_threshold", "2048"}}},
      {"webui.restrict shutting the address out",
       Kind::kTransactional, false, "10.1.2.3",
       {{"webui.restrict", "192.168.0.0/16"}, {"language", "5"}},
       State::kRejected, {Status::kAddressShutOut, Status::kAcceptable},
       {{"webui.restrict", ""}, {"language", "-1"}}},
      {"webui.restrict admitting the address",
       Kind::kTransactional, true, "10.1.2.3",
       {{"webui.restrict", "192.168.0.0/16,10.0.0.0/8"}},
       State::kAccepted, {Status::kAcceptable}, {{"webui.restrict", "192.168.0.0/16,10.0.0.0/8"}}},
      {"webui.restrict emptied admits everyone",
       Kind::kTransactional, false, "[2001:db8::1]",
       {{"webui.restrict", ""}},
       State::kAccepted, {Status::kAcceptable}, {{"webui.restrict", ""}}},
      {"webui.restrict malformed: the text check decides",
       Kind::kTransactional, false, "0.0.0.0",
       {{"webui.restrict", "0.0.0.0"}},
       State::kRejected, {Status::kRangeError}, {{"webui.restrict", ""}}},
      {"bool words",
       Kind::kTransactional, false, "127.0.0.1",
       {{"check_update_beta", "TRUE"}, {"display_new_version", "0"}, {"anoninfo", "False"}},
       State::kAccepted, {Status::kAcceptable, Status::kAcceptable, Status::kAcceptable},
       {{"check_update_beta", "true"}, {"display_new_version", "false"}, {"anoninfo", "false"}}},
      {"a bool takes no other word",
       Kind::kTransactional, false, "127.0.0.1",
       {{"check_update_beta", "yes"}, {"display_new_version", "2"}},
       State::kRejected, {Status::kDomainError, Status::kDomainError}, {{"check_update_beta", "false"}}},
      {"int32 without a check",
       Kind::kTransactional, false, "127.0.0.1",
       {{"language", "4294967296"}, {"free_space_warning_threshold", "abc"}},
       State::kRejected, {Status::kRangeError, Status::kDomainError},
       {{"language", "-1"}, {"free_space_warning_threshold", "1024"}}},
  };
  // clang-format on
  for (const TransactionCase& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();  // every case starts from the defaults
    std::unique_ptr<SettingsTransaction> transaction = SettingsTransaction::Create(c.kind, c.restricted);
    for (const Change& change : c.changes) transaction->AddSetting(change.name, change.value);
    ASSERT_EQ(transaction->state(), State::kOpen);

    EXPECT_EQ(transaction->Validate(Address(c.address)), c.state);
    EXPECT_EQ(transaction->state(), c.state);
    ASSERT_EQ(transaction->record_count(), c.statuses.size());
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      const SettingRecord& record = transaction->record(i);
      EXPECT_EQ(record.name(), c.changes[i].name);
      EXPECT_EQ(record.status(), c.statuses[i]) << record.name();
      EXPECT_EQ(record.setting_id() == kNoGlobalSettingId, c.statuses[i] == Status::kUnrecognized);
    }
    if (c.state == State::kAccepted) transaction->Commit();
    for (const Setting& setting : c.settings) EXPECT_EQ(Value(setting.name), setting.value) << setting.name;
  }
}

TEST_F(SettingsTransactionTest, OnlyAnAcceptedTransactionIsCommitted) {
  CaptureLog log;
  std::unique_ptr<SettingsTransaction> transaction = SettingsTransaction::Create(Kind::kTransactional, false);
  transaction->AddSetting("language", "5");
  transaction->AddSetting("language", "6");
  ASSERT_EQ(transaction->Validate(Address("127.0.0.1")), State::kRejected);
  transaction->Commit();
  EXPECT_EQ(Value("language"), "-1");
  EXPECT_TRUE(log.Contains("assert failed")) << "commit of a rejected transaction";

  log.Clear();
  EXPECT_EQ(transaction->Validate(Address("127.0.0.1")), State::kRejected);
  EXPECT_TRUE(log.Contains("assert failed")) << "a second validation";
}

// Command 257 hands the main thread a transaction it then owns.
TEST_F(SettingsTransactionTest, PostedTransactionIsCommittedAndDestroyed) {
  std::unique_ptr<SettingsTransaction> transaction = SettingsTransaction::Create(Kind::kLegacy, false);
  transaction->AddSetting("language", "3");
  ASSERT_EQ(transaction->Validate(Address("127.0.0.1")), State::kAccepted);
  CommitPostedSettingsTransaction(transaction.release());
  EXPECT_EQ(Value("language"), "3");
}

}  // namespace

}  // namespace zuza
