// One suite for every cloud store (cloud_store_rows.h), through the
// interface the daemon reaches a cloud folder by: its handles, listings,
// file information and bridge, the credentials as its state file keeps
// them, and the HTTP client pool it leases to the stores. Each case writes
// and reads the way the daemon's own code does (the transfer's part upload,
// a rename as a copy and a delete where the bridge has no rename) and
// checks the store's side behind the daemon's back, as another client sees
// it: a file, a range of it, a listing of several pages, a rename, a
// delete of a file or a folder, an upload interrupted and resumed, an
// empty file, long and non-ASCII names, and a refused key.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "base/cloud_path.h"
#include "cloud/cloud_credentials.h"
#include "cloud/cloud_pool_test.h"
#include "cloud_store_rows.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "files/directory_iterator.h"
#include "files/open_vavo_handle.h"
#include "files/vavo_file_info.h"
#include "files/vavo_handle.h"
#include "fs_probes/fs_bridge.h"
#include "support/net_namespace.h"
#include "support/text_bytes.h"

namespace zuza::cloud_conformance {

namespace {

// Bytes of a seeded generator: the same seed gives the same bytes.
std::string Data(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  std::generate(bytes.begin(), bytes.end(), [&random] { return static_cast<char>(random()); });
  return bytes;
}

// A base that comes first, so the test's thread enters the store's
// namespaces before the HTTP stacks start their threads, and leaves them
// after every one of them has ended.
class StoreNamespace {
 protected:
  explicit StoreNamespace(const std::vector<std::string>& names) {
    if (!names.empty()) namespace_.emplace(names);
  }
  bool Outside() const { return namespace_ && !namespace_->entered(); }

