#pragma once
// Puts the Azure Files backend into the file-system layer: provider "af"'s
// row of the cloud storage table (handles, listings, file information) and
// its bridge maker. The daemon calls it once at start, before any folder is
// opened; calling it again changes nothing.

namespace zuza {

void RegisterAzureFilesStorage();

}  // namespace zuza
