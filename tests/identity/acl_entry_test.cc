#include "identity/acl_entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/strfmt.h"
#include "codec/benc_list.h"
#include "crypto/test_hex.h"
#include "identity/acl_fixtures.h"
#include "platform/clock_cache.h"
#include "support/benc_values.h"
#include "support/capture_log.h"
#include "support/fake_clock.h"
#include "support/scoped_log_mask.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

constexpr uint32_t kACLLog = 0x20000;

std::string Hex(const ByteVector& bytes) {
  return bytes.ToString();
}

// One line of names.txt: what the script computed for a fixture entry.
struct FixtureFacts {
  ByteVector issuer;
  ByteVector id;  // empty for the access entry, whose id is its identity's
  ByteVector hash;
};

std::map<std::string, FixtureFacts> ReadFacts() {
  std::map<std::string, FixtureFacts> facts;
  std::istringstream lines(FixtureBytes("names.txt"));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream columns(line);
    std::string file, issuer, id, hash;
    columns >> file >> issuer >> id >> hash;
    facts[file] = {FromHex(issuer.c_str()), id == "-" ? ByteVector() : FromHex(id.c_str()),
                   FromHex(hash.c_str())};
  }
  return facts;
}

// Stores the value under the key, in place of what was there.
void Replace(BencodedDict* dict, const char* key, BencEntity value) {
  dict->Remove(key);
  dict->Insert(key, std::move(value));
}

std::unique_ptr<BaseACLEntry> Load(const BencodedDict& dict, bool recompute_hash) {
  switch (dict.GetDictConst("main") ? dict.GetDictConst("main")->GetInt("type") : 0) {
    case 1:
      return std::make_unique<AccessACLEntry>(dict, recompute_hash);
    case 3:
      return std::make_unique<AuthorityACLEntry>(dict, recompute_hash);
    default:
      return std::make_unique<WriteACLEntry>(dict, recompute_hash);
  }
}

std::string SavedText(const BaseACLEntry& entry, bool without_hash = false) {
  BencodedDict dict;
  EXPECT_TRUE(entry.Serialize(dict, without_hash));
  const ByteVector bytes = dict.Encode();
  return std::string(bytes.begin(), bytes.end());
}

BencodedDict SavedDict(const BaseACLEntry& entry) {
  BencodedDict dict;
  entry.Serialize(dict, false);
  return dict;
}

BencodedDict Main(const BaseACLEntry& entry) {
  BencodedDict main;
  entry.SerializeMain(main);
  return main;
}

// Counts the reports of the entries that name it as their list.
struct CountingEntryListener : ACLEntryListener {
  void OnEntryChanged(BaseACLEntry& entry) override { changed.push_back(&entry); }
  std::vector<BaseACLEntry*> changed;
};

const char* const kFixtureEntries[] = {"access.benc", "write.benc", "write_revoked.benc", "authority.benc",
                                       "write_empty_list.benc"};

TEST(ACLEntryFixtures, EntriesSignedElsewhereReadVerifyAndReserialiseExactly) {
  const auto facts = ReadFacts();
  ASSERT_EQ(facts.size(), std::size(kFixtureEntries));
  const auto root = FixtureRoot();
  const auto authority = FixtureAuthority();
  for (const char* name : kFixtureEntries) {
    SCOPED_TRACE(name);
    const FixtureFacts& fact = facts.at(name);
    const BencodedDict dict = FixtureDict(name);
    for (bool recompute : {true, false}) {
      SCOPED_TRACE(recompute ? "recomputed hash" : "saved hash");
      const auto entry = Load(dict, recompute);
      ASSERT_NE(entry->GetState(), ACLEntryState::kNotValid);
      EXPECT_EQ(Hex(entry->GetHash()), Hex(fact.hash));
      EXPECT_EQ(Hex(entry->GetIssuer()), Hex(fact.issuer));
      EXPECT_EQ(Hex(entry->GetIssuer()), Hex(root->GetSubjectId()));
      EXPECT_EQ(entry->GetOwner(), FixtureOwner());
      EXPECT_EQ(entry->GetOTime(), kFixtureOTime);
      EXPECT_EQ(entry->GetTime(), kFixtureTime);
      EXPECT_EQ(Hex(entry->GetId()), Hex(fact.id.empty() ? FixtureAlice()->GetId() : fact.id));
      EXPECT_TRUE(entry->VerifyWithCertificate(*root));
      // A certificate authority with another key.
      EXPECT_FALSE(entry->VerifyWithCertificate(*authority));
      if (std::string(name) == "write_empty_list.benc") {
        // The empty list is not part of what was signed and hashed, and is
        // not written back.
        EXPECT_EQ(SavedDict(*entry).GetDictConst("main")->Find("valid_signatures"), nullptr);
      } else {
        EXPECT_EQ(SavedText(*entry), FixtureBytes(name));
      }
    }
  }
}

