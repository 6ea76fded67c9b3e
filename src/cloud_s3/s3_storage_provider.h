#pragma once
// The "s3" row of the cloud storage table (files/cloud_storage_providers.h)
// as far as this backend serves it: the file information of a path and the
// handles of its files. The daemon sets it once at start; any thread.

namespace zuza {

void SetS3CloudStorageProvider();

}  // namespace zuza
