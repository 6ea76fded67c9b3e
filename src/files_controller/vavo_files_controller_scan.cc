// The entry points of folder scans.

#include "files_controller/scan_options.h"
#include "files_controller/vavo_files_controller.h"

namespace zuza {

void VavoFilesController::QueueScanFolder(const std::string& path, const ScanOptions& options) {
  ScanFolder(nullptr, path, false, options);
}

void VavoFilesController::QueueScanFolderEntry(VavoFileEntry* entry, const std::string& path,
                                               const ScanOptions& options) {
  ScanFolder(entry, path, true, options);
}

void VavoFilesController::QueueScanFileInfo(VavoFileEntry* entry, const VavoFileInfo& info,
                                            const ScanOptions& options) {
  ScanFolder(entry, info.GetPath(), options.full_check, options);
}

void VavoFilesController::ScanFolder(VavoFileEntry*, const std::string&, bool, const ScanOptions&,
                                     VavoFileEntryTree*) {}

}  // namespace zuza