TEST(ACLEntryFixtures, EachKindReadsItsOwnPart) {
  const AccessACLEntry access(FixtureDict("access.benc"), true);
  EXPECT_EQ(access.GetType(), ACLEntryType::kAccess);
  EXPECT_EQ(access.GetState(), ACLEntryState::kActive);
  EXPECT_EQ(access.GetIdentity()->GetName(), "alice");
  EXPECT_EQ(access.GetUserId(), FixtureAlice()->GetId());

  const WriteACLEntry write(FixtureDict("write_revoked.benc"), true);
  EXPECT_EQ(write.GetType(), ACLEntryType::kWrite);
  EXPECT_EQ(write.GetState(), ACLEntryState::kRevoked);
  EXPECT_EQ(write.GetUser().size(), 32u);
  EXPECT_EQ(write.GetUserId(), write.GetUser());
  EXPECT_EQ(write.GetValidSignatures(),
            (std::vector<ByteVector>{ByteVector(64, 0xA0), ByteVector(64, 0xA1)}));

  const AuthorityACLEntry authority(FixtureDict("authority.benc"), true);
  EXPECT_EQ(authority.GetType(), ACLEntryType::kAuthority);
  EXPECT_EQ(authority.GetCertificate()->Serialize(), FixtureAuthority()->Serialize());
  EXPECT_EQ(authority.GetUserId(), FromText("authority of alice"));
  EXPECT_TRUE(authority.GetValidSignatures().empty());
}

// Every signed byte counts: a change anywhere in "main" or in the signature
// value breaks the signature.
TEST(ACLEntryFixtures, ChangedBytesNoLongerVerify) {
  struct Case {
    const char* file;
    const char* what;
    std::function<void(BencodedDict&)> change;
  };
  const Case cases[] = {
      {"write.benc", "time",
       [](BencodedDict& d) { Replace(d.GetDict("main"), "time", Int64Value(kFixtureTime + 1)); }},
      {"write.benc", "state", [](BencodedDict& d) { Replace(d.GetDict("main"), "state", IntValue(2)); }},
      {"write.benc", "user",
       [](BencodedDict& d) { Replace(d.GetDict("main"), "user", BytesValue(ByteVector(32, 7))); }},
      {"write_revoked.benc", "a valid signature dropped",
       [](BencodedDict& d) { d.GetDict("main")->GetList("valid_signatures")->RemoveAt(1); }},
      {"access.benc", "name",
       [](BencodedDict& d) { Replace(d.GetDict("main"), "name", BencEntity::MakeText("mallory")); }},
      {"authority.benc", "owner",
       [](BencodedDict& d) { Replace(d.GetDict("main"), "owner", BytesValue(ByteVector(20, 1))); }},
      {"authority.benc", "signature value",
       [](BencodedDict& d) {
         ByteVector value = d.GetDict("signature")->GetBytes("value");
         value[10] ^= 1;
         Replace(d.GetDict("signature"), "value", BytesValue(value));
       }},
  };
  const auto root = FixtureRoot();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.what);
    BencodedDict dict = FixtureDict(c.file);
    c.change(dict);
    const auto entry = Load(dict, true);
    ASSERT_NE(entry->GetState(), ACLEntryState::kNotValid);
    EXPECT_FALSE(entry->VerifyWithCertificate(*root));
    EXPECT_NE(Hex(entry->GetHash()), Hex(ReadFacts().at(c.file).hash));
  }
}

