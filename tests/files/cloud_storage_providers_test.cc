// The cloud storage table: a provider's row answers for its paths, an empty
// maker keeps the answer of a build without that backend, other providers
// are untouched, and the handle factory still goes first.

#include "files/cloud_storage_providers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "files/directory_iterator.h"
#include "files/folder_handle.h"
#include "files/open_vavo_handle.h"
#include "files/vavo_file_info.h"
#include "support/capture_log.h"
#include "support/temp_dir.h"

namespace zuza {
namespace {

// A listing of fixed names, all files.
class NamesEnum final : public DirectoryEnumImplBase {
 public:
  explicit NamesEnum(std::vector<std::string> names) : names_(std::move(names)) {}
  DirectoryEntryType GetEntryType() const override { return DirectoryEntryType::kFile; }
  const void* GetEntry() const override { return nullptr; }
  int32_t GetError() const override { return 0; }
  std::string GetName() const override { return names_[at_]; }
  bool Next() override { return ++at_ < names_.size(); }
  bool IsValid() const override { return at_ < names_.size(); }

 private:
  std::vector<std::string> names_;
  size_t at_ = 0;
};

// The rows a test filled go when it ends, the factory too.
struct ClearRows {
  ~ClearRows() {
    for (const char* provider : {"s3", "gs", "azure", "af"}) SetCloudStorageProvider(provider, {});
    SetVavoHandleFactory(nullptr);
  }
};

std::vector<std::string> Names(const std::string& path) {
  std::vector<std::string> names;
  for (DirectoryIterator it(path); !it.AtEnd(); it.Next()) {
    names.push_back(it->GetError() == 0 ? it->GetName() : "error " + std::to_string(it->GetError()));
  }
  return names;
}

TEST(CloudStorageProviders, ARowAnswersForItsProviderOnly) {
  ClearRows clear;
  TempDir dir;
  dir.WriteFile("object", "abc");
  dir.WriteFile("listed", "12345");
  const auto handle = std::make_shared<FolderHandle>("/stand-in");
  std::vector<std::string> asked;
  CloudStorageProvider row;
  row.openHandle = [&](const std::string& path, VavoHandleKind) -> std::shared_ptr<VavoHandle> {
    asked.push_back(path);
    return handle;
  };
  row.openListing = [](const std::string&) { return std::make_shared<NamesEnum>(std::vector<std::string>{"listed", "b"}); };
  row.getFileInfo = [&](const std::string&, uint32_t flags) { return GetVavoFileInfo(dir.Path("object"), flags); };
  row.getFileInfoFromEnum = [&](const std::string&, const DirectoryEnumImplBase& element) {
    return GetVavoFileInfo(dir.Path(element.GetName()), 1);
  };
  SetCloudStorageProvider("af", row);

  EXPECT_EQ(OpenVavoHandle("cloud://af/acct/share/dir/file", VavoHandleKind::kFile), handle);
  EXPECT_EQ(asked, std::vector<std::string>{"cloud://af/acct/share/dir/file"});
  EXPECT_EQ(Names("cloud://af/acct/share/dir"), (std::vector<std::string>{"listed", "b"}));
  EXPECT_EQ(GetVavoFileInfo("cloud://af/acct/share/dir/file", 1).GetSize(), 3);
  DirectoryIterator listing("cloud://af/acct/share/dir");
  EXPECT_EQ(GetVavoFileInfoFromEnum("cloud://af/acct/share/dir", *listing).GetSize(), 5);

  // The other providers answer as without a backend.
  CaptureLog log;
  EXPECT_EQ(OpenVavoHandle("cloud://azure/acct/container/file", VavoHandleKind::kFile), nullptr);
  EXPECT_TRUE(log.Contains("OpenVavoHandle: cloud storage is not available for cloud://azure/acct/container/file"));
  EXPECT_EQ(Names("cloud://s3/acct/bucket"), std::vector<std::string>{"error " + std::to_string(EOPNOTSUPP)});
  EXPECT_EQ(GetVavoFileInfo("cloud://gs/acct/bucket/key", 1).GetError(), EOPNOTSUPP);
  EXPECT_EQ(asked.size(), 1u);
}

TEST(CloudStorageProviders, AnEmptyMakerKeepsTheAnswerWithoutABackend) {
  ClearRows clear;
  const auto handle = std::make_shared<FolderHandle>("/stand-in");
  CloudStorageProvider row;
  row.openHandle = [&](const std::string&, VavoHandleKind) -> std::shared_ptr<VavoHandle> { return handle; };
  SetCloudStorageProvider("s3", row);
  EXPECT_EQ(OpenVavoHandle("cloud://s3/acct/bucket", VavoHandleKind::kFolder), handle);
  EXPECT_EQ(Names("cloud://s3/acct/bucket"), std::vector<std::string>{"error " + std::to_string(EOPNOTSUPP)});
  EXPECT_EQ(GetVavoFileInfo("cloud://s3/acct/bucket/key", 1).GetError(), EOPNOTSUPP);

  // The handle factory goes first; where it answers null the row does.
  const auto made = std::make_shared<FolderHandle>("/factory");
  SetVavoHandleFactory([&](const std::string& path, VavoHandleKind) -> std::shared_ptr<VavoHandle> {
    return path.ends_with("/mine") ? made : nullptr;
  });
  EXPECT_EQ(OpenVavoHandle("cloud://s3/acct/bucket/mine", VavoHandleKind::kFile), made);
  EXPECT_EQ(OpenVavoHandle("cloud://s3/acct/bucket/other", VavoHandleKind::kFile), handle);

  // An empty row puts the answers without a backend back.
  SetCloudStorageProvider("s3", {});
  CaptureLog log;
  EXPECT_EQ(OpenVavoHandle("cloud://s3/acct/bucket/other", VavoHandleKind::kFile), nullptr);
}

}  // namespace
}  // namespace zuza
