// File metadata of the folder database: the queues, their save into meta and
// partial_meta, and the reads, on real database files.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>
#include <thread>

#include "database/ident_tagged_record.h"
#include "database/sqlite_transaction.h"
#include "database/vavo_db.h"
#include "settings/setting_ids.h"
#include "settings/settings_registry.h"
#include "settings/transfer_settings.h"
#include "support/capture_log.h"
#include "support/scoped_log_mask.h"
#include "support/sqlite3_tool.h"
#include "support/temp_dir.h"
#include "support/text_bytes.h"

namespace zuza {

namespace {

// The two hex digits of a byte, 64 times.
std::string Hex64(const std::string& byte) {
  std::string hex;
  for (int i = 0; i < 64; ++i) hex += byte;
  return hex;
}

// A lookup as "missing" or "queued:<data>".
std::string LookupText(const PendingMetaLookup& lookup) {
  return lookup.missing ? "missing" : "queued:" + AsText(lookup.data);
}

// Calls a function from inside a statement of the database's own
// connection: what another thread may do while a save runs, at a known
// point. requeue(hash) queues "newer" under the hash.
void RegisterRequeue(VavoDb& db) {
  const auto requeue = [](sqlite3_context* context, int, sqlite3_value** args) {
    auto* target = static_cast<VavoDb*>(sqlite3_user_data(context));
    const ByteVector hash(sqlite3_value_blob(args[0]), static_cast<size_t>(sqlite3_value_bytes(args[0])));
    EXPECT_TRUE(target->AddMeta(hash, FromText("newer")));
    sqlite3_result_null(context);
  };
  ASSERT_EQ(sqlite3_create_function(db.GetMainDb().GetHandle(), "requeue", 1, SQLITE_UTF8, &db, requeue,
                                    nullptr, nullptr),
            SQLITE_OK);
}

// A deferred foreign key that the transaction leaves broken makes its
// COMMIT fail (and SQLite leave the transaction open).
void PrepareFailingCommit(SQLiteDb& db) {
  ASSERT_TRUE(db.Exec("PRAGMA foreign_keys=ON"));
  ASSERT_TRUE(db.Exec("CREATE TEMP TABLE parent(id INTEGER PRIMARY KEY)"));
  ASSERT_TRUE(
      db.Exec("CREATE TEMP TABLE child(id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED)"));
}

class VavoDbMetaTest : public ::testing::Test {
 protected:
  VavoDbMetaTest() {
    RegisterSettings(settings_.get());
    // No waits for the disk: what is checked is what the connection reads.
    settings_->SetByIndex(kDbSynchronousMode, int32_t{0});
    Reopen();
  }

  void Reopen() {
    db_->Close();
    db_->Open(false, *settings_);
    EXPECT_EQ(db_->GetLastResult(), 0);
  }

  // SaveMeta as the owner runs it, in a transaction of the main database.
  bool Save() {
    SQLiteTransaction transaction(&db_->GetMainDb());
    PendingMeta taken;
    const bool saved = db_->SaveMeta(&taken);
    return transaction.Commit() == 0 && saved;
  }

  void InsertPartialRow(const std::string& path_key, const std::string& value) {
    SQLiteStatement insert(db_->GetMainDb(), "INSERT OR REPLACE INTO partial_meta(path, data) VALUES(?,?)");
    const ByteVector key = FromText(path_key), data = FromText(value);
    insert.BindBlob(key).BindBlob(data).Execute();
    ASSERT_EQ(db_->GetLastResult(), 0);
  }

