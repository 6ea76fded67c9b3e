// Signing entries with the folder key and checking their signatures.

#include "entries/entry_signature.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "entries/entry_test_keys.h"
#include "entries/entry_vectors.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "identity/unmanaged_folder_key.h"
#include "platform/clock_cache.h"
#include "support/fake_clock.h"
#include "support/fixed_bytes.h"
#include "support/test_now.h"

namespace zuza {

namespace {

struct KeyPair {
  std::shared_ptr<FolderKey> read_write;
  std::shared_ptr<FolderKey> read_only;
};

// The folder's read-only key, holding its public key as a peer supplies it.
KeyPair KeyPairOf(const char* name) {
  std::shared_ptr<FolderKey> read_write = KeyOfSecret(name);
  std::shared_ptr<FolderKey> read_only =
      UnmanagedFolderKey::Create(read_write->GetSecret()->GetReadOnlyText());
  EXPECT_NE(read_only, nullptr);
  EXPECT_TRUE(read_only->GetSecret()->SetPublicKey(read_write->GetSecret()->GetPublicKey()));
  return {read_write, read_only};
}

class EntrySignatureTest : public ::testing::Test {
 protected:
  EntrySignatureTest() { CachedWallClockSeconds = kNow; }

  // The source of event ids the core manager would be.
  int64_t NextEventId() { return ++event_counter_; }
  SignableFileEntry Signable(VavoFileEntry& entry) {
    return SignableFileEntry(entry, [this] { return NextEventId(); });
  }

  FakeClock clock_;
  int64_t event_counter_ = 500;
};

TEST_F(EntrySignatureTest, AReadWriteSignatureVerifiesWithTheReadOnlyKeyUntilAFieldChanges) {
  // D signs the encrypted form, G the plain one.
  for (const char* name : {"D", "G"}) {
    SCOPED_TRACE(name);
    KeyPair keys = KeyPairOf(name);
    VavoFileEntry entry = GoldenEntry("file");
    entry.SetSig(FilledBytes<VavoFileEntry::kSignatureSize>(0));
    entry.SetFlag(VavoFileEntry::kChanged, false);

    SignableFileEntry signable = Signable(entry);
    ASSERT_TRUE(keys.read_write->SignEntry(signable, true));
    EXPECT_EQ(entry.otime, event_counter_);
    EXPECT_TRUE(entry.HasFlag(VavoFileEntry::kChanged));
    EXPECT_TRUE(entry.HasSig());
    EXPECT_EQ(keys.read_write->GetSignTime(), kNow);

    const VavoFileEntry& held = entry;
    EXPECT_TRUE(keys.read_only->VerifyEntrySignature(SignedFileEntry(held)));
    EXPECT_TRUE(keys.read_write->VerifyEntrySignature(SignedFileEntry(held)));
    VavoFileEntry copy(entry);
    EXPECT_TRUE(keys.read_only->VerifyEntrySignature(SignedFileEntry(copy))) << "a copy carries it";

    entry.SetMTime(entry.mtime + 1);
    EXPECT_FALSE(keys.read_only->VerifyEntrySignature(SignedFileEntry(held)));
  }
}

TEST_F(EntrySignatureTest, WithoutRefreshTheEventIdStays) {
  KeyPair keys = KeyPairOf("G");
  VavoFileEntry entry = GoldenEntry("folder");
  entry.otime = 9;
  SignableFileEntry signable = Signable(entry);
  ASSERT_TRUE(keys.read_write->SignEntry(signable, false));
  EXPECT_EQ(entry.otime, 9);
  EXPECT_EQ(event_counter_, 500);
  EXPECT_TRUE(keys.read_only->VerifyEntrySignature(SignedFileEntry(entry)));
}

TEST_F(EntrySignatureTest, TakingTheNextEventIdMarksTheTree) {
  KeyPair keys = KeyPairOf("G");
  VavoFileEntryTree tree(TestHashProvider(), '/');
  tree.CreateRoot("/data/f");
  VavoFileEntry* bound = tree.AddEntry(GoldenEntry("folder"));
  ASSERT_NE(bound, nullptr);
  bound->node->ClearHashDirty();
  SignableFileEntry signable = Signable(*bound);
  ASSERT_TRUE(keys.read_write->SignEntry(signable, true));
  EXPECT_EQ(bound->otime, 501);
  EXPECT_TRUE(bound->node->IsHashDirty()) << "the event id is part of the dictionary";
}

TEST_F(EntrySignatureTest, AReadOnlyKeyLeavesTheSignature) {
  KeyPair keys = KeyPairOf("G");
  VavoFileEntry entry = GoldenEntry("file");
  const std::array<uint8_t, 64> before = CopyOfBytes(entry.GetSig());
  entry.SetFlag(VavoFileEntry::kChanged, false);
  SignableFileEntry signable = Signable(entry);
  EXPECT_FALSE(keys.read_only->SignEntry(signable, false));
  EXPECT_EQ(CopyOfBytes(entry.GetSig()), before);
  EXPECT_FALSE(entry.HasFlag(VavoFileEntry::kChanged));
  EXPECT_EQ(keys.read_only->GetSignTime(), 0);
}

}  // namespace

}  // namespace zuza
