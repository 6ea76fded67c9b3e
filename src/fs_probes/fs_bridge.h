#pragma once
// The file-system bridge: what the storage of a synchronised folder can do.
// Code asks its folder's bridge (has folders, links, permissions, extended
// attributes, file identities, settable times; how long paths and names and
// how large upload parts may be) instead of testing whether the folder is
// local or in a cloud service. The answers are constants of the kind of
// storage. A bridge holds only the root path it was made for; it is immutable,
// shared by whoever asked for it, and read from any thread without locking.
//
// FSBridgeImpl is the local file system's. The cloud services' bridges belong
// to the cloud layer, which fills each provider's maker at start
// (SetCloudFSBridgeMaker); a cloud path of a provider without one gets none.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace zuza {

class FSBridgeImplBase {
 public:
  explicit FSBridgeImplBase(std::string root_path) : rootPath(std::move(root_path)) {}
  virtual ~FSBridgeImplBase() = default;
  FSBridgeImplBase(const FSBridgeImplBase&) = delete;
  FSBridgeImplBase& operator=(const FSBridgeImplBase&) = delete;

  // Answered false by every bridge; nothing consults it.
  virtual bool ReservedQueryA() const { return false; }
  // The folder lives in a cloud service.
  virtual bool IsCloud() const { return false; }
  // Names that differ only in case are different files.
  virtual bool IsCaseSensitive() const = 0;
  // A flat object store (S3, Google Cloud Storage, Azure Blob): a finished
  // download is already in place in its storage handle.
  virtual bool IsObjectStore() const { return false; }
  // The post-download jobs need not read the final path again after a
  // failed finish; only Azure Files answers false.
  virtual bool SkipsFailureSnapshot() const { return true; }
  // Folders are objects of their own.
  virtual bool SupportsFolders() const { return true; }
  virtual bool SupportsSymlinks() const { return true; }
  // Files have stable identities (VavoFileInfo::FileID).
  virtual bool SupportsFileIds() const { return true; }
  // A file's current path can be found from its identity.
  virtual bool SupportsPathByFileId() const { return true; }
  // The real path of an open file can be asked from its handle.
  virtual bool SupportsFinalPathByHandle() const { return true; }
  // POSIX owners and permission bits exist.
  virtual bool SupportsPermissions() const { return true; }
  virtual bool SupportsExtendedAttributes() const { return true; }
  // A file can be renamed in place.
  virtual bool SupportsRename() const { return true; }
  // Downloads are written straight to the final object, without a temporary
  // file.
  virtual bool UsesInplaceDownloads() const { return false; }
  // Answered true by local storage; nothing consults it.
  virtual bool ReservedQueryB() const { return true; }
  // A file must be created at its full size before data is written.
  virtual bool RequiresPreallocation() const { return false; }
  // Uploads are staged and committed whole (the object stores).
  virtual bool HasStagedUploads() const { return false; }
  // File attributes (hidden, read-only and the like) can be set.
  virtual bool SupportsFileAttributes() const { return true; }
  // Modification times can be set.
  virtual bool SupportsSetTimes() const { return true; }
  // An item may be stored under a name other than its entry's (a conflict
  // name); the object stores, whose keys are the entries' paths, answer false.
  virtual bool KeepsNamesOnDisk() const { return true; }

  // Sizes in bytes and counts; -1 for no limit.
  // Smallest part of a multi-part write; 1 means any size.
  virtual int64_t MinPartSize() const { return 1; }
  // Largest single write request.
  virtual int64_t MaxPartSize() const { return -1; }
  // Most parts one file may be written in.
  virtual int64_t MaxPartCount() const { return -1; }

  virtual char GetPathSeparator() const = 0;
  // Path-length limits count the bytes of the UTF-8 object key rather than
  // the characters of the path.
  virtual bool MeasuresPathInUtf8Bytes() const { return false; }
  virtual int64_t GetMaxPathLength() const = 0;
  virtual int64_t GetMaxNameLength() const = 0;
  // A further length limit; nothing consults it.
  virtual int64_t ReservedLimit() const = 0;
  // A name that fits the storage.
  virtual std::string ShortenFileName(std::string_view name) const = 0;
  // Creates the directory and its missing parents. On failure *error (when
  // given) receives the errno of the step that failed.
  virtual bool CreateDirectoryTree(const std::string& path, int* error) const;

  // The path the bridge was made for: a local directory or a "cloud:" path.
  const std::string rootPath;
};

// The local file system: case-sensitive, "/"-separated, paths up to 4096 and
// names up to 255 bytes, no path look-up by identity.
class FSBridgeImpl : public FSBridgeImplBase {
 public:
  using FSBridgeImplBase::FSBridgeImplBase;

  bool IsCaseSensitive() const override { return true; }
  bool SupportsPathByFileId() const override { return false; }
  char GetPathSeparator() const override { return '/'; }
  int64_t GetMaxPathLength() const override { return 4096; }
  int64_t GetMaxNameLength() const override { return 255; }
  int64_t ReservedLimit() const override { return -1; }
  // Names are cut past 245 bytes (file_names.h), below GetMaxNameLength.
  std::string ShortenFileName(std::string_view name) const override;
};

// The bridge of a folder path: FSBridgeImpl for a local path (anything that
// does not begin with exactly "cloud:"). A cloud path gets the bridge its
// provider's maker makes (SetCloudFSBridgeMaker), or none (logged) while the
// provider has no maker. Callers check a cloud path (CloudPath::IsValid)
// before they ask; an invalid one is reported as a programming error.
std::shared_ptr<FSBridgeImplBase> CreateFSBridge(const std::string& path);

// The bridges of a cloud storage provider ("s3", "gs", "azure", "af"),
// beside its row of the cloud storage table (files/cloud_storage_providers.h)
// and filled with it at start; an empty function takes the maker out. Any
// thread may call it; the maker runs on the thread that asks, outside the
// table's lock.
using CloudFSBridgeMaker = std::function<std::shared_ptr<FSBridgeImplBase>(const std::string& path)>;
void SetCloudFSBridgeMaker(std::string_view provider, CloudFSBridgeMaker maker);

// Replaces what CreateFSBridge makes, for tests that need storage with other
// capabilities; an empty function puts the built-in bridges back. Set before
// any folder asks, from one thread.
using FSBridgeFactory = std::function<std::shared_ptr<FSBridgeImplBase>(const std::string& path)>;
void SetFSBridgeFactory(FSBridgeFactory factory);

}  // namespace zuza
