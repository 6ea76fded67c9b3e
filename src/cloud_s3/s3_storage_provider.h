#pragma once
// Puts the S3 backend into the file-system layer: provider "s3"'s row of the
// cloud storage table (files/cloud_storage_providers.h: file and folder handles,
// listings, file information) and its bridge maker (fs_probes/fs_bridge.h).
// The daemon sets them once at start, before any folder is opened; calling
// it again changes nothing. Any thread.

namespace zuza {

void SetS3CloudStorageProvider();
// The same for provider "gs", Google Cloud Storage: its file and folder
// handles, listings, file information and bridge.
void SetGSCloudStorageProvider();

}  // namespace zuza