  TempDir dir_;
  std::shared_ptr<TransferSettings> settings_ = std::make_shared<TransferSettings>(nullptr);
  std::unique_ptr<VavoDb> db_ = std::make_unique<VavoDb>(dir_.Path("f1.db"), nullptr, nullptr);
  const ByteVector ident_a_ = FromText(std::string(64, 'A'));
  const ByteVector ident_b_ = FromText(std::string(64, 'B'));
};

TEST(PendingMetaKeyLessTest, OrdersBytewiseWithAPrefixFirst) {
  const struct {
    std::string a, b;
    bool less;
  } cases[] = {
      {"a", "b", true},
      {"b", "a", false},
      {"a", "ab", true},
      {"ab", "a", false},
      {"", "a", true},
      {"a", "a", false},
      {"", "", false},
      // Bytes are unsigned.
      {"\x7f", "\x80", true},
      {"\x80\x01", "\x7f\xff", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PendingMetaKeyLess()(FromText(c.a), FromText(c.b)), c.less) << c.a << " < " << c.b;
}

TEST_F(VavoDbMetaTest, PartialMetaGoesOnlyToItsIdentFromTheQueueAndFromTheTable) {
  const ByteVector key = FromText("path key"), other_key = FromText("other key");
  ASSERT_TRUE(db_->AddPartialMeta(key, ident_a_, FromText("payload")));
  EXPECT_EQ(LookupText(db_->GetPendingPartialMeta(key, ident_a_)), "queued:payload");
  EXPECT_EQ(LookupText(db_->GetPendingPartialMeta(key, ident_b_)), "queued:");
  EXPECT_EQ(LookupText(db_->GetPendingPartialMeta(other_key, ident_a_)), "missing");
  EXPECT_EQ(LookupText(db_->GetPendingMeta(key)), "missing");

  ASSERT_TRUE(Save());
  EXPECT_EQ(LookupText(db_->GetPendingPartialMeta(key, ident_a_)), "missing");
  EXPECT_EQ(AsText(db_->LoadPartialMeta(key, ident_a_)), "payload");
  EXPECT_EQ(AsText(db_->LoadPartialMeta(key, ident_b_)), "");
  EXPECT_EQ(AsText(db_->LoadPartialMeta(other_key, ident_a_)), "");
  EXPECT_EQ(AsText(db_->LoadMeta(key)), "");

  // Stored as the tagged record, and replaced by the next one of the path.
  ASSERT_TRUE(db_->AddPartialMeta(key, ident_b_, FromText("payload 2")));
  ASSERT_TRUE(Save());
  EXPECT_EQ(AsText(db_->LoadPartialMeta(key, ident_a_)), "");
  EXPECT_EQ(AsText(db_->LoadPartialMeta(key, ident_b_)), "payload 2");
  db_.reset();
  EXPECT_EQ(Sqlite3Output(dir_.Path("f1.db"), "SELECT hex(path), hex(data) FROM partial_meta"),
            "70617468206B6579|3FBE936855BBAEFF40000000" + Hex64("42") + "7061796C6F61642032\n");
}

TEST_F(VavoDbMetaTest, StoredValuesThatAreNoWholeRecordAreReturnedWhole) {
  const struct {
    const char* name;
    std::string value;
    const char* logged;  // the size part of the log line; null: nothing logged
  } cases[] = {
      {"no magic", "plain metadata bytes", nullptr},
      {"twelve bytes", std::string("\x3F\xBE\x93\x68\x55\xBB\xAE\xFF\x00\x00\x00\x00", 12), nullptr},
      {"ident takes the rest", std::string("\x3F\xBE\x93\x68\x55\xBB\xAE\xFF\x02\x00\x00\x00xy", 14),
       "encoded size 14 has no room for payload with ident of size 2"},
      {"ident size 2^32 - 1", std::string("\x3F\xBE\x93\x68\x55\xBB\xAE\xFF\xFF\xFF\xFF\xFFwxyz", 16),
       "encoded size 16 has no room for payload with ident of size 4294967295"},
  };
  ScopedLogMask mask(0x80);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InsertPartialRow(c.name, c.value);
    for (const ByteVector* ident : {&ident_a_, &ident_b_}) {
      CaptureLog log;
      EXPECT_EQ(AsText(db_->LoadPartialMeta(FromText(c.name), *ident)), c.value);
      if (c.logged == nullptr) {
        EXPECT_TRUE(log.Lines().empty());
      } else {
        EXPECT_EQ(log.Lines().size(), 1u);
        EXPECT_TRUE(log.Contains(std::string("VavoDB[]: unable to decode metadata, ") + c.logged));
      }
    }
  }
}

TEST_F(VavoDbMetaTest, TheLastAddOfAKeyIsQueuedAndEveryAddIsCounted) {
  const ByteVector hash = FromText("01234567890123456789");
  ASSERT_TRUE(db_->AddMeta(hash, FromText("first")));
  ASSERT_TRUE(db_->AddMeta(hash, FromText("second!")));
  EXPECT_EQ(LookupText(db_->GetPendingMeta(hash)), "queued:second!");
  EXPECT_EQ(db_->GetPendingMetaBytes(), 5u + 7u);
  // The record's size: header, ident and payload.
  ASSERT_TRUE(db_->AddPartialMeta(FromText("key"), ident_a_, FromText("p")));
  EXPECT_EQ(db_->GetPendingMetaBytes(), 12u + 12u + 64u + 1u);

  ASSERT_TRUE(Save());
  EXPECT_EQ(db_->GetPendingMetaBytes(), 0u);
  EXPECT_EQ(LookupText(db_->GetPendingMeta(hash)), "missing");
  EXPECT_EQ(AsText(db_->LoadMeta(hash)), "second!");
  // Nothing queued: nothing to write, and nothing wrong.
  EXPECT_TRUE(Save());
}

TEST_F(VavoDbMetaTest, AHashThatHasARowKeepsIt) {
  const ByteVector hash = FromText("hash"), other = FromText("other hash");
  ASSERT_TRUE(db_->AddMeta(hash, FromText("stored")));
  ASSERT_TRUE(Save());
  ASSERT_TRUE(db_->AddMeta(hash, FromText("later")));
  ASSERT_TRUE(db_->AddMeta(other, FromText("other")));
  EXPECT_TRUE(Save());
  EXPECT_EQ(AsText(db_->LoadMeta(hash)), "stored");
  EXPECT_EQ(AsText(db_->LoadMeta(other)), "other");
}

TEST_F(VavoDbMetaTest, DeleteMetaDropsTheQueuedValueAndTheRow) {
  const ByteVector hash = FromText("hash"), kept = FromText("kept");
  ASSERT_TRUE(db_->AddMeta(hash, FromText("stored")));
  ASSERT_TRUE(db_->AddMeta(kept, FromText("kept")));
  ASSERT_TRUE(Save());
  ASSERT_TRUE(db_->AddMeta(hash, FromText("queued")));
  ASSERT_TRUE(db_->AddPartialMeta(hash, ident_a_, FromText("partial")));
  const uint64_t bytes = db_->GetPendingMetaBytes();

  EXPECT_TRUE(db_->DeleteMeta(hash));
  EXPECT_EQ(LookupText(db_->GetPendingMeta(hash)), "missing");
  EXPECT_EQ(AsText(db_->LoadMeta(hash)), "");
  EXPECT_EQ(AsText(db_->LoadMeta(kept)), "kept");
  // Partial metadata is not content metadata; the count stays.
  EXPECT_EQ(LookupText(db_->GetPendingPartialMeta(hash, ident_a_)), "queued:partial");
  EXPECT_EQ(db_->GetPendingMetaBytes(), bytes);
  EXPECT_TRUE(db_->DeleteMeta(FromText("never stored")));
}

TEST_F(VavoDbMetaTest, EmptyKeysAndValuesAreNotQueued) {
  ASSERT_TRUE(db_->AddMeta(FromText("good"), FromText("good")));
  EXPECT_FALSE(db_->AddMeta(ByteVector(), FromText("data")));
  EXPECT_FALSE(db_->AddMeta(FromText("hash"), ByteVector()));
  EXPECT_FALSE(db_->AddPartialMeta(ByteVector(), ident_a_, FromText("data")));
  EXPECT_FALSE(db_->AddPartialMeta(FromText("key"), ident_a_, ByteVector()));
  EXPECT_EQ(LookupText(db_->GetPendingMeta(FromText("hash"))), "missing");
  EXPECT_EQ(LookupText(db_->GetPendingPartialMeta(FromText("key"), ident_a_)), "missing");
  EXPECT_EQ(db_->GetPendingMetaBytes(), 4u);
  // Or the table would refuse the row, and the save every row with it.
  EXPECT_TRUE(Save());
  EXPECT_EQ(AsText(db_->LoadMeta(FromText("good"))), "good");
}

TEST_F(VavoDbMetaTest, AFailedInsertPutsEverythingBackAndANewerValueWins) {
  const ByteVector h1 = FromText("h1"), h2 = FromText("h2"), h3 = FromText("h3"), key = FromText("key");
  ASSERT_TRUE(db_->AddMeta(h1, FromText("one")));
  ASSERT_TRUE(db_->AddMeta(h2, FromText("two")));
  ASSERT_TRUE(db_->AddMeta(h3, FromText("three")));
  ASSERT_TRUE(db_->AddPartialMeta(key, ident_a_, FromText("partial")));
  const uint64_t bytes = db_->GetPendingMetaBytes();
  RegisterRequeue(*db_);
  ASSERT_TRUE(
      db_->GetMainDb().Exec("CREATE TEMP TRIGGER refuse BEFORE INSERT ON meta WHEN NEW.hash = x'6832' "
                            "BEGIN SELECT requeue(NEW.hash); SELECT RAISE(ABORT, 'refused'); END"));
  {
    CaptureLog log;  // the wrapper logs the failure
    SQLiteTransaction transaction(&db_->GetMainDb());
    PendingMeta taken;
    EXPECT_FALSE(db_->SaveMeta(&taken));
    EXPECT_TRUE(taken.meta.empty());
    EXPECT_TRUE(taken.partial.empty());
    EXPECT_EQ(taken.bytes, 0u);
  }
  EXPECT_EQ(db_->GetLastResult(), SQLITE_CONSTRAINT_TRIGGER);
  EXPECT_EQ(LookupText(db_->GetPendingMeta(h1)), "queued:one");
  EXPECT_EQ(LookupText(db_->GetPendingMeta(h2)), "queued:newer");
  EXPECT_EQ(LookupText(db_->GetPendingMeta(h3)), "queued:three");
  EXPECT_EQ(LookupText(db_->GetPendingPartialMeta(key, ident_a_)), "queued:partial");
  EXPECT_EQ(db_->GetPendingMetaBytes(), bytes + 5);

  // In error: the queues stay as they are, and the adds and reads refuse.
  PendingMeta taken;
  EXPECT_FALSE(db_->SaveMeta(&taken));
  EXPECT_FALSE(db_->AddMeta(FromText("h4"), FromText("four")));
  EXPECT_FALSE(db_->AddPartialMeta(FromText("key 2"), ident_a_, FromText("p")));
  EXPECT_FALSE(db_->DeleteMeta(h1));
  EXPECT_EQ(LookupText(db_->GetPendingMeta(h1)), "queued:one");
  EXPECT_EQ(AsText(db_->LoadMeta(h1)), "");
  EXPECT_EQ(db_->GetPendingMetaBytes(), bytes + 5);

  // Opened again (the trigger was the old connection's), all of it goes in.
  Reopen();
  EXPECT_TRUE(Save());
  EXPECT_EQ(AsText(db_->LoadMeta(h1)), "one");
  EXPECT_EQ(AsText(db_->LoadMeta(h2)), "newer");
  EXPECT_EQ(AsText(db_->LoadMeta(h3)), "three");
  EXPECT_EQ(AsText(db_->LoadPartialMeta(key, ident_a_)), "partial");
}

// The lookups stay prepared from one call to the next: each must still see
// what was written since, hold no read open in between (the table could not
// be dropped) and go with its connection (the reopened one could not write).
TEST_F(VavoDbMetaTest, KeptLookupsSeeLaterRowsAndLetGoOfTheirConnection) {
  const ByteVector h1 = FromText("h1"), h2 = FromText("h2"), h3 = FromText("h3"), key = FromText("key");
  ASSERT_TRUE(db_->AddMeta(h1, FromText("one")));
  ASSERT_TRUE(Save());
  EXPECT_EQ(AsText(db_->LoadMeta(h1)), "one");
  EXPECT_EQ(AsText(db_->LoadMeta(h2)), "");
  EXPECT_EQ(AsText(db_->LoadPartialMeta(key, ident_a_)), "");

  ASSERT_TRUE(db_->AddMeta(h2, FromText("two")));
  ASSERT_TRUE(db_->AddPartialMeta(key, ident_a_, FromText("partial")));
  ASSERT_TRUE(Save());
  EXPECT_EQ(AsText(db_->LoadMeta(h2)), "two");
  EXPECT_EQ(AsText(db_->LoadMeta(h1)), "one");
  EXPECT_EQ(AsText(db_->LoadPartialMeta(key, ident_a_)), "partial");

  Reopen();
  EXPECT_EQ(AsText(db_->LoadMeta(h1)), "one");
  ASSERT_TRUE(db_->AddMeta(h3, FromText("three")));
  ASSERT_TRUE(Save());
  EXPECT_EQ(AsText(db_->LoadMeta(h3)), "three");
  EXPECT_EQ(AsText(db_->LoadPartialMeta(key, ident_a_)), "partial");

  EXPECT_TRUE(db_->GetMainDb().Exec("DROP TABLE partial_meta"));
  EXPECT_TRUE(db_->GetMainDb().Exec("DROP TABLE meta"));
  EXPECT_EQ(db_->GetLastResult(), 0);
}

TEST_F(VavoDbMetaTest, AFailedCommitPutsTheSaveBack) {
  const ByteVector h1 = FromText("h1"), h2 = FromText("h2"), key = FromText("key");
  PrepareFailingCommit(db_->GetMainDb());
  ASSERT_TRUE(db_->AddMeta(h1, FromText("one")));
  ASSERT_TRUE(db_->AddMeta(h2, FromText("two")));
  ASSERT_TRUE(db_->AddPartialMeta(key, ident_a_, FromText("partial")));
  const uint64_t bytes = db_->GetPendingMetaBytes();
  {
    CaptureLog log;
    SQLiteTransaction transaction(&db_->GetMainDb());
    PendingMeta taken;
    ASSERT_TRUE(db_->SaveMeta(&taken));
    EXPECT_EQ(taken.meta.size(), 2u);
    EXPECT_EQ(taken.bytes, bytes);
    EXPECT_EQ(db_->GetPendingMetaBytes(), 0u);
    // Queued while the transaction was open: kept over the value taken.
    ASSERT_TRUE(db_->AddMeta(h1, FromText("newer")));
    ASSERT_TRUE(db_->GetMainDb().Exec("INSERT INTO child VALUES(7)"));
    ASSERT_EQ(transaction.Commit(), SQLITE_CONSTRAINT_FOREIGNKEY);
    db_->RestorePendingMeta(std::move(taken));
  }
  EXPECT_EQ(LookupText(db_->GetPendingMeta(h1)), "queued:newer");
  EXPECT_EQ(LookupText(db_->GetPendingMeta(h2)), "queued:two");
  EXPECT_EQ(LookupText(db_->GetPendingPartialMeta(key, ident_a_)), "queued:partial");
  EXPECT_EQ(db_->GetPendingMetaBytes(), bytes + 5);

  Reopen();
  // Rolled back: nothing of the failed save is stored.
  EXPECT_EQ(AsText(db_->LoadMeta(h2)), "");
  EXPECT_TRUE(Save());
  EXPECT_EQ(AsText(db_->LoadMeta(h1)), "newer");
  EXPECT_EQ(AsText(db_->LoadMeta(h2)), "two");
  EXPECT_EQ(AsText(db_->LoadPartialMeta(key, ident_a_)), "partial");
}

TEST_F(VavoDbMetaTest, AddsFromAnotherThreadDuringSavesAreAllStored) {
  constexpr int kAdds = 1000;
  std::thread adder([&] {
    for (int i = 0; i < kAdds; ++i) {
      const std::string name = std::to_string(i);
      ASSERT_TRUE(db_->AddMeta(FromText("h" + name), FromText("v" + name)));
      ASSERT_TRUE(db_->AddPartialMeta(FromText("p" + name), ident_a_, FromText("v" + name)));
    }
  });
  // Saves while the adds come; bounded, as the adder may finish first.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Save());
  adder.join();
  ASSERT_TRUE(Save());
  EXPECT_EQ(db_->GetPendingMetaBytes(), 0u);
  for (int i = 0; i < kAdds; ++i) {
    const std::string name = std::to_string(i);
    ASSERT_EQ(AsText(db_->LoadMeta(FromText("h" + name))), "v" + name);
    ASSERT_EQ(AsText(db_->LoadPartialMeta(FromText("p" + name), ident_a_)), "v" + name);
  }
}

}  // namespace

}  // namespace zuza
