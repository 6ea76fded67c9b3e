// The owner's identity, the identity database and the shared stores in
// the my-devices folder's files, on real files in a temporary directory:
// "identity.dat" adopted (or not) when a peer sends it, and never logged;
// the database read from "identities" and "identities/untrusted", written
// once per identity into the directory of its trust, moved when it becomes
// trusted, and never read or written from inside its own read; the local
// storage and the commands read when a peer changed their files and
// written when this device changed entries.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/bytevector.h"
#include "codec/base64.h"
#include "codec/benc_dict.h"
#include "core/core_listeners.h"
#include "core/core_lock.h"
#include "files/file_ops.h"
#include "identity/peer_id.h"
#include "identity/user_identity.h"
#include "identity/vavo_secret.h"
#include "mydevices/fake_master_folder_host.h"
#include "mydevices/identity_db.h"
#include "mydevices/master_folder_controller.h"
#include "mydevices/md_kind_state.h"
#include "settings/storage_path.h"
#include "support/capture_log.h"
#include "support/file_checks.h"
#include "support/global_settings_defaults.h"
#include "support/scoped_log_mask.h"
#include "support/temp_dir.h"

namespace zuza {
namespace master_folder_files_test {

// Key generation is slow: the identities serve the whole binary.
enum Who { kOwner, kAlice, kBob, kCarol, kWhoCount };
const std::shared_ptr<UserIdentity>& Identity(Who who) {
  static const std::vector<std::shared_ptr<UserIdentity>> identities = {
      UserIdentity::Generate("owner"), UserIdentity::Generate("alice"), UserIdentity::Generate("bob"),
      UserIdentity::Generate("carol")};
  return identities[who];
}

std::string Text(const ByteVector& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An identity's record as a peer's device writes it, with the private keys
// when it holds them.
std::string RecordBytes(const UserIdentity& identity, bool with_private_keys) {
  BencodedDict dict;
  EXPECT_TRUE(with_private_keys ? identity.ToDict(&dict) : identity.ToPublicDict(&dict));
  return Text(dict.Encode());
}

// Hears what the folder tells every core listener about identities; may
// call back into the folder from inside the database's read.
class IdentityEvents : public VavoCoreListener {
 public:
  IdentityEvents() { RegisterCoreListener(CoreListenerEntry(this, "test")); }
  ~IdentityEvents() { UnregisterCoreListener(this); }
  void OnNewIdentityAdded(const std::shared_ptr<UserIdentity>& identity) override {
    added.push_back(identity);
    if (on_added) on_added();
  }
  void OnMasterFolderIdentityReceived(BaseTransfer* /*folder*/) override { ++received; }
  void OnMyDevicesLocalStorageLoaded() override { ++local_storage_loaded; }

  std::vector<std::shared_ptr<UserIdentity>> added;
  std::function<void()> on_added;
  int received = 0;
  int local_storage_loaded = 0;
};

class MasterFolderFilesTest : public ::testing::Test {
 protected:
  MasterFolderFilesTest() {
    ResetGlobalSettingsToDefaults();
    SetStoragePath(dir_.path());
    host_.storage_path = dir_.path();
    SetLocalPeerId(PeerID::FromBytes(std::vector<uint8_t>(20, 0x11)));
  }
  ~MasterFolderFilesTest() override {
    controller_.ShutdownFolders();
    host_.folders.clear();
    SetStoragePath("");
    SetLocalPeerId(PeerID());
  }

  void SetUp() override {
    for (int who = 0; who < kWhoCount; ++who) ASSERT_TRUE(Identity(static_cast<Who>(who))->IsValid());
  }

  // A folder made on this device for the owner, past its first download,
  // so every kind may load and save.
  TestMasterFolder* Made() {
    host_.identity = Identity(kOwner);
    EXPECT_EQ(controller_.SetSecret("", 60, 60), VAVO_ERROR::SE_NO_ERROR);
    TestMasterFolder* folder = Held();
    if (folder) folder->MasterSecondsTick();
    EXPECT_TRUE(folder && !folder->IsInitialLoading());
    return folder;
  }
  // A folder joined from another device's secret, waiting for the owner's
  // identity.
  TestMasterFolder* Joined() {
    EXPECT_EQ(controller_.SetSecret(*VavoSecret::GenerateWithPrefixM(), 60, 60),
              VAVO_ERROR::SE_NO_ERROR);
    return Held();
  }
  TestMasterFolder* Held() const {
    VavoMasterFolder* folder = controller_.GetMasterFolder();
    return folder ? host_.Folder(folder->GetId()) : nullptr;
  }

  static std::string TrustedPath(const VavoMasterFolder& folder, Who who) {
    return folder.GetRootPath() + "/identities/" + Identity(who)->GetIdBase32();
  }
  static std::string UntrustedPath(const VavoMasterFolder& folder, Who who) {
    return folder.GetRootPath() + "/identities/untrusted/" + Identity(who)->GetIdBase32();
  }
  // Writes a file below the folder's root as a peer's download leaves it.
  void PeerWrites(const VavoMasterFolder& folder, const std::string& relative, const std::string& bytes) {
    const std::string path = folder.GetRootPath().substr(dir_.path().size() + 1) + "/" + relative;
    dir_.MakeDirs(path.substr(0, path.rfind('/')));
    dir_.WriteFile(path, bytes);
    ASSERT_EQ(ContentsOf(dir_.Path(path)), bytes);
  }
  // The save pass of the next tick, the countdown settled first (it waits
  // ten ticks at the most).
  static void SaveTick(TestMasterFolder* folder) {
    for (int tick = 0; tick <= VavoMasterFolder::kCountdownWaitTicks && folder->GetTickCountdown() > 0; ++tick)
      folder->MasterSecondsTick();
    ASSERT_EQ(folder->GetTickCountdown(), 0);
    folder->MasterSecondsTick();
  }

  CoreLock lock_;
  ScopedLogMask mask_{kLogMyDevices};
  CaptureLog log_;
  TempDir dir_;
  FakeMasterFolderHost host_;
  IdentityEvents events_;
  MasterFolderController controller_{&host_};
};

// Only files directly in each directory that are regular files holding one
// valid identity count; trust comes from the directory alone, and an
// identity in both ends trusted.
TEST_F(MasterFolderFilesTest, TheDatabaseIsReadFromTheRegularFilesOfBothDirectories) {
  TestMasterFolder* folder = Made();
  ASSERT_NE(folder, nullptr);
  const std::string alice = RecordBytes(*Identity(kAlice), false);
  const std::string bob = RecordBytes(*Identity(kBob), false);
  const std::string carol = RecordBytes(*Identity(kCarol), false);
  PeerWrites(*folder, "identities/" + Identity(kAlice)->GetIdBase32(), alice);
  PeerWrites(*folder, "identities/untrusted/" + Identity(kBob)->GetIdBase32(), bob);
  PeerWrites(*folder, "identities/" + Identity(kCarol)->GetIdBase32(), carol);
  PeerWrites(*folder, "identities/untrusted/" + Identity(kCarol)->GetIdBase32(), carol);
  // Bob is trusted nowhere but below a subdirectory and behind a link.
  PeerWrites(*folder, "identities/more/" + Identity(kBob)->GetIdBase32(), bob);
  dir_.Symlink(folder->GetRootPath().substr(dir_.path().size() + 1) + "/identities/bob-link",
               UntrustedPath(*folder, kBob));
  // What does not load: not bencoded, cut short, a list, no valid identity,
  // empty, bytes after the dictionary.
  PeerWrites(*folder, "identities/junk", "not bencode");
  PeerWrites(*folder, "identities/cut", alice.substr(0, alice.size() / 2));
  PeerWrites(*folder, "identities/list", "l" + alice + "e");
  PeerWrites(*folder, "identities/keyless", "d4:name5:davide");
  PeerWrites(*folder, "identities/empty", "");
  PeerWrites(*folder, "identities/untrusted/tail", alice + "x");

  const IdentityDB* db = folder->GetIdentityDb();
  ASSERT_NE(db, nullptr);
  const struct {
    Who who;
    bool trusted;
  } expected[] = {{kOwner, true}, {kAlice, true}, {kBob, false}, {kCarol, true}};
  EXPECT_EQ(db->GetRecords().size(), std::size(expected));
  for (const auto& e : expected) {
    SCOPED_TRACE(Identity(e.who)->GetName());
    const auto found = db->GetRecords().find(Identity(e.who)->GetId());
    ASSERT_NE(found, db->GetRecords().end());
    EXPECT_EQ(found->second->IsTrusted(), e.trusted);
  }
  const MdKindFlags& flags = folder->GetKindState()[MdRecordKind::kIdentities];
  EXPECT_TRUE(flags.loaded);
  EXPECT_FALSE(flags.loading);
  EXPECT_TRUE(log_.Contains("Loading identity DB"));
  EXPECT_FALSE(log_.Contains("Failed to load identity DB"));
  EXPECT_FALSE(log_.Contains("assert failed"));
  // Read once: a second ask reads nothing.
  log_.Clear();
  EXPECT_EQ(folder->GetIdentityDb(), db);
  EXPECT_FALSE(log_.Contains("Loading identity DB"));
}

// The save writes each identity once, public record only, into the
// directory of its trust; the owner's identity stays in "identity.dat"
// alone; a file already there is never rewritten; an identity that becomes
// trusted leaves "untrusted".
TEST_F(MasterFolderFilesTest, EachIdentityIsWrittenOnceWhereItsTrustPutsIt) {
  TestMasterFolder* folder = Made();
  ASSERT_NE(folder, nullptr);
  IdentityDB* db = folder->GetIdentityDb();
  ASSERT_NE(db, nullptr);

  db->AddIdentity(Identity(kAlice), false);
  EXPECT_TRUE(folder->GetKindState()[MdRecordKind::kIdentities].dirty);
  SaveTick(folder);
  EXPECT_FALSE(folder->GetKindState()[MdRecordKind::kIdentities].dirty);
  EXPECT_EQ(ContentsOf(UntrustedPath(*folder, kAlice)), RecordBytes(*Identity(kAlice), false));
  EXPECT_FALSE(EntryExists(TrustedPath(*folder, kAlice)));
  EXPECT_FALSE(EntryExists(TrustedPath(*folder, kOwner)));
  EXPECT_FALSE(EntryExists(UntrustedPath(*folder, kOwner)));

  // Trusted now: moved.
  db->AddIdentity(Identity(kAlice), true);
  SaveTick(folder);
  EXPECT_FALSE(EntryExists(UntrustedPath(*folder, kAlice)));
  EXPECT_EQ(ContentsOf(TrustedPath(*folder, kAlice)), RecordBytes(*Identity(kAlice), false));

  // A file holds the form first written, whatever the record is now.
  const std::string first_form = RecordBytes(*Identity(kAlice)->WithName("alice, first"), false);
  PeerWrites(*folder, "identities/" + Identity(kAlice)->GetIdBase32(), first_form);
  PeerWrites(*folder, "identities/untrusted/" + Identity(kCarol)->GetIdBase32(), "d4:name5:carole");
  db->AddIdentity(Identity(kBob), true);
  db->AddIdentity(Identity(kCarol), false);
  SaveTick(folder);
  EXPECT_EQ(ContentsOf(TrustedPath(*folder, kAlice)), first_form);
  EXPECT_EQ(ContentsOf(UntrustedPath(*folder, kCarol)), "d4:name5:carole");
  EXPECT_EQ(ContentsOf(TrustedPath(*folder, kBob)), RecordBytes(*Identity(kBob), false));

  // A former owner's identity, private keys and all, travels public only.
  const std::shared_ptr<UserIdentity> former = Identity(kOwner);
  host_.identity = Identity(kCarol);
  folder->GetKindState()[MdRecordKind::kIdentities].dirty = true;
  SaveTick(folder);
  EXPECT_EQ(ContentsOf(TrustedPath(*folder, kOwner)), RecordBytes(*former, false));
}

// The database is neither read nor written while the owner's identity is
// awaited, and a save never runs while a read is under way, even when the
// read itself, through a listener of a new record, asks for one.
TEST_F(MasterFolderFilesTest, TheDatabaseWaitsForTheIdentityAndForItsOwnRead) {
  TestMasterFolder* joined = Joined();
  ASSERT_NE(joined, nullptr);
  EXPECT_NE(joined->GetIdentityDb(), nullptr);
  EXPECT_TRUE(log_.Contains("[load identity DB] Aborted: no identity"));
  EXPECT_TRUE(log_.Contains("Failed to load identity DB"));
  EXPECT_FALSE(joined->GetKindState()[MdRecordKind::kIdentities].loaded);
  EXPECT_FALSE(joined->SaveIdentityDb());
  EXPECT_TRUE(log_.Contains("[save identity DB] Aborted: no identity"));
  EXPECT_TRUE(log_.Contains("Failed to save identity DB"));
  EXPECT_FALSE(EntryExists(joined->GetRootPath() + "/identities"));
  ASSERT_EQ(controller_.DisconnectMasterFolder(true, false), VAVO_ERROR::SE_NO_ERROR);

  TestMasterFolder* folder = Made();
  ASSERT_NE(folder, nullptr);
  PeerWrites(*folder, "identities/" + Identity(kAlice)->GetIdBase32(), RecordBytes(*Identity(kAlice), false));
  std::vector<bool> answers;
  events_.on_added = [&] {
    answers.push_back(folder->SaveIdentityDb());
    answers.push_back(folder->LoadIdentityDb());
  };
  log_.Clear();
  ASSERT_TRUE(folder->LoadIdentityDb());
  events_.on_added = nullptr;
  // Alice from her file, then the owner.
  ASSERT_EQ(events_.added.size(), 2u);
  EXPECT_EQ(events_.added[0]->GetId(), Identity(kAlice)->GetId());
  EXPECT_EQ(events_.added[1], Identity(kOwner));
  EXPECT_EQ(answers, std::vector<bool>(4, false));
  EXPECT_TRUE(log_.Contains("saving identity DB is already in progress"));
  EXPECT_TRUE(log_.Contains("loading identity DB is already in progress"));
  EXPECT_FALSE(log_.Contains("assert failed"));
  EXPECT_FALSE(EntryExists(folder->GetRootPath() + "/identities/untrusted"));
  // The new records are saved by the next saving tick.
  EXPECT_TRUE(folder->GetKindState()[MdRecordKind::kIdentities].dirty);
  EXPECT_TRUE(log_.Contains("OnNewIdentityAdded"));
}

// A file a peer brings under "identities" is read once the countdown ends.
TEST_F(MasterFolderFilesTest, APeersIdentityFileIsReadAfterTheCountdown) {
  TestMasterFolder* folder = Made();
  ASSERT_NE(folder, nullptr);
  const IdentityDB* db = folder->GetIdentityDb();
  ASSERT_NE(db, nullptr);
  SaveTick(folder);
  const std::string relative = "identities/untrusted/" + Identity(kBob)->GetIdBase32();
  PeerWrites(*folder, relative, RecordBytes(*Identity(kBob), false));
  folder->synced = false;
  folder->OnFileDownloadCompleted(relative);
  EXPECT_TRUE(folder->GetKindState()[MdRecordKind::kIdentities].changed);
  folder->MasterSecondsTick();
  EXPECT_EQ(db->Find(Identity(kBob)->GetId(), false), nullptr);
  folder->synced = true;
  folder->MasterSecondsTick();
  EXPECT_FALSE(folder->GetKindState()[MdRecordKind::kIdentities].changed);
  EXPECT_NE(db->Find(Identity(kBob)->GetId(), false), nullptr);
  EXPECT_EQ(db->Find(Identity(kBob)->GetId(), true), nullptr);
}

// "identity.dat" from a peer while the folder waits for it: an identity
// the device already has is kept ("not updated"), any other is adopted;
// either way the wait ends. Files that do not load are passed over, the
// current identity kept, and the wait goes on.
TEST_F(MasterFolderFilesTest, APeersIdentityFileEndsTheWaitOnlyWhenItLoads) {
  const std::string owner_id = Identity(kOwner)->GetIdBase32();
  const std::string owner_file = RecordBytes(*Identity(kOwner), true);
  const struct {
    const char* name;
    std::shared_ptr<UserIdentity> current;
    std::string bytes;
    bool adopted;   // the wait ends
    bool set;       // the device's identity is replaced
    std::string line;
  } cases[] = {
      {"the same identity", Identity(kOwner), owner_file, true, false,
       "[load identity] " + owner_id + " | " + owner_id},
      {"none yet", nullptr, owner_file, true, true, "[load identity] --- | " + owner_id},
      {"another one", Identity(kAlice), owner_file, true, true,
       "[load identity] " + Identity(kAlice)->GetIdBase32() + " | " + owner_id},
      {"cut short", Identity(kAlice), owner_file.substr(0, owner_file.size() - 7), false, false,
       "[load identity] no identity"},
      {"a list", Identity(kAlice), "l" + owner_file + "e", false, false, "[load identity] no identity"},
      {"empty", Identity(kAlice), "", false, false, "[load identity] no identity"},
      {"no valid identity", Identity(kAlice), "d4:name5:owner11:public_keysdee", false, false,
       "[load identity] identity not valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestMasterFolder* folder = Joined();
    ASSERT_NE(folder, nullptr);
    ASSERT_TRUE(folder->IsWaitingIdentity());
    host_.identity = c.current;
    host_.identities_set.clear();
    events_.received = 0;
    PeerWrites(*folder, "identity.dat", c.bytes);
    log_.Clear();
    folder->OnFileDownloadCompleted("identity.dat");

    EXPECT_TRUE(log_.Contains(c.line));
    EXPECT_EQ(folder->IsWaitingIdentity(), !c.adopted);
    EXPECT_EQ(events_.received, c.adopted ? 1 : 0);
    if (c.adopted) {
      EXPECT_EQ(folder->GetConnectState(), VavoMasterFolder::kIdentityPresent);
    }
    EXPECT_EQ(log_.Contains("[load identity] identity not updated"), c.adopted && !c.set);
    EXPECT_EQ(log_.Contains("[load identity] identity updated"), c.set);
    if (c.set) {
      ASSERT_EQ(host_.identities_set.size(), 1u);
      EXPECT_EQ(host_.identities_set[0]->GetId(), Identity(kOwner)->GetId());
    } else {
      EXPECT_TRUE(host_.identities_set.empty());
      EXPECT_EQ(host_.identity, c.current);
    }
    // The countdown restarts for any "identity.dat", marking no kind.
    EXPECT_EQ(folder->GetTickCountdown(), 1);
    ASSERT_EQ(controller_.DisconnectMasterFolder(true, false), VAVO_ERROR::SE_NO_ERROR);
  }
}

// Joining with a secret tries the identity at once: a folder whose
// "identity.dat" loads holds it without waiting; one whose file is missing
// waits for it, until a later try loads it and ends the wait.
TEST_F(MasterFolderFilesTest, TryingTheIdentityWaitsOnlyWhileTheFileDoesNotLoad) {
  TestMasterFolder* folder = Made();
  ASSERT_NE(folder, nullptr);
  const std::string file = folder->GetRootPath() + "/identity.dat";
  const std::string bytes = ContentsOf(file);
  ASSERT_FALSE(bytes.empty());

  folder->TryLoadIdentity();
  EXPECT_FALSE(folder->IsWaitingIdentity());
  EXPECT_EQ(folder->GetConnectState(), VavoMasterFolder::kIdentityPresent);
  EXPECT_EQ(events_.received, 0);

  ASSERT_EQ(std::remove(file.c_str()), 0);
  folder->TryLoadIdentity();
  EXPECT_TRUE(folder->IsWaitingIdentity());

  PeerWrites(*folder, "identity.dat", bytes);
  folder->TryLoadIdentity();
  EXPECT_FALSE(folder->IsWaitingIdentity());
  EXPECT_EQ(events_.received, 1);
}

// The owner's identity file carries the private keys: neither the file
// nor any key appears in a log line, written or read.
TEST_F(MasterFolderFilesTest, TheIdentityFileNeverReachesTheLog) {
  TestMasterFolder* made = Made();
  ASSERT_NE(made, nullptr);
  const std::string file = ContentsOf(made->GetRootPath() + "/identity.dat");
  ASSERT_EQ(file, RecordBytes(*Identity(kOwner), true));
  ASSERT_EQ(controller_.DisconnectMasterFolder(true, false), VAVO_ERROR::SE_NO_ERROR);
  TestMasterFolder* joined = Joined();
  ASSERT_NE(joined, nullptr);
  host_.identity = nullptr;
  PeerWrites(*joined, "identity.dat", file);
  joined->OnFileDownloadCompleted("identity.dat");
  ASSERT_FALSE(joined->IsWaitingIdentity());

  BencodedDict record;
  ASSERT_TRUE(Identity(kOwner)->ToDict(&record));
  const BencodedDict* keys = record.GetDict("private_keys");
  ASSERT_NE(keys, nullptr);
  std::vector<std::string> secrets = {file};
  for (const char* name : {"access", "authority", "file"}) {
    const ByteVector key = keys->GetBytes(name);
    ASSERT_GE(key.size(), 32u) << name;
    const std::span<const uint8_t> bytes(key.data(), key.size());
    secrets.push_back(std::string(key.end() - 24, key.end()));
    secrets.push_back(Base64Encode(bytes).substr(8, 24));
    secrets.push_back(Base32Encode(bytes).substr(8, 24));
    std::string hex = key.ToString().substr(8, 24);
    secrets.push_back(hex);
    for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    secrets.push_back(hex);
  }
  const std::vector<std::string> lines = log_.Lines();
  ASSERT_FALSE(lines.empty());
  for (const std::string& line : lines) {
    for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

// Each store's files: a peer's new, changed and removed entries are read
// once the countdown ends (the local storage's read told to the
// listeners), an entry this device set or cleared is written or deleted by
// the next saving tick, and neither store touches the other's directory.
TEST_F(MasterFolderFilesTest, EachStoreIsReadFromAndWrittenToItsOwnDirectory) {
  TestMasterFolder* folder = Made();
  ASSERT_NE(folder, nullptr);
  SaveTick(folder);
  const struct {
    const char* directory;
    MdSharedStorage& (VavoMasterFolder::*store)();
    int loaded_notifications;
  } stores[] = {
      {"localstorage", &VavoMasterFolder::GetLocalStorage, 1},
      {"commands", &VavoMasterFolder::GetCommands, 0},
  };
  for (const auto& case_ : stores) {
    SCOPED_TRACE(case_.directory);
    MdSharedStorage& store = (folder->*case_.store)();
    const std::string directory = folder->GetRootPath() + "/" + case_.directory + "/";
    events_.local_storage_loaded = 0;

    // Set here: written by the saving tick, as a dictionary holding "data".
    ASSERT_EQ(store.SetFromJson(R"({"view":"list","gone":"soon"})"), 0);
    EXPECT_TRUE(folder->GetKindState()[store.GetKind()].dirty);
    folder->MasterSecondsTick();
    EXPECT_FALSE(folder->GetKindState()[store.GetKind()].dirty);
    EXPECT_EQ(ContentsOf(directory + "view"), "d4:data4:liste");
    EXPECT_EQ(ContentsOf(directory + "gone"), "d4:data4:soone");
    // Cleared here: the file goes at the next saving tick.
    ASSERT_EQ(store.SetFromJson(R"({"gone":null})"), 0);
    folder->MasterSecondsTick();
    EXPECT_FALSE(IsRegularFile((directory + "gone").c_str()));
    EXPECT_EQ(store.ToJsonText(), R"({"view":"list"})");

    // A peer changes one entry, adds one and removes one.
    const std::string relative = std::string(case_.directory) + "/";
    PeerWrites(*folder, relative + "view", "d4:data4:gride");
    PeerWrites(*folder, relative + "theme", "d4:data4:darke");
    folder->OnFileDownloadCompleted(relative + "view");
    EXPECT_TRUE(folder->GetKindState()[store.GetKind()].changed);
    SaveTick(folder);
    EXPECT_FALSE(folder->GetKindState()[store.GetKind()].changed);
    EXPECT_EQ(store.ToJsonText(), R"({"theme":"dark","view":"grid"})");
    EXPECT_EQ(events_.local_storage_loaded, case_.loaded_notifications);
    ASSERT_TRUE(DeleteFile((directory + "theme").c_str()));
    folder->OnRemoteFileRemoved(relative + "theme");
    folder->OnFinishedProcessingFilesFromRemote();
    SaveTick(folder);
    EXPECT_EQ(store.ToJsonText(), R"({"view":"grid"})");
  }
  // Each store kept to its own directory.
  EXPECT_EQ(folder->GetLocalStorage().ToJsonText(), R"({"view":"grid"})");
  EXPECT_EQ(folder->GetCommands().ToJsonText(), R"({"view":"grid"})");
}

// A left folder neither reads nor writes a store: the guard's reason is
// logged before the store's own failure, and the flags wait.
TEST_F(MasterFolderFilesTest, ALeftFolderNeitherReadsNorWritesAStore) {
  TestMasterFolder* folder = Made();
  ASSERT_NE(folder, nullptr);
  SaveTick(folder);
  ASSERT_EQ(folder->GetCommands().SetFromJson(R"({"run":"sync"})"), 0);
  ASSERT_TRUE(folder->Disconnect());
  log_.Clear();
  EXPECT_FALSE(folder->SaveCommands());
  EXPECT_FALSE(folder->LoadLocalStorage());
  EXPECT_TRUE(log_.ContainsInOrder({"]: Saving commands", "[save commands] Aborted: master folder is disconnected",
                                    "]: Failed to save commands"}));
  EXPECT_TRUE(log_.ContainsInOrder({"]: Loading local storage",
                                    "[load localstorage] Aborted: master folder is disconnected",
                                    "]: Failed to load local storage"}));
  EXPECT_TRUE(folder->GetKindState()[MdRecordKind::kCommands].dirty);
  EXPECT_FALSE(IsRegularFile((folder->GetRootPath() + "/commands/run").c_str()));
  EXPECT_EQ(events_.local_storage_loaded, 0);
}

}  // namespace master_folder_files_test
}  // namespace zuza