TEST(ACLEntryReading, IncompleteDictionariesGiveStateZero) {
  struct Case {
    const char* file;
    const char* what;
    bool recompute;
    std::function<void(BencodedDict&)> change;
    ACLEntryState expected;
  };
  auto main_of = [](BencodedDict& d) { return d.GetDict("main"); };
  const Case cases[] = {
      {"write.benc", "unchanged", true, [](BencodedDict&) {}, ACLEntryState::kActive},
      {"write.benc", "no main", true, [](BencodedDict& d) { d.Remove("main"); }, ACLEntryState::kNotValid},
      {"write.benc", "main not a dictionary", true, [](BencodedDict& d) { Replace(&d, "main", IntValue(1)); },
       ACLEntryState::kNotValid},
      {"write.benc", "no owner", true, [&](BencodedDict& d) { main_of(d)->Remove("owner"); },
       ACLEntryState::kNotValid},
      {"write.benc", "owner of 19 bytes", true,
       [&](BencodedDict& d) { Replace(main_of(d), "owner", BytesValue(ByteVector(19, 1))); },
       ACLEntryState::kNotValid},
      {"write.benc", "owner of 21 bytes", true,
       [&](BencodedDict& d) { Replace(main_of(d), "owner", BytesValue(ByteVector(21, 1))); },
       ACLEntryState::kNotValid},
      {"write.benc", "otime 0", true, [&](BencodedDict& d) { Replace(main_of(d), "otime", IntValue(0)); },
       ACLEntryState::kNotValid},
      {"write.benc", "no otime", true, [&](BencodedDict& d) { main_of(d)->Remove("otime"); },
       ACLEntryState::kNotValid},
      {"write.benc", "state 0", true, [&](BencodedDict& d) { Replace(main_of(d), "state", IntValue(0)); },
       ACLEntryState::kNotValid},
      {"write.benc", "no state", true, [&](BencodedDict& d) { main_of(d)->Remove("state"); },
       ACLEntryState::kNotValid},
      {"write.benc", "no signature", true, [](BencodedDict& d) { d.Remove("signature"); },
       ACLEntryState::kNotValid},
      {"write.benc", "empty issuer", true,
       [](BencodedDict& d) { Replace(d.GetDict("signature"), "issuer", BencEntity::MakeString("", 0)); },
       ACLEntryState::kNotValid},
      {"write.benc", "no signature value", true,
       [](BencodedDict& d) { d.GetDict("signature")->Remove("value"); }, ACLEntryState::kNotValid},
      {"write.benc", "no id and no user: a write entry still reads", true,
       [&](BencodedDict& d) {
         main_of(d)->Remove("id");
         main_of(d)->Remove("user");
       },
       ACLEntryState::kActive},
      {"write.benc", "no hash, recomputed", true, [](BencodedDict& d) { d.Remove("hash"); },
       ACLEntryState::kActive},
      {"write.benc", "no hash, saved one expected", false, [](BencodedDict& d) { d.Remove("hash"); },
       ACLEntryState::kNotValid},
      {"write_revoked.benc", "saved state kept with the saved hash", false, [](BencodedDict&) {},
       ACLEntryState::kRevoked},
      {"access.benc", "identity without public keys", true,
       [&](BencodedDict& d) { main_of(d)->Remove("public_keys"); }, ACLEntryState::kNotValid},
      {"access.benc", "identity without a name", true, [&](BencodedDict& d) { main_of(d)->Remove("name"); },
       ACLEntryState::kNotValid},
      {"authority.benc", "no certificate", true, [&](BencodedDict& d) { main_of(d)->Remove("cert"); },
       ACLEntryState::kNotValid},
      {"authority.benc", "certificate that does not decode", true,
       [&](BencodedDict& d) { Replace(main_of(d), "cert", BytesValue(ByteVector(40, 0x30))); },
       ACLEntryState::kNotValid},
      {"authority.benc", "certificate not a string", true,
       [&](BencodedDict& d) { Replace(main_of(d), "cert", IntValue(1)); }, ACLEntryState::kNotValid},
  };
  CaptureLog log;  // an undecodable certificate is logged by the certificate layer
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.what);
    BencodedDict dict = FixtureDict(c.file);
    c.change(dict);
    const auto entry = Load(dict, c.recompute);
    EXPECT_EQ(entry->GetState(), c.expected);
  }
}

TEST(ACLEntryReading, RecomputingIgnoresAClaimedHash) {
  BencodedDict dict = FixtureDict("write.benc");
  Replace(&dict, "hash", BytesValue(ByteVector(20, 0xEE)));
  EXPECT_EQ(Hex(WriteACLEntry(dict, true).GetHash()), Hex(ReadFacts().at("write.benc").hash));
  EXPECT_EQ(WriteACLEntry(dict, false).GetHash(), ByteVector(20, 0xEE));
}

class ACLEntryGrant : public ::testing::Test {
 protected:
  static constexpr int64_t kNow = 1800000000;
  void SetUp() override { CachedWallClockSeconds = kNow; }

