// The requisites a peer presents for a file: their dictionary form and their
// comparison, in which an empty signature matches any.

#include <gtest/gtest.h>

#include <utility>

#include "base/bytevector.h"
#include "codec/benc_dict.h"
#include "entries/entry_test_keys.h"
#include "entries/vavo_file_entry.h"
#include "file_jobs/login_requisites.h"
#include "files/path_vector.h"
#include "support/fixed_bytes.h"

namespace zuza {
namespace {

LoginRequisites Requisites(ByteVector i, ByteVector sig) {
  LoginRequisites requisites;
  requisites.i = std::move(i);
  requisites.sig = std::move(sig);
  return requisites;
}

TEST(LoginRequisitesTest, Comparison) {
  const ByteVector hash(20, 0x01);
  const ByteVector other_hash(20, 0x02);
  const ByteVector sig(64, 0x0A);
  const ByteVector other_sig(64, 0x0B);
  const struct {
    const char* name;
    LoginRequisites a;
    LoginRequisites b;
    bool equal;
  } cases[] = {
      {"same hash and signature", Requisites(hash, sig), Requisites(hash, sig), true},
      {"empty signature on one side", Requisites(hash, {}), Requisites(hash, sig), true},
      {"empty signature on the other side", Requisites(hash, sig), Requisites(hash, {}), true},
      {"different signatures", Requisites(hash, sig), Requisites(hash, other_sig), false},
      {"different hashes", Requisites(hash, {}), Requisites(other_hash, {}), false},
      {"hash prefix", Requisites(ByteVector(hash.begin(), hash.begin() + 10), {}), Requisites(hash, {}), false},
      {"no hash against a hash", Requisites({}, sig), Requisites(hash, sig), false},
      {"nothing on both sides", Requisites({}, {}), Requisites({}, {}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.name;
    EXPECT_EQ(c.a != c.b, !c.equal) << c.name;
  }
}

TEST(LoginRequisitesTest, DictionaryRoundTripAndKeysAlreadyPresent) {
  const LoginRequisites sent = Requisites(ByteVector(32, 0x03), ByteVector(64, 0x04));
  BencodedDict dict;
  sent.Write(dict);
  EXPECT_EQ(dict.GetBytes("i"), sent.i);
  EXPECT_EQ(dict.GetBytes("sig"), sent.sig);
  LoginRequisites read;
  read.Read(dict);
  EXPECT_EQ(read.i, sent.i);
  EXPECT_EQ(read.sig, sent.sig);

  // A value present already stays.
  Requisites(ByteVector(20, 0x05), ByteVector(64, 0x06)).Write(dict);
  EXPECT_EQ(dict.GetBytes("i"), sent.i);
  EXPECT_EQ(dict.GetBytes("sig"), sent.sig);

  // Missing keys leave the vectors empty.
  LoginRequisites from_empty = sent;
  from_empty.Read(BencodedDict());
  EXPECT_TRUE(from_empty.i.empty());
  EXPECT_TRUE(from_empty.sig.empty());
}

TEST(LoginRequisitesTest, EntryMatching) {
  VavoFileEntry entry = VavoFileEntry::ConstructForPath(*SecretKey(), PathVector("a.bin"), "/root", EntryType::kFile);
  entry.SetSig(FilledBytes<VavoFileEntry::kSignatureSize>(0x07));
  const LoginRequisites own = LoginRequisites::FromEntry(entry);
  EXPECT_EQ(own.i, entry.info_hash.ToBytes());
  EXPECT_EQ(own.sig, ByteVector(64, 0x07));
  EXPECT_TRUE(own.Matches(entry));
  EXPECT_TRUE(Requisites(own.i, {}).Matches(entry));

  LoginRequisites other_version = own;
  other_version.sig[0] ^= 0x01;
  EXPECT_FALSE(other_version.Matches(entry));
  EXPECT_TRUE(other_version.DiffersFrom(entry));
}

}  // namespace
}  // namespace zuza
