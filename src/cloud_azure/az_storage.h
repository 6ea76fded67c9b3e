#pragma once
// Registers the Azure Blob store (cloud/cloud_store.h): provider "azure",
// its credential records' reading and saved form, its row of the cloud
// storage table (handles, listings, file information) and its bridge maker.
// The daemon calls it once at start, before any folder is opened and before
// the saved state is read; calling it again changes nothing.

namespace zuza {

void RegisterAzureBlobStorage();

}  // namespace zuza