 private:
  std::optional<ScopedNetworkNamespace> namespace_;
};

class CloudConformanceTest : public StoreNamespace,
                             public cloud_test::CloudPoolTest,
                             public testing::WithParamInterface<StoreRow> {
 protected:
  CloudConformanceTest() : StoreNamespace(GetParam().traits.loopback_names) {}

  void SetUp() override {
    if (Outside()) GTEST_SKIP() << "no network and mount namespace can be made here";
    CloudPoolTest::SetUp();
    set_up_ = true;
    if (HasFatalFailure()) return;
    RegisterCloudStores();
    store_ = Row().start(Row().traits);
    if (HasFailure()) return;
    StoreCredentials(false);
    bridge_ = CreateFSBridge(Root());
    ASSERT_NE(bridge_, nullptr);
    int error = 0;
    ASSERT_TRUE(bridge_->CreateDirectoryTree(Root(), &error)) << error;
  }
  void TearDown() override {
    if (!set_up_) return;
    for (const std::string& path : paths_) {
      const std::string id = GetPendingUploadId(path);
      if (!id.empty()) RemovePendingUpload(id);
    }
    if (HasFailure() && store_) {
      for (const std::string& file : store_->Files()) std::cerr << "  held: " << file << "\n";
      for (const std::string& left : store_->LeftOver()) std::cerr << "  left over: " << left << "\n";
    }
    bridge_.reset();
    CloudPoolTest::TearDown();
    store_.reset();
  }

  static const StoreRow& Row() { return GetParam(); }
  StoreUnderTest& Store() { return *store_; }
  std::string Root() const { return store_->Root(); }

  // As the daemon's state file would give them.
  void StoreCredentials(bool refused) {
    const StoredCredentials credentials = store_->Credentials(refused);
    BencodedDict record;
    for (const auto& [name, value] : credentials.fields) record.SetStringObj(name.c_str(), value);
    BencodedDict table;
    table.Insert(credentials.key, BencEntity(std::move(record)));
    BencodedDict state;
    state.Insert(credentials.table, BencEntity(std::move(table)));
    LoadCloudCredentials(state);
  }

  // The path below the suite's folder; its pending upload is forgotten
  // after the test.
  std::string Path(const std::string& relative) {
    std::string path = Root() + "/" + relative;
    paths_.insert(path);
    return path;
  }
  // Where an upload keeps its parts when the store keeps them as objects.
  static std::string UploadPath(const std::string& path) { return path + ".!zz"; }

  // The part size the transfer would take: the bridge's smallest, and no
  // less than 64 KiB.
  uint64_t PartSize() const {
    uint64_t part = std::max<int64_t>(bridge_->MinPartSize(), 64 * 1024);
    if (bridge_->MaxPartSize() > 0) part = std::min<uint64_t>(part, bridge_->MaxPartSize());
    return part;
  }

  // Opens the file for writing as the transfer does: its folders made, its
  // length set where the store needs it first, its upload of parts of that
  // size begun where it offers one (resumed when resume is true).
  testing::AssertionResult OpenForWriting(const std::string& path, uint64_t size, bool resume, uint64_t part,
                                          std::shared_ptr<VavoHandle>* handle) {
    int error = 0;
    const std::string parent = path.substr(0, path.rfind('/'));
    if (!bridge_->CreateDirectoryTree(parent, &error))
      return testing::AssertionFailure() << "the folder of " << path << " is not made: " << error;
    *handle = OpenVavoHandle(path, VavoHandleKind::kFile);
    if (!*handle) return testing::AssertionFailure() << "no handle for " << path;
    VavoHandle& file = **handle;
    if (!file.Open(OpenMode::kReadWrite, OpenOptions()))
      return testing::AssertionFailure() << "open: " << file.lastError.load();
    int32_t code = 0;
    if (bridge_->RequiresPreallocation() && !resume && !file.Truncate(size, &code))
      return testing::AssertionFailure() << "length: " << code;
    if (file.OffersMultipartUpload() && !file.BeginUpload(size, part, resume, UploadPath(path), &code))
      return testing::AssertionFailure() << "upload begun: " << code;
    return testing::AssertionSuccess();
  }
  // The transfer writes a file's pieces in whatever order they arrive.
  enum class Order { kForward, kBackward };
  // Writes the bytes from offset on, a part at a time.
  testing::AssertionResult WriteParts(VavoHandle& file, const std::string& bytes, uint64_t from,
                                      uint64_t part, Order order = Order::kForward) {
    std::vector<uint64_t> offsets;
    for (uint64_t offset = from; offset < bytes.size(); offset += part) offsets.push_back(offset);
    if (order == Order::kBackward) std::reverse(offsets.begin(), offsets.end());
    for (const uint64_t offset : offsets) {
      const std::span<const uint8_t> piece =
          TextBytes(bytes).subspan(offset).first(std::min<uint64_t>(part, bytes.size() - offset));
      IoResult result;
      if (file.WriteAt(piece, offset, &result) != piece.size())
        return testing::AssertionFailure() << "write at " << offset << ": " << result.error;
    }
    return testing::AssertionSuccess();
  }
  // A whole file, its upload completed.
  testing::AssertionResult Write(const std::string& path, const std::string& bytes,
                                 Order order = Order::kForward) {
    std::shared_ptr<VavoHandle> file;
    testing::AssertionResult opened = OpenForWriting(path, bytes.size(), false, PartSize(), &file);
    if (!opened) return opened;
    testing::AssertionResult written = WriteParts(*file, bytes, 0, PartSize(), order);
    if (!written) return written;
    int32_t code = 0;
    if (!file->Flush(&code)) return testing::AssertionFailure() << "flush: " << code;
    if (file->HasPendingUpload()) return testing::AssertionFailure() << "the upload did not complete";
    file->Close();
    return testing::AssertionSuccess();
  }

  // The file's bytes read through a handle, its length from its
  // information; the error of the first step that failed otherwise.
  struct ReadBack {
    std::optional<std::string> bytes;
    int32_t error = 0;
  };
  ReadBack Read(const std::string& path) {
    const VavoFileInfo info = GetVavoFileInfo(path, 1);
    if (!info.Exists()) return {std::nullopt, info.GetError()};
    const std::shared_ptr<VavoHandle> file = OpenVavoHandle(path, VavoHandleKind::kFile);
    if (!file || !file->Open(OpenMode::kRead, OpenOptions()))
      return {std::nullopt, file ? file->lastError.load() : -1};
    std::string bytes(static_cast<size_t>(info.GetSize()), '\0');
    IoResult result;
    if (!bytes.empty() && file->ReadAt(RoomIn(bytes), 0, &result) != bytes.size())
      return {std::nullopt, result.error};
    return {std::move(bytes), 0};
  }

  struct Listed {
    std::string name;
    DirectoryEntryType type;
    int64_t size;
  };
  // The folder's listing whole, in the store's order; the error element's
  // code when it ends with one.
  std::vector<Listed> List(const std::string& path, int32_t* error = nullptr) {
    std::vector<Listed> listed;
    for (DirectoryIterator it(path); !it.AtEnd(); it.Next()) {
      if (it->GetError() != 0) {
        if (error) *error = it->GetError();
        break;
      }
      listed.push_back({it->GetName(), it->GetEntryType(), GetVavoFileInfoFromEnum(path, *it).GetSize()});
    }
    return listed;
  }
  static std::vector<std::string> SortedNames(const std::vector<Listed>& listed) {
    std::vector<std::string> names;
    for (const Listed& entry : listed) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  // The daemon's rename where the bridge has none: a copy, then a delete.
  testing::AssertionResult Rename(const std::string& from, const std::string& to) {
    EXPECT_FALSE(bridge_->SupportsRename()) << "a store with a rename of its own wants a case of it";
    int error = 0;
    if (!bridge_->CreateDirectoryTree(to.substr(0, to.rfind('/')), &error))
      return testing::AssertionFailure() << "the target's folder is not made: " << error;
    const std::shared_ptr<VavoHandle> copy = OpenVavoHandle(to, VavoHandleKind::kFile);
    if (!copy || !copy->CopyFrom(from, VavoHandleKind::kFile))
      return testing::AssertionFailure() << "copy: " << (copy ? copy->lastError.load() : -1);
    int32_t code = 0;
    if (!OpenVavoHandle(from, VavoHandleKind::kFile)->Delete(false, &code))
      return testing::AssertionFailure() << "delete: " << code;
    return testing::AssertionSuccess();
  }

  std::unique_ptr<StoreUnderTest> store_;
  std::shared_ptr<FSBridgeImplBase> bridge_;

 private:
  std::set<std::string> paths_;
  bool set_up_ = false;
};

TEST_P(CloudConformanceTest, AFileWrittenIsHeldWholeAndReadBack) {
  // Written in this order: a byte; less than a part; a part and a byte;
  // three parts, the last first; the second and third again, with fewer
  // bytes.
  const std::tuple<std::string, uint64_t, Order> cases[] = {
      {"one.bin", 1, Order::kForward},
      {"small.txt", 1000, Order::kForward},
      {"two parts.bin", PartSize() + 1, Order::kForward},
      {"backwards.bin", 2 * PartSize() + 100, Order::kBackward},
      {"small.txt", 400, Order::kForward},
      {"two parts.bin", 10, Order::kForward}};
  uint32_t seed = 1;
  for (const auto& [name, size, order] : cases) {
    SCOPED_TRACE(testing::Message() << name << " of " << size);
    const std::string bytes = Data(size, seed++);
    ASSERT_TRUE(Write(Path(name), bytes, order));
    EXPECT_EQ(Store().Held(name), bytes);
    EXPECT_EQ(Read(Path(name)).bytes, bytes);
    const VavoFileInfo info = GetVavoFileInfo(Path(name), 1);
    EXPECT_TRUE(info.IsFile());
    EXPECT_EQ(info.GetSize(), static_cast<int64_t>(size));
    EXPECT_EQ(GetPendingUploadId(Path(name)), "");
  }
  EXPECT_EQ(Store().LeftOver(), std::vector<std::string>());
  // What another client put is read the same way.
  const std::string theirs = Data(5000, seed++);
  Store().Put("theirs.txt", theirs);
  EXPECT_EQ(Read(Path("theirs.txt")).bytes, theirs);
  // Nothing is there for a name never written.
  const VavoFileInfo missing = GetVavoFileInfo(Path("missing.txt"), 1);
  EXPECT_FALSE(missing.Exists());
  EXPECT_EQ(missing.GetError(), ENOENT);
}

TEST_P(CloudConformanceTest, RangesAreReadAtTheirOffsetsAndTheHandlesPosition) {
  const std::string bytes = Data(70000, 3);
  Store().Put("ranges.bin", bytes);
  const std::shared_ptr<VavoHandle> file = OpenVavoHandle(Path("ranges.bin"), VavoHandleKind::kFile);
  ASSERT_TRUE(file->Open(OpenMode::kRead, OpenOptions()));
  struct Case {
    uint64_t offset;
    size_t length;
    size_t read;  // what comes back
  };
  const Case cases[] = {
      {0, 1, 1},           {1, 4096, 4096}, {65535, 2, 2},  // across a 64 KiB boundary
      {69990, 10, 10},                                      // up to the last byte
      {69999, 1, 1},                                        // the last byte alone
      {69000, 5000, 1000},                                  // past the end: what is there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
    std::string buffer(c.length, '\0');
    IoResult result;
    EXPECT_EQ(file->ReadAt(RoomIn(buffer), c.offset, &result), c.read);
    EXPECT_EQ(result.error, 0);
    EXPECT_EQ(buffer.substr(0, c.read), bytes.substr(c.offset, c.read));
  }
  // Read goes on from the position a seek gave, ReadAt leaves it.
  ASSERT_TRUE(file->Seek(30000));
  std::string first(1000, '\0');
  std::string second(1000, '\0');
  EXPECT_EQ(file->Read(RoomIn(first)), 1000u);
  std::string aside(10, '\0');
  EXPECT_EQ(file->ReadAt(RoomIn(aside), 0, nullptr), 10u);
  EXPECT_EQ(file->Read(RoomIn(second)), 1000u);
  EXPECT_EQ(first + second, bytes.substr(30000, 2000));
}

TEST_P(CloudConformanceTest, AListingOfSeveralPagesNamesEveryEntryOnceWithItsKindAndSize) {
  // Twice the page and one more at the level listed, a folder among them,
  // and names beside the folder that begin with its name.
  const size_t count = 2 * Row().traits.listing_page + 1;
  std::vector<std::string> expected = {"sub"};
  for (size_t i = 0; i < count; ++i) {
    const std::string name = "file" + std::to_string(i) + ".txt";
    Store().Put("dir/" + name, std::string(i + 1, 'x'));
    expected.push_back(name);
  }
  Store().Put("dir/sub/inner.txt", "inner");
  Store().Put("dirx", "beside");
  Store().Put("dir.txt", "beside");
  std::sort(expected.begin(), expected.end());

  int32_t error = 0;
  const std::vector<Listed> listed = List(Path("dir"), &error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(SortedNames(listed), expected);
  for (const Listed& entry : listed) {
    SCOPED_TRACE(entry.name);
    if (entry.name == "sub") {
      EXPECT_EQ(entry.type, DirectoryEntryType::kDirectory);
      continue;
    }
    EXPECT_EQ(entry.type, DirectoryEntryType::kFile);
    EXPECT_EQ(entry.size, std::stoll(entry.name.substr(4)) + 1);
  }
  // The folder's own level from the folder above.
  EXPECT_EQ(SortedNames(List(Root())), (std::vector<std::string>{"dir", "dir.txt", "dirx"}));
  // A folder that is not there: a store of objects has no folders and
  // lists it empty; a store of real folders says it is not found.
  error = 0;
  EXPECT_TRUE(List(Path("nothing"), &error).empty());
  EXPECT_EQ(error, bridge_->IsObjectStore() ? 0 : ENOENT);
}

TEST_P(CloudConformanceTest, ARenameLeavesTheBytesAtTheNewNameAndNothingAtTheOld) {
  // From and to; the last over a longer file, which it replaces whole.
  const std::pair<std::string, std::string> renames[] = {{"a.txt", "b.txt"},
                                                         {"a.txt", "nested/deeper/b c+d.txt"},
                                                         {"a.txt", "longer.txt"},
                                                         {"Grüße a+b %25&c.txt", "日本/x y.txt"}};
  Store().Put("longer.txt", Data(9000, 9));
  uint32_t seed = 10;
  for (const auto& [from, to] : renames) {
    SCOPED_TRACE(to);
    const std::string bytes = Data(3000, seed++);
    ASSERT_TRUE(Write(Path(from), bytes));
    ASSERT_TRUE(Rename(Path(from), Path(to)));
    EXPECT_EQ(Store().Held(to), bytes);
    EXPECT_EQ(Store().Held(from), std::nullopt);
    EXPECT_EQ(Read(Path(to)).bytes, bytes);
  }
}

TEST_P(CloudConformanceTest, ADeleteRemovesTheFileOrTheFolderWithAllItHoldsAndNothingBeside) {
  for (const char* name : {"gone.txt", "kept.txt", "tree/a.txt", "tree/b/c.txt", "tree/b/d/e.txt",
                           "treeside.txt", "tree2/f.txt"}) {
    Store().Put(name, name);
  }
  int32_t code = 0;
  EXPECT_TRUE(OpenVavoHandle(Path("gone.txt"), VavoHandleKind::kFile)->Delete(false, &code)) << code;
  EXPECT_TRUE(OpenVavoHandle(Path("tree"), VavoHandleKind::kFolder)->Delete(true, &code)) << code;
  EXPECT_EQ(Store().Files(), (std::vector<std::string>{"kept.txt", "tree2/f.txt", "treeside.txt"}));
  EXPECT_FALSE(GetVavoFileInfo(Path("gone.txt"), 1).Exists());
  EXPECT_FALSE(GetVavoFileInfo(Path("tree"), 1).Exists());
  EXPECT_EQ(SortedNames(List(Root())), (std::vector<std::string>{"kept.txt", "tree2", "treeside.txt"}));
}

TEST_P(CloudConformanceTest, AnUploadInterruptedAfterItsFirstPartIsFinishedByALaterHandle) {
  const std::string bytes = Data(2 * PartSize() + PartSize() / 2, 20);
  const std::string path = Path("resumed.bin");
  {
    std::shared_ptr<VavoHandle> first;
    ASSERT_TRUE(OpenForWriting(path, bytes.size(), false, PartSize(), &first));
    ASSERT_TRUE(WriteParts(*first, bytes.substr(0, PartSize()), 0, PartSize()));
    int32_t code = 0;
    EXPECT_TRUE(first->Flush(&code)) << code;
    first->Close();
  }
  if (Row().traits.part_upload) {
    // Nothing is the file before the upload completes.
    EXPECT_EQ(Store().Held("resumed.bin"), std::nullopt);
    EXPECT_NE(GetPendingUploadId(path), "");
  } else {
    EXPECT_EQ(Store().Held("resumed.bin").value_or("").substr(0, PartSize()), bytes.substr(0, PartSize()));
  }

  std::shared_ptr<VavoHandle> second;
  ASSERT_TRUE(OpenForWriting(path, bytes.size(), true, PartSize(), &second));
  if (Row().traits.part_upload) {
    // The part written before counts; were it written anew, the rest alone
    // would leave the upload without its first part.
    EXPECT_TRUE(second->HasPendingUpload());
    EXPECT_EQ(second->GetSize(nullptr), static_cast<int64_t>(PartSize()));
  }
  ASSERT_TRUE(WriteParts(*second, bytes, PartSize(), PartSize()));
  int32_t code = 0;
  EXPECT_TRUE(second->Flush(&code)) << code;
  EXPECT_FALSE(second->HasPendingUpload());
  second->Close();
  EXPECT_EQ(Store().Held("resumed.bin"), bytes);
  EXPECT_EQ(Read(path).bytes, bytes);
  EXPECT_EQ(GetPendingUploadId(path), "");
  EXPECT_EQ(Store().LeftOver(), std::vector<std::string>());
  EXPECT_EQ(Store().Files(), std::vector<std::string>{"resumed.bin"});
}

TEST_P(CloudConformanceTest, AResumeWithAnotherPartSizeIsRefusedAndAFreshStartReplacesTheOldUpload) {
  if (!Row().traits.part_upload) GTEST_SKIP() << "writes go to the file itself: there is no upload to resume";
  const std::string bytes = Data(2 * PartSize() + PartSize() / 2, 21);
  const std::string path = Path("restarted.bin");
  {
    std::shared_ptr<VavoHandle> first;
    ASSERT_TRUE(OpenForWriting(path, bytes.size(), false, PartSize(), &first));
    ASSERT_TRUE(WriteParts(*first, bytes.substr(0, PartSize()), 0, PartSize()));
    first->Close();
  }
  // The parts there are of another size: they cannot be taken over.
  const uint64_t larger = 2 * PartSize();
  std::shared_ptr<VavoHandle> second;
  EXPECT_FALSE(OpenForWriting(path, bytes.size(), true, larger, &second));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->lastError.load(), ENOENT);
  second->Close();

  ASSERT_TRUE(OpenForWriting(path, bytes.size(), false, larger, &second));
  EXPECT_EQ(second->GetSize(nullptr), 0);
  ASSERT_TRUE(WriteParts(*second, bytes, 0, larger, Order::kBackward));
  int32_t code = 0;
  EXPECT_TRUE(second->Flush(&code)) << code;
  EXPECT_FALSE(second->HasPendingUpload());
  second->Close();
  EXPECT_EQ(Store().Held("restarted.bin"), bytes);
  EXPECT_EQ(GetPendingUploadId(path), "");
  // Nothing of the upload given up is left.
  EXPECT_EQ(Store().LeftOver(), std::vector<std::string>());
  EXPECT_EQ(Store().Files(), std::vector<std::string>{"restarted.bin"});
}

TEST_P(CloudConformanceTest, FilesWrittenAndReadOnSeveralThreadsAtOnceEachArriveWhole) {
  // As a folder's disk workers do: each thread its own handles, all of
  // them through the one pool.
  constexpr size_t kThreads = 4;
  std::vector<std::string> names;
  std::vector<std::string> contents;
  for (size_t i = 0; i < kThreads; ++i) {
    names.push_back("thread " + std::to_string(i) + ".bin");
    contents.push_back(Data(PartSize() + 1000 * (i + 1), static_cast<uint32_t>(50 + i)));
    // Known to the test's clean-up before the threads name them.
    Path(names.back());
  }
  Store().Put("shared.txt", Data(3000, 60));
  std::vector<std::string> outcomes(kThreads);
  {
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        const testing::AssertionResult written = Write(Root() + "/" + names[i], contents[i]);
        const ReadBack shared = Read(Root() + "/shared.txt");
        outcomes[i] = !written       ? written.message()
                      : shared.bytes ? ""
                                     : "no read: " + std::to_string(shared.error);
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  for (size_t i = 0; i < kThreads; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(outcomes[i], "");
    EXPECT_EQ(Store().Held(names[i]), contents[i]);
  }
  EXPECT_EQ(Store().LeftOver(), std::vector<std::string>());
}

TEST_P(CloudConformanceTest, AnEmptyFileIsAFileOfNoBytesAndAnEmptyFolderAFolder) {
  ASSERT_TRUE(bridge_->CreateDirectoryTree(Path("in"), nullptr));
  EXPECT_TRUE(GetVavoFileInfo(Path("in"), 1).IsDirectory());
  const std::vector<Listed> top = List(Root());
  ASSERT_EQ(top.size(), 1u);
  EXPECT_EQ(top[0].name, "in");
  EXPECT_EQ(top[0].type, DirectoryEntryType::kDirectory);
  EXPECT_TRUE(List(Path("in")).empty());
  const std::shared_ptr<VavoHandle> empty = OpenVavoHandle(Path("in/empty"), VavoHandleKind::kEmptyFile);
  ASSERT_TRUE(empty->Create(false)) << empty->lastError.load();
  EXPECT_EQ(Store().Held("in/empty"), std::string());
  const VavoFileInfo info = GetVavoFileInfo(Path("in/empty"), 1);
  EXPECT_TRUE(info.IsFile());
  EXPECT_EQ(info.GetSize(), 0);
  EXPECT_EQ(Read(Path("in/empty")).bytes, std::string());
  const std::vector<Listed> listed = List(Path("in"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "empty");
  EXPECT_EQ(listed[0].type, DirectoryEntryType::kFile);
  EXPECT_EQ(listed[0].size, 0);
  // Another client's empty file reads the same.
  Store().Put("in/theirs", "");
  EXPECT_EQ(Read(Path("in/theirs")).bytes, std::string());
}

TEST_P(CloudConformanceTest, LongAndNonAsciiNamesKeepTheirBytesEverywhere) {
  // The longest name the bridge allows in the folder, measured as it
  // measures: in UTF-8 bytes, or in characters.
  const std::string root_key = ParseCloudPath(Root()).key;
  const int64_t room = std::min<int64_t>(
      bridge_->GetMaxNameLength(), bridge_->GetMaxPathLength() - static_cast<int64_t>(root_key.size()) - 1);
  const auto longest = [&](const std::vector<std::string>& characters) {
    std::string name;
    int64_t length = 0;
    for (size_t i = 0;; ++i) {
      const std::string& next = characters[i % characters.size()];
      const int64_t more = bridge_->MeasuresPathInUtf8Bytes() ? static_cast<int64_t>(next.size()) : 1;
      if (length + more > room) return name;
      name += next;
      length += more;
    }
  };
  const std::vector<std::string> names = {
      "Grüße aus Köln.txt",      "日本語のファイル名.txt",
      "emoji 🎉 name.bin",        "a b+c&d=e%25f#g;h,i'j(k)l!m~n@o$p.txt",
      "ünïcödé/nested ﬁle.txt",  longest({"n"}),
      longest({"ä", "z", "日"}),
  };
  uint32_t seed = 30;
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 40));
    const std::string bytes = Data(100 + seed, seed);
    ++seed;
    ASSERT_TRUE(Write(Path(name), bytes));
    EXPECT_EQ(Store().Held(name), bytes);
    EXPECT_EQ(Read(Path(name)).bytes, bytes);
  }
  std::vector<std::string> expected;
  for (const std::string& name : names) expected.push_back(name.substr(0, name.find('/')));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SortedNames(List(Root())), expected);
  EXPECT_EQ(SortedNames(List(Path("ünïcödé"))), std::vector<std::string>{"nested ﬁle.txt"});
  // Another client's file of such a name is found by its name.
  Store().Put("Ωmega ✓.txt", "theirs");
  EXPECT_EQ(Read(Path("Ωmega ✓.txt")).bytes, std::string("theirs"));
}

TEST_P(CloudConformanceTest, ARefusedKeyFailsEveryOperationAsRefusedNeverAsMissing) {
  const std::string bytes = Data(2000, 40);
  Store().Put("there.txt", bytes);
  StoreCredentials(true);
  constexpr int32_t kRefused = 403;

  const VavoFileInfo info = GetVavoFileInfo(Path("there.txt"), 1);
  EXPECT_EQ(info.GetError(), kRefused);
  const std::shared_ptr<VavoHandle> reader = OpenVavoHandle(Path("there.txt"), VavoHandleKind::kFile);
  std::string buffer(100, '\0');
  IoResult result;
  if (reader->Open(OpenMode::kRead, OpenOptions())) {
    EXPECT_EQ(reader->ReadAt(RoomIn(buffer), 0, &result), 0u);
    EXPECT_EQ(result.error, kRefused);
  } else {
    EXPECT_EQ(reader->lastError.load(), kRefused);
  }
  int32_t error = 0;
  EXPECT_TRUE(List(Root(), &error).empty());
  EXPECT_EQ(error, kRefused);
  const testing::AssertionResult written = Write(Path("new.txt"), Data(1000, 41));
  EXPECT_FALSE(written);
  EXPECT_NE(std::string(written.message()).find(": " + std::to_string(kRefused)), std::string::npos)
      << written.message();
  int32_t code = 0;
  EXPECT_FALSE(OpenVavoHandle(Path("there.txt"), VavoHandleKind::kFile)->Delete(false, &code));
  EXPECT_EQ(code, kRefused);
  EXPECT_EQ(Store().Files(), std::vector<std::string>{"there.txt"});
  EXPECT_EQ(Store().Held("there.txt"), bytes);

  // The right key again: connections made afterwards take it.
  StoreCredentials(false);
  EXPECT_EQ(Read(Path("there.txt")).bytes, bytes);
  EXPECT_EQ(SortedNames(List(Root())), std::vector<std::string>{"there.txt"});
  EXPECT_TRUE(Write(Path("new.txt"), bytes));
  EXPECT_EQ(Store().Held("new.txt"), bytes);
}

// A listing request that asks for a page after the first.
bool AsksForALaterPage(const StandInRequest& request) {
  return !request.Query("marker").value_or("").empty() ||
         !request.Query("continuation-token").value_or("").empty();
}

TEST_P(CloudConformanceTest, BusyAnswersAreRetriedAndEveryOperationStillSucceeds) {
  const std::string bytes = Data(PartSize() + 500, 70);
  for (size_t i = 0; i < 2 * Row().traits.listing_page + 1; ++i) Store().Put("dir/" + std::to_string(i), "x");
  const auto busy = [&](size_t count, std::function<bool(const StandInRequest&)> matches = nullptr) {
    for (size_t i = 0; i < count; ++i) {
      StandInFault fault;
      fault.status = 503;
      fault.body =
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>ServerBusy</Code>"
          "<Message>The server is busy.</Message></Error>";
      fault.matches = matches;
      Store().Front().AddFault(std::move(fault));
    }
  };
  ForgetSleeps();
  busy(2);
  EXPECT_TRUE(Write(Path("busy.bin"), bytes));
  EXPECT_EQ(Store().Held("busy.bin"), bytes);
  busy(2);
  EXPECT_EQ(Read(Path("busy.bin")).bytes, bytes);
  busy(2);
  EXPECT_TRUE(Rename(Path("busy.bin"), Path("moved.bin")));
  EXPECT_EQ(Store().Held("moved.bin"), bytes);
  // A later page that fails: the listing starts again from its first page,
  // and names each entry once.
  busy(2, AsksForALaterPage);
  std::vector<std::string> expected;
  for (size_t i = 0; i < 2 * Row().traits.listing_page + 1; ++i) expected.push_back(std::to_string(i));
  std::sort(expected.begin(), expected.end());
  int32_t error = 0;
  EXPECT_EQ(SortedNames(List(Path("dir"), &error)), expected);
  EXPECT_EQ(error, 0);
  busy(2);
  int32_t code = 0;
  EXPECT_TRUE(OpenVavoHandle(Path("moved.bin"), VavoHandleKind::kFile)->Delete(false, &code)) << code;
  EXPECT_EQ(Store().Held("moved.bin"), std::nullopt);
  // Every busy answer met a request of the operation it was meant for,
  // which waited before it asked again.
  EXPECT_EQ(sleeps(), (std::vector<uint32_t>{1000, 2000, 1000, 2000, 1000, 2000, 1000, 2000, 1000, 2000}));
}

INSTANTIATE_TEST_SUITE_P(EveryStore, CloudConformanceTest, testing::ValuesIn(StoreRows()),
                         [](const testing::TestParamInfo<StoreRow>& info) { return info.param.name; });

}  // namespace

}  // namespace zuza::cloud_conformance
