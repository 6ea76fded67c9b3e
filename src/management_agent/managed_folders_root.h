#pragma once
// The managed folders root: where folders of the console's policies go when
// an entry names no path. It is the folders_storage_path setting as it was
// at the first use in the process ("%DOWNLOADS%" when that was empty); a
// later change of the setting is not seen. Any thread.

#include <string>

namespace zuza {

std::string GetManagedFoldersRoot();
// The root with its path macros expanded.
std::string GetExpandedManagedFoldersRoot();
// Forgets the root taken at the first use, so that the next use takes the
// setting again: for tests, which run many agents in one process.
void ResetManagedFoldersRootForTesting();

}  // namespace zuza
