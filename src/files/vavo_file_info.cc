#include "files/vavo_file_info.h"

#include <cerrno>
#include <utility>

#include "base/byte_copy.h"
#include "base/cloud_path.h"
#include "base/log.h"
#include "base/path_text.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "files/cloud_storage_providers.h"
#include "files/directory_iterator.h"
#include "files/file_info_impl.h"

namespace zuza {

namespace {

constexpr size_t kFileIDBytes = 16;

}  // namespace

VavoFileInfo::FileID::FileID(const BencodedDict& dict)
    : high(static_cast<uint64_t>(dict.GetInt64("id_high", 0))),
      low(static_cast<uint64_t>(dict.GetInt64("id_low", 0))) {}

VavoFileInfo::FileID::FileID(const ByteVector& bytes) {
  if (!LOG_ASSERT(bytes.size() == kFileIDBytes)) return;
  high = ReadLittleEndian64(bytes.data());
  low = ReadLittleEndian64(bytes.data() + 8);
}

std::string VavoFileInfo::FileID::ToString() const {
  return FormatString("%Lu:%Lu", high, low);
}

void VavoFileInfo::FileID::Serialize(VavoSerializer* out) const {
  out->AppendString("id_high").AppendUInt64(high).AppendString("id_low").AppendUInt64(low);
}

void VavoFileInfo::FileID::AppendTo(ByteVector* out) const {
  uint8_t bytes[kFileIDBytes];
  WriteLittleEndian64(bytes, high);
  WriteLittleEndian64(bytes + 8, low);
  out->Append(bytes, kFileIDBytes);
}

VavoFileInfo::VavoFileInfo() : impl_(std::make_shared<FileInfoImpl>()) {}

VavoFileInfo::VavoFileInfo(std::shared_ptr<FileInfoImplBase> impl) : impl_(std::move(impl)) {}

bool VavoFileInfo::IsFile() const { return impl_->IsFile(); }
bool VavoFileInfo::IsDirectory() const { return impl_->IsDirectory(); }
bool VavoFileInfo::IsSymlink() const { return impl_->IsSymlink(); }
bool VavoFileInfo::IsExecutable() const { return impl_->IsExecutable(); }
int64_t VavoFileInfo::GetSize() const { return impl_->GetSize(); }
VavoFileInfo::FileID VavoFileInfo::GetFileID() const { return impl_->GetFileID(); }
int64_t VavoFileInfo::GetMTime() const { return impl_->GetMTime(); }
int64_t VavoFileInfo::GetCTime() const { return impl_->GetCTime(); }
int64_t VavoFileInfo::GetATime() const { return impl_->GetATime(); }
int64_t VavoFileInfo::GetDeviceID() const { return impl_->GetDeviceID(); }
uint32_t VavoFileInfo::GetUid() const { return impl_->GetUid(); }
uint32_t VavoFileInfo::GetGid() const { return impl_->GetGid(); }
std::string VavoFileInfo::GetOwnerName() const { return impl_->GetOwnerName(); }
std::string VavoFileInfo::GetGroupName() const { return impl_->GetGroupName(); }
uint32_t VavoFileInfo::GetPermissions() const { return impl_->GetPermissions(); }
const std::string& VavoFileInfo::GetETag() const { return impl_->GetETag(); }
bool VavoFileInfo::Refresh(uint32_t flags) { return impl_->Refresh(flags); }
bool VavoFileInfo::Exists() const { return impl_->Exists(); }
bool VavoFileInfo::LoadExtendedAttributes() { return impl_->LoadExtendedAttributes(); }
bool VavoFileInfo::LoadAcl(int acl_mode) { return impl_->LoadAcl(acl_mode); }

const std::string& VavoFileInfo::GetPath() const { return impl_->path; }
const std::string& VavoFileInfo::GetFinalPath() const { return impl_->finalPath; }
const std::string& VavoFileInfo::GetLinkTarget() const { return impl_->linkTarget; }
const std::vector<FileExtendedAttribute>& VavoFileInfo::GetExtendedAttributes() const {
  return impl_->extendedAttributes;
}
int32_t VavoFileInfo::GetError() const { return impl_->error; }
void VavoFileInfo::SetError(int32_t code) { impl_->error = code; }
void VavoFileInfo::SetFinalPath(std::string path) { impl_->finalPath = std::move(path); }
bool VavoFileInfo::HasPath() const { return !impl_->path.empty(); }

FileEntryType VavoFileInfo::GetEntryType() const {
  if (impl_->error != 0 || impl_->path.empty()) return FileEntryType::kNone;
  if (IsFile()) return GetSize() == 0 ? FileEntryType::kEmptyFile : FileEntryType::kFile;
  if (IsDirectory()) return FileEntryType::kDirectory;
  if (IsSymlink()) return FileEntryType::kSymlink;
  return FileEntryType::kNone;
}

VavoFileInfo GetVavoFileInfo(const std::string& path, uint32_t flags) {
  // A cloud path of a provider whose backend is not served is answered with
  // an error by the local implementation, which never looks one up on disk.
  if (IsCloudPath(path)) {
    LOG_ASSERT(ParseCloudPath(path).IsValid());
    if (const CloudStorageProvider row = FindCloudStorageProvider(path); row.getFileInfo) {
      return row.getFileInfo(path, flags);
    }
  }
  return VavoFileInfo(std::make_shared<FileInfoImpl>(path, flags));
}

VavoFileInfo GetVavoFileInfoFromEnum(const std::string& parent, const DirectoryEnumImplBase& element) {
  if (IsCloudPath(parent)) {
    LOG_ASSERT(ParseCloudPath(parent).IsValid());
    if (const CloudStorageProvider row = FindCloudStorageProvider(parent); row.getFileInfoFromEnum) {
      return row.getFileInfoFromEnum(parent, element);
    }
  }
  return VavoFileInfo(std::make_shared<FileInfoImpl>(JoinPathComponents({parent, element.GetName()}, '/'), 0));
}

}  // namespace zuza
