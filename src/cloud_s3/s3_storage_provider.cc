#include "cloud_s3/s3_storage_provider.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "cloud_s3/s3_file_handle.h"
#include "cloud_s3/s3_file_info_impl.h"
#include "files/cloud_storage_providers.h"
#include "files/vavo_file_info.h"

namespace zuza {

void SetS3CloudStorageProvider() {
  CloudStorageProvider row;
  row.openHandle = [](const std::string& path, VavoHandleKind kind) -> std::shared_ptr<VavoHandle> {
    if (kind == VavoHandleKind::kFolder) return nullptr;
    return std::make_shared<S3FileHandle>(path);
  };
  row.getFileInfo = [](const std::string& path, uint32_t) {
    return VavoFileInfo(std::make_shared<S3FileInfoImpl>(path));
  };
  SetCloudStorageProvider("s3", std::move(row));
}

}  // namespace zuza
