#include "cloud/cloud_file_info.h"

#include <utility>

#include "base/cloud_path.h"

namespace zuza {

ObjectFileInfoBase::ObjectFileInfoBase(std::string_view parent, std::string_view key, int64_t size, int64_t mtime,
                                       std::string etag, bool folder)
    : mtime_(mtime), size_(size), folder_(folder) {
  CloudPath cloud = ParseCloudPath(parent);
  cloud.SetKey(key);
  path = cloud.ToString();
  finalPath = path;
  etag_ = std::move(etag);
}

}  // namespace zuza
