#pragma once
// Registers the S3 store (cloud/cloud_store.h): provider "s3", its
// credential records' reading and saved form, its row of the cloud storage
// table (files/cloud_storage_providers.h: file and folder handles, listings,
// file information) and its bridge maker (fs_probes/fs_bridge.h). The daemon
// sets them once at start, before any folder is opened and before the saved
// state is read; calling it again changes nothing. Any thread.

namespace zuza {

void SetS3CloudStorageProvider();
// The same for provider "gs", Google Cloud Storage: its file and folder
// handles, listings, file information and bridge.
void SetGSCloudStorageProvider();

}  // namespace zuza
