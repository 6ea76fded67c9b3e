#pragma once
// Registers the Azure Files store (cloud/cloud_store.h): provider "af",
// its credential records' reading and saved form, its row of the cloud
// storage table (handles, listings, file information) and its bridge maker.
// The daemon calls it once at start, before any folder is opened and before
// the saved state is read; calling it again changes nothing.

namespace zuza {

void RegisterAzureFilesStorage();

}  // namespace zuza
