#pragma once

namespace zuza {

// Installs the per-folder and transfer settings (setting_table.inc) into a
// root store: every id with its key, kind, default and class mask, read-only
// clear. Called once per root store, right after it is made and before any
// other thread or child sees it; calling it again restores every default.

class TransferSettings;

// A store with a parent is reported once per row; the rows are installed all
// the same.
void RegisterSettings(TransferSettings* root);

}  // namespace zuza
