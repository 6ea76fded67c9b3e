// The identity database: lookups with and without the trusted-only flag,
// trust that only rises, the first identity object kept for an id, the
// Base32 lookup and the order of ids.

#include "mydevices/identity_db.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "identity/user_identity.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

// Two identities for the whole binary: key generation is slow.
const std::shared_ptr<UserIdentity>& Identity(int index) {
  static const std::shared_ptr<UserIdentity> identities[] = {UserIdentity::Generate("alice"),
                                                             UserIdentity::Generate("bob")};
  return identities[index];
}

class IdentityDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Identity(0)->IsValid());
    ASSERT_TRUE(Identity(1)->IsValid());
  }

  CoreLock lock_;
  IdentityDB db_;
};

TEST_F(IdentityDbTest, FindHonoursTrustedOnly) {
  db_.AddIdentity(Identity(0), false);
  db_.AddIdentity(Identity(1), true);
  const ByteVector& untrusted = Identity(0)->GetId();
  const ByteVector& trusted = Identity(1)->GetId();
  EXPECT_EQ(db_.Find(untrusted, true), nullptr);
  EXPECT_EQ(db_.Find(untrusted, false), Identity(0));
  EXPECT_EQ(db_.Find(trusted, true), Identity(1));
  EXPECT_EQ(db_.Find(trusted, false), Identity(1));
  EXPECT_EQ(db_.Find(ByteVector(), false), nullptr);
}

TEST_F(IdentityDbTest, TrustOnlyRises) {
  // {trusted at first, trusted when added again, trusted after}
  const struct {
    bool first;
    bool again;
    bool expected;
  } cases[] = {{false, false, false}, {false, true, true}, {true, false, true}, {true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.again));
    IdentityDB db;
    db.AddIdentity(Identity(0), c.first);
    db.AddIdentity(Identity(0), c.again);
    ASSERT_EQ(db.GetRecords().size(), 1u);
    const IdentityDB::IdentityDbRecord& record = *db.GetRecords().begin()->second;
    EXPECT_EQ(record.IsTrusted(), c.expected);
    EXPECT_TRUE(record.IsDirty());
    EXPECT_EQ(db.Find(Identity(0)->GetId(), true) != nullptr, c.expected);
  }
}

// Every core listener hears of a new record, with its identity, once the
// record can be found; a known id added again, trusted or not, is no news.
TEST_F(IdentityDbTest, OnlyANewRecordIsAnnounced) {
  struct Listener : VavoCoreListener {
    void OnNewIdentityAdded(const std::shared_ptr<UserIdentity>& identity) override {
      heard.push_back(identity);
      found.push_back(db->Find(identity->GetId(), false) != nullptr);
    }
    const IdentityDB* db = nullptr;
    std::vector<std::shared_ptr<UserIdentity>> heard;
    std::vector<bool> found;
  } listener;
  listener.db = &db_;
  RegisterCoreListener(CoreListenerEntry(&listener, "test"));
  db_.AddIdentity(Identity(0), false);
  db_.AddIdentity(Identity(0), true);
  db_.AddIdentity(Identity(0)->WithName("alice again"), false);
  db_.AddIdentity(Identity(1), true);
  db_.AddIdentity(Identity(1), false);
  UnregisterCoreListener(&listener);
  EXPECT_EQ(listener.heard, (std::vector<std::shared_ptr<UserIdentity>>{Identity(0), Identity(1)}));
  EXPECT_EQ(listener.found, std::vector<bool>(2, true));
}

TEST_F(IdentityDbTest, KnownIdKeepsItsFirstIdentityObject) {
  db_.AddIdentity(Identity(0), false);
  const std::shared_ptr<UserIdentity> renamed = Identity(0)->WithName("alice again");
  ASSERT_EQ(renamed->GetId(), Identity(0)->GetId());
  db_.AddIdentity(renamed, true);
  EXPECT_EQ(db_.Find(Identity(0)->GetId(), true), Identity(0));
}

TEST_F(IdentityDbTest, RecordIsOfTheIdentitiesKind) {
  IdentityDB::IdentityDbRecord record(Identity(0), false);
  EXPECT_EQ(record.GetKind(), MdRecordKind::kIdentities);
  EXPECT_TRUE(record.IsDirty());
  record.SetTrusted(true);
  EXPECT_TRUE(record.IsTrusted());
}

TEST_F(IdentityDbTest, FindByBase32) {
  db_.AddIdentity(Identity(0), true);
  std::string lower = Identity(0)->GetIdBase32();
  for (char& c : lower) c = static_cast<char>(tolower(c));
  const struct {
    std::string text;
    bool found;
  } cases[] = {
      {Identity(0)->GetIdBase32(), true},
      {lower, true},  // the lenient decoder reads either case
      {Identity(1)->GetIdBase32(), false},
      {"not base32!", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(db_.FindByBase32(c.text, true) != nullptr, c.found);
  }
}

TEST(IdentityDbOrder, IdsAreOrderedBytewiseWithPrefixesFirst) {
  const IdentityDB::IdLess less;
  const struct {
    ByteVector a;
    ByteVector b;
  } ordered[] = {
      {{0x41, 0x42}, {0x41, 0x42, 0x43}},
      {{}, {0x00}},
      {{0x41, 0x42, 0x43}, {0x41, 0x43}},
      {{0x7f}, {0x80}},  // unsigned bytes
  };
  for (const auto& c : ordered) {
    SCOPED_TRACE(c.a.ToString() + " < " + c.b.ToString());
    EXPECT_TRUE(less(c.a, c.b));
    EXPECT_FALSE(less(c.b, c.a));
    EXPECT_FALSE(less(c.a, c.a));
  }
}

TEST(IdentityDbLock, CallsWithoutTheCoreLockAreReportedAndGoOn) {
  ASSERT_FALSE(IsCoreLockedByCurrentThread());
  CaptureLog log;
  IdentityDB db;
  db.AddIdentity(Identity(0), true);
  EXPECT_EQ(db.Find(Identity(0)->GetId(), true), Identity(0));
  EXPECT_TRUE(log.Contains("assert failed mydevices/identity_db.cc:"));
}

}  // namespace

}  // namespace zuza