  FakeClock clock_;  // restores the clock cache
  PeerID owner_ = PeerID::FromString("2000000000000000000000000000000000000001");
  ACLSigner signer_ = RootSigner(owner_, 100);
  std::shared_ptr<X509VavoCertificate> root_ = FixtureRoot();
};

TEST_F(ACLEntryGrant, NewGrantsAreActiveSignedAndReadBack) {
  struct Case {
    const char* kind;
    std::function<std::unique_ptr<BaseACLEntry>(const ACLSigner&)> make;
    int64_t expected_time;
    ByteVector expected_id;
  };
  const auto alice = FixtureAlice();
  const auto authority = FixtureAuthority();
  const Case cases[] = {
      {"access at now", [&](const ACLSigner& s) { return std::make_unique<AccessACLEntry>(alice, s, 0); },
       kNow, alice->GetId()},
      {"access at a given time",
       [&](const ACLSigner& s) { return std::make_unique<AccessACLEntry>(alice, s, 55); }, 55,
       alice->GetId()},
      {"write", [&](const ACLSigner& s) { return std::make_unique<WriteACLEntry>(*alice, s); }, 0, {}},
      {"authority", [&](const ACLSigner& s) { return std::make_unique<AuthorityACLEntry>(authority, s, 77); },
       77, authority->GetSubjectId()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto entry = c.make(signer_);
    EXPECT_EQ(entry->GetState(), ACLEntryState::kActive);
    EXPECT_EQ(entry->GetTime(), c.expected_time);
    EXPECT_EQ(entry->GetOwner(), owner_);
    EXPECT_EQ(Hex(entry->GetIssuer()), Hex(root_->GetSubjectId()));
    EXPECT_TRUE(entry->VerifyWithCertificate(*root_));
    if (!c.expected_id.empty()) {
      EXPECT_EQ(Hex(entry->GetId()), Hex(c.expected_id));
    }
    EXPECT_EQ(entry->GetHash().size(), 20u);

    // What a peer receives (no hash) reads back as the same entry; so does
    // the saved form without recomputing.
    const auto received = Load(SavedDict(*entry), true);
    EXPECT_EQ(SavedText(*received), SavedText(*entry));
    EXPECT_TRUE(received->VerifyWithCertificate(*root_));
    EXPECT_EQ(SavedText(*Load(SavedDict(*entry), false)), SavedText(*entry));
    EXPECT_EQ(SavedText(*entry->Clone()), SavedText(*entry));
  }
}

TEST_F(ACLEntryGrant, EachVersionTakesTheNextEventNumber) {
  const AccessACLEntry first(FixtureAlice(), signer_, 0);
  const AccessACLEntry second(FixtureAlice(), signer_, 0);
  EXPECT_EQ(first.GetOTime(), 100u);
  EXPECT_EQ(second.GetOTime(), 101u);
}

TEST_F(ACLEntryGrant, WriteGrantsGetDistinctEightByteIdsAndDumpThemselves) {
  ScopedLogMask mask(kACLLog);
  CaptureLog log;
  const WriteACLEntry first(*FixtureAlice(), signer_);
  const WriteACLEntry second(*FixtureAlice(), signer_);
  EXPECT_EQ(first.GetId().size(), WriteACLEntry::kIdSize);
  EXPECT_NE(first.GetId(), second.GetId());
  EXPECT_EQ(first.GetUser(), FixtureAlice()->GetId());
  EXPECT_EQ(first.GetTime(), 0);
  EXPECT_TRUE(log.Contains("ACL[]: entry: " + Hex(first.GetId())));
  EXPECT_TRUE(log.Contains("ACL[]: entry: " + Hex(second.GetId())));
}

TEST_F(ACLEntryGrant, ClonesShareTheIdentityOrCertificateAndKeepTheList) {
  CountingEntryListener list;
  AccessACLEntry access(FixtureAlice(), signer_, 0);
  access.SetACL(&list);
  access.SetName("docs");
  const auto access_clone = access.Clone();
  EXPECT_EQ(static_cast<const AccessACLEntry&>(*access_clone).GetIdentity(), access.GetIdentity());
  EXPECT_EQ(access_clone->GetACL(), &list);
  EXPECT_EQ(access_clone->GetName(), "docs");

  const AuthorityACLEntry authority(FixtureAuthority(), signer_, 0);
  const auto authority_clone = authority.Clone();
  EXPECT_EQ(static_cast<const AuthorityACLEntry&>(*authority_clone).GetCertificate(),
            authority.GetCertificate());
}

TEST_F(ACLEntryGrant, SetStateSignsANewVersionOnlyForAChange) {
  CountingEntryListener list;
  AccessACLEntry entry(FixtureAlice(), signer_, 10);
  entry.SetACL(&list);
  const ByteVector hash = entry.GetHash();
  const ByteVector signature = entry.GetSignature();
  const uint64_t otime = entry.GetOTime();

  entry.SetState(ACLEntryState::kActive, signer_, 20);
  EXPECT_EQ(entry.GetHash(), hash);
  EXPECT_EQ(entry.GetSignature(), signature);
  EXPECT_EQ(entry.GetOTime(), otime);
  EXPECT_EQ(entry.GetTime(), 10);
  EXPECT_TRUE(list.changed.empty());

  ScopedLogMask mask(kACLLog);
  CaptureLog log;
  entry.SetState(ACLEntryState::kRevoked, signer_, 0);
  EXPECT_EQ(entry.GetState(), ACLEntryState::kRevoked);
  EXPECT_EQ(entry.GetTime(), kNow);
  EXPECT_GT(entry.GetOTime(), otime);
  EXPECT_NE(entry.GetHash(), hash);
  EXPECT_TRUE(entry.VerifyWithCertificate(*root_));
  EXPECT_EQ(list.changed, std::vector<BaseACLEntry*>{&entry});
  EXPECT_EQ(log.Lines().size(), 3u);
  EXPECT_EQ(Main(entry).GetInt("state"), 2);

  // Granted again, and the read-back form agrees.
  entry.SetState(ACLEntryState::kActive, signer_, 30);
  EXPECT_EQ(list.changed.size(), 2u);
  EXPECT_EQ(SavedText(*Load(SavedDict(entry), true)), SavedText(entry));
}

TEST_F(ACLEntryGrant, RevokingIsFinalAndKeepsTheFirstValidSignatures) {
  struct Case {
    const char* kind;
    std::function<std::unique_ptr<RevocableACLEntry>()> make;
  };
  const Case cases[] = {
      {"write", [&] { return std::make_unique<WriteACLEntry>(*FixtureAlice(), signer_); }},
      {"authority", [&] { return std::make_unique<AuthorityACLEntry>(FixtureAuthority(), signer_, 0); }},
  };
  const std::vector<ByteVector> kept = {ByteVector(64, 1), ByteVector(64, 2)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    CountingEntryListener list;
    const auto entry = c.make();
    entry->SetACL(&list);
    ASSERT_TRUE(entry->Revoke(signer_, kept, 40));
    EXPECT_EQ(entry->GetState(), ACLEntryState::kRevoked);
    EXPECT_EQ(entry->GetTime(), 40);
    EXPECT_EQ(entry->GetValidSignatures(), kept);
    EXPECT_TRUE(entry->VerifyWithCertificate(*root_));
    EXPECT_EQ(list.changed.size(), 1u);
    const BencodedDict main = Main(*entry);
    const BencodedList* written = main.GetListConst("valid_signatures");
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(written->Size(), 2u);

    const ByteVector hash = entry->GetHash();
    const uint64_t otime = entry->GetOTime();
    CaptureLog log;
    EXPECT_FALSE(entry->Revoke(signer_, {ByteVector(64, 3)}, 50));
    EXPECT_TRUE(log.Contains("assert failed"));
    EXPECT_EQ(entry->GetValidSignatures(), kept);
    EXPECT_EQ(entry->GetHash(), hash);
    EXPECT_EQ(entry->GetOTime(), otime);
    EXPECT_EQ(entry->GetTime(), 40);
    EXPECT_EQ(list.changed.size(), 1u);
  }
}

TEST_F(ACLEntryGrant, AnEmptyValidSignatureListIsLeftOut) {
  WriteACLEntry entry(*FixtureAlice(), signer_);
  ASSERT_TRUE(entry.Revoke(signer_, {}, 40));
  EXPECT_EQ(Main(entry).Find("valid_signatures"), nullptr);
  EXPECT_TRUE(entry.VerifyWithCertificate(*root_));
}

TEST_F(ACLEntryGrant, RenamingSignsANewVersionWithoutChangingTheSharedIdentity) {
  const auto alice = FixtureAlice();
  CountingEntryListener list;
  AccessACLEntry entry(alice, signer_, 10);
  entry.SetACL(&list);
  const uint64_t otime = entry.GetOTime();

  entry.SetUserName("alice", signer_, 20);
  EXPECT_EQ(entry.GetOTime(), otime);
  EXPECT_TRUE(list.changed.empty());

  entry.SetUserName("alice cooper", signer_, 0);
  EXPECT_EQ(entry.GetIdentity()->GetName(), "alice cooper");
  EXPECT_EQ(alice->GetName(), "alice");
  EXPECT_EQ(entry.GetId(), alice->GetId());
  EXPECT_EQ(entry.GetState(), ACLEntryState::kActive);
  EXPECT_EQ(entry.GetTime(), kNow);
  EXPECT_GT(entry.GetOTime(), otime);
  EXPECT_EQ(Main(entry).GetString("name"), "alice cooper");
  EXPECT_TRUE(entry.VerifyWithCertificate(*root_));
  EXPECT_EQ(list.changed.size(), 1u);
}

TEST_F(ACLEntryGrant, ACertificateWithoutADerFormLeavesItsPartOut) {
  CaptureLog log;  // the empty certificate's refusals are logged
  const AuthorityACLEntry entry(std::make_shared<X509VavoCertificate>(), signer_, 0);
  BencodedDict main;
  EXPECT_FALSE(entry.SerializeMain(main));
  EXPECT_EQ(main.Find("cert"), nullptr);
  EXPECT_NE(main.Find("owner"), nullptr);
}

// Two versions with controlled owner, otime, time and hash.
std::unique_ptr<WriteACLEntry> EntryVersion(uint8_t owner, int64_t otime, int64_t time, const ByteVector& hash) {
  BencodedDict dict = FixtureDict("write.benc");
  BencodedDict* main = dict.GetDict("main");
  Replace(main, "owner", BytesValue(ByteVector(20, owner)));
  Replace(main, "otime", Int64Value(otime));
  Replace(main, "time", Int64Value(time));
  Replace(&dict, "hash", BytesValue(hash));
  auto entry = std::make_unique<WriteACLEntry>(dict, false);
  EXPECT_EQ(entry->GetState(), ACLEntryState::kActive);
  return entry;
}

TEST(ACLEntryOrder, IsNewerThan) {
  const ByteVector low(20, 0x10), high(20, 0x20);
  ByteVector longer = low;
  longer.push_back(0);
  struct Case {
    const char* what;
    std::unique_ptr<WriteACLEntry> a, b;
    bool a_newer, b_newer;
  };
  Case cases[] = {
      {"same owner: otime wins over an earlier time", EntryVersion(1, 7, 100, low), EntryVersion(1, 5, 200, high), true,
       false},
      {"same owner and otime: equal", EntryVersion(1, 7, 100, low), EntryVersion(1, 7, 200, high), false, false},
      {"other owners: the later time", EntryVersion(1, 5, 200, low), EntryVersion(2, 9, 100, high), true, false},
      {"other owners, equal times: the greater hash", EntryVersion(1, 5, 100, low), EntryVersion(2, 9, 100, high),
       false, true},
      {"a hash that extends the other is greater", EntryVersion(1, 5, 100, low), EntryVersion(2, 5, 100, longer), false,
       true},
      {"identical versions: neither", EntryVersion(1, 5, 100, low), EntryVersion(1, 5, 100, low), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a->IsNewerThan(*c.b), c.a_newer);
    EXPECT_EQ(c.b->IsNewerThan(*c.a), c.b_newer);
  }
}

TEST(ACLEntryDump, WritesThreeTraceLinesUnderTheListName) {
  WriteACLEntry entry(FixtureDict("write_revoked.benc"), false);
  entry.SetName("photos");
  {
    CaptureLog log;
    entry.Dump();
    EXPECT_TRUE(log.Lines().empty()) << "trace lines need their category";
  }
  ScopedLogMask mask(kACLLog);
  CaptureLog log;
  entry.Dump();
  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("ACL[photos]: entry: 1112131415161718"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(FormatString("ACL[photos]: type 2, t: 1700000000, s: 2, o: %H, ot: 4242",
                                       FixtureOwner().bytes().data())),
            std::string::npos)
      << lines[1];
  EXPECT_NE(
      lines[2].find("ACL[photos]: issuer: " + Hex(entry.GetIssuer()) + ", sig: " + Hex(entry.GetSignature())),
      std::string::npos)
      << lines[2];
}

}  // namespace

}  // namespace zuza
