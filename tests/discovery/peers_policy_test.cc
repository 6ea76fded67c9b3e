#include "discovery/peers_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "codec/bencoding.h"
#include "codec/vavo_serializer.h"
#include "identity/peer_id.h"
#include "support/capture_log.h"

namespace zuza {

namespace {

// 40 hexadecimal digits naming an id whose bytes are all `byte`.
std::string HexId(uint8_t byte) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < PeerID::kSize; ++i) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

PeerID Id(uint8_t byte) {
  return PeerID::FromString(HexId(byte));
}

// A bencoded byte string.
std::string B(const std::string& bytes) {
  return std::to_string(bytes.size()) + ":" + bytes;
}

// 20 raw identifier bytes, all `byte`.
std::string Raw(uint8_t byte) {
  return std::string(PeerID::kSize, static_cast<char>(byte));
}

// One saved record: a dictionary of "peer" and "prio" (bencoded value).
std::string Element(const std::string& peer, const std::string& prio) {
  return "d4:peer" + B(peer) + "4:prio" + prio + "e";
}

// The whole bencoded text as a value (a dictionary for these tests).
BencEntity Parse(const std::string& text) {
  BencEntity value;
  EXPECT_TRUE(ParseBencodedWhole(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &value)) << text;
  return value;
}

std::vector<PeerPriority> Records(const PeersPolicy& policy) {
  return {policy.GetRecords().begin(), policy.GetRecords().end()};
}

std::string Serialized(const PeersPolicy& policy) {
  VavoSerializer out;
  out.AppendRaw("d");
  policy.Save(&out);
  out.AppendRaw("e");
  ByteVector bytes;
  EXPECT_EQ(out.CopyTo(&bytes), 0);
  return std::string(bytes.begin(), bytes.end());
}

bool Apply(PeersPolicy* policy, const std::string& text) {
  BencEntity value = Parse(text);
  return policy->ApplyPolicy(value.AsDict());
}

TEST(PeersPolicyTest, EmptyPolicyListsAndAllowsEveryoneAndSavesNothing) {
  PeersPolicy policy;
  EXPECT_TRUE(policy.IsEmpty());
  for (const PeerID& peer : {PeerID(), Id(0x21), Id(0xFF)}) {
    EXPECT_TRUE(policy.IsListed(peer));
    EXPECT_TRUE(policy.IsPeerAllowed(peer));
  }
  EXPECT_EQ(Serialized(policy), "de");
}

TEST(PeersPolicyTest, ApplyPolicyBuildsRecordsFromConnectionsAndPriorityGroups) {
  struct Case {
    const char* what;
    std::string dictionary;  // bencoded
    std::vector<PeerPriority> records;
    size_t assert_reports;
  };
  const std::string a = B(HexId(0xAA));
  const std::string b = B(HexId(0xBB));
  const std::string c = B(HexId(0xCC));
  const std::vector<Case> cases = {
      {"no keys refuses everyone", "de", {{PeerID(), -1}}, 0},
      {"empty lists refuse everyone", "d11:connectionsle8:prioritylee", {{PeerID(), -1}}, 0},
      {"keys of the wrong kind count as missing", "d11:connectionsi1e8:priority1:xe", {{PeerID(), -1}}, 0},
      {"connections only", "d11:connectionsl" + a + "ee", {{Id(0xAA), -1}}, 0},
      {"a non-list group takes no number",
       "d8:priorityll" + a + "e1:xl" + b + "eee",
       {{Id(0xAA), 0}, {Id(0xBB), 1}},
       1},
      {"connections win over groups, the first group wins",
       "d11:connectionsl" + a + "e8:priorityll" + a + b + "el" + b + c + "eee",
       {{Id(0xAA), -1}, {Id(0xBB), 0}, {Id(0xCC), 1}},
       0},
      {"empty texts are skipped and reported",
       "d11:connectionsl0:e8:priorityll0:" + b + "eee",
       {{Id(0xBB), 0}},
       2},
      {"only empty texts still refuse everyone", "d11:connectionsl0:ee", {{PeerID(), -1}}, 1},
      {"an empty group still takes its number", "d8:priorityllel" + c + "eee", {{Id(0xCC), 1}}, 0},
      {"records are in identifier order", "d8:priorityll" + c + a + "eee", {{Id(0xAA), 0}, {Id(0xCC), 0}}, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    PeersPolicy policy;
    CaptureLog log;
    EXPECT_TRUE(Apply(&policy, test.dictionary));
    EXPECT_EQ(Records(policy), test.records);
    EXPECT_EQ(log.CountLines("assert failed net/PeersPolicy:"), test.assert_reports);
  }
}

TEST(PeersPolicyTest, ListedAndAllowedFollowTheRecords) {
  PeersPolicy policy;
  ASSERT_TRUE(Apply(&policy, "d11:connectionsl" + B(HexId(0xAA)) + "e8:priorityll" + B(HexId(0xBB)) + "eee"));
  struct Case {
    PeerID peer;
    bool listed;
    bool allowed;
  };
  for (const Case& c : {Case{Id(0xAA), true, false}, Case{Id(0xBB), true, true}, Case{Id(0xCC), false, false},
                        Case{PeerID(), false, false}}) {
    EXPECT_EQ(policy.IsListed(c.peer), c.listed) << c.peer.Format();
    EXPECT_EQ(policy.IsPeerAllowed(c.peer), c.allowed) << c.peer.Format();
  }

  // A dictionary without peers refuses every real peer.
  ASSERT_TRUE(Apply(&policy, "de"));
  EXPECT_FALSE(policy.IsEmpty());
  EXPECT_FALSE(policy.IsListed(Id(0xBB)));
  EXPECT_FALSE(policy.IsPeerAllowed(Id(0xBB)));
}

TEST(PeersPolicyTest, ApplyPolicyReportsOnlyChanges) {
  const std::string first = "d8:priorityll" + B(HexId(0xAA)) + "eee";
  PeersPolicy policy;
  EXPECT_FALSE(policy.ApplyPolicy(nullptr));  // null on empty
  EXPECT_TRUE(Apply(&policy, first));
  EXPECT_FALSE(Apply(&policy, first));  // the same dictionary again
  EXPECT_EQ(Records(policy), (std::vector<PeerPriority>{{Id(0xAA), 0}}));
  // Same peer, other priority: a change.
  EXPECT_TRUE(Apply(&policy, "d11:connectionsl" + B(HexId(0xAA)) + "ee"));
  EXPECT_EQ(Records(policy), (std::vector<PeerPriority>{{Id(0xAA), -1}}));
  // One more peer after an equal prefix: a change.
  EXPECT_TRUE(Apply(&policy, "d11:connectionsl" + B(HexId(0xAA)) + B(HexId(0xBB)) + "ee"));
  EXPECT_EQ(policy.GetRecords().size(), 2u);
  // Fewer peers: a change.
  EXPECT_TRUE(Apply(&policy, "d11:connectionsl" + B(HexId(0xAA)) + "ee"));
  EXPECT_EQ(policy.GetRecords().size(), 1u);
  EXPECT_TRUE(policy.ApplyPolicy(nullptr));  // null on non-empty
  EXPECT_TRUE(policy.IsEmpty());
  EXPECT_TRUE(policy.IsListed(Id(0xCC)));
}

TEST(PeersPolicyTest, SetPeersReplacesEveryRecordWithAllowedPeers) {
  PeersPolicy policy;
  ASSERT_TRUE(Apply(&policy, "d11:connectionsl" + B(HexId(0xAA)) + "ee"));

  const PeerID base32 = Id(0x5C);
  const std::vector<std::string> texts = {HexId(0xBB), base32.ToBase32(), HexId(0xBB)};
  policy.SetPeers(texts);
  EXPECT_EQ(Records(policy), (std::vector<PeerPriority>{{base32, 0}, {Id(0xBB), 0}}));
  EXPECT_FALSE(policy.IsListed(Id(0xAA)));
  EXPECT_TRUE(policy.IsPeerAllowed(base32));

  // An empty text is not skipped here: the all-zero id restricts the folder.
  const std::vector<std::string> empty_text = {""};
  policy.SetPeers(empty_text);
  EXPECT_EQ(Records(policy), (std::vector<PeerPriority>{{PeerID(), 0}}));
  EXPECT_FALSE(policy.IsListed(Id(0xBB)));

  policy.SetPeers({});
  EXPECT_TRUE(policy.IsEmpty());
  EXPECT_TRUE(policy.IsPeerAllowed(Id(0xBB)));
}

TEST(PeersPolicyTest, SaveWritesRecordsInOrderAndLoadReadsThemBack) {
  PeersPolicy policy;
  ASSERT_TRUE(Apply(&policy, "d11:connectionsl" + B(HexId(0xCC)) + "e8:priorityll" + B(HexId(0xAA)) + "el" +
                                 B(HexId(0xBB)) + "eee"));
  const std::string saved = Serialized(policy);
  EXPECT_EQ(saved, "d12:peers_policyl" + Element(Raw(0xAA), "i0e") + Element(Raw(0xBB), "i1e") +
                       Element(Raw(0xCC), "i-1e") + "ee");

  BencEntity state = Parse(saved);
  PeersPolicy loaded;
  loaded.Load(*state.AsDict());
  EXPECT_EQ(Records(loaded), Records(policy));
  EXPECT_EQ(Serialized(loaded), saved);
}

TEST(PeersPolicyTest, LoadAddsToTheRecordsAndSkipsElementsWithoutAWholeId) {
  PeersPolicy policy;
  policy.SetPeers(std::vector<std::string>{HexId(0xAA)});
  const std::string elements[] = {
      Element(Raw(0xAA), "i-1e"),           // already present: the first record stays
      Element(Raw(0xBB).substr(1), "i3e"),  // short id
      Element(Raw(0xBB) + "x", "i3e"),      // long id
      "d4:prioi3ee",                        // no id
      "i5e",                                // not a dictionary
      "d4:peer" + B(Raw(0xCC)) + "e",       // no prio: 0
  };
  std::string text = "d12:peers_policyl";
  for (const std::string& element : elements) text += element;
  BencEntity state = Parse(text + "ee");
  policy.Load(*state.AsDict());
  EXPECT_EQ(Records(policy), (std::vector<PeerPriority>{{Id(0xAA), 0}, {Id(0xCC), 0}}));

  // No list: nothing changes.
  BencEntity other = Parse("d12:peers_policy" + Element(Raw(0xBB), "i0e") + "e");
  policy.Load(*other.AsDict());
  EXPECT_EQ(policy.GetRecords().size(), 2u);
}

}  // namespace

}  // namespace zuza
