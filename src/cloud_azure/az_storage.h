#pragma once
// Puts the Azure Blob backend into the file-system layer: provider
// "azure"'s row of the cloud storage table (handles, listings, file
// information) and its bridge maker. The daemon calls it once at start,
// before any folder is opened; calling it again changes nothing.

namespace zuza {

void RegisterAzureBlobStorage();

}  // namespace zuza
