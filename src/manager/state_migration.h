#pragma once
// Bringing state saved by earlier versions up to date: the manager's settings
// and folders after vavo.dat of an older version has loaded
// (MigrateFromVersion), a folder's saved dictionary as it restores itself
// (MigrateFolderState), the web UI certificate of versions before 2.9.0
// (ConvertWebUICertificate), and the agent's archived script logs
// (MigrateArchivedLogs). Every step may run again on state it has already
// converted without changing it further: a start killed before the new
// state reached disk runs them again.
//
// Threads: the core message thread, under the core lock. Failures are
// logged; the caller goes on.

#include <string_view>

#include "codec/benc_dict.h"

namespace zuza {

class BaseTransfer;
class TransferEventsArchiveController;
class TransferSettings;
class VavoManager;

namespace Upgrade {

// Once the folders and jobs of vavo.dat have loaded: when its "version" is
// not this program's, MigrateFromVersion; when a step ran, the settings file
// is saved, then vavo.dat with the new version. In that order: a start
// killed between the two finds the new settings and the old version, and
// runs the steps again over state they have converted, which changes
// nothing.
void MigrateLoadedState(VavoManager& manager, const BencodedDict& state);

// Runs each step whose version lies above the saved one, oldest first, over
// the manager's folders and the global settings. True when any step ran.
// The steps over a folder's entries wait for its tree to load
// (BaseTransfer::WhenFilesLoaded); they reach disk with the next saves.
bool MigrateFromVersion(VavoManager& manager, std::string_view saved_version);

// The PKCS#12 "selfcert" of versions before 2.9.0 becomes PEM text (the
// certificate, then the unencrypted key); a value that is not such a store
// stays as it is.
void ConvertWebUICertificate();

// The old top-level keys of a folder's saved dictionary move into its key
// dictionary and its settings.
void MigrateFolderState(BencodedDict& folder, TransferSettings& settings);

// A copy of a folder's saved dictionary brought up to date, for the folder
// to restore itself from; the folder's settings take what moved into them.
BencodedDict MigratedFolderState(const BencodedDict& saved, BaseTransfer& folder);

// The "archived_logs" of the agent client's saved state (id to path; the
// last path of an id counts) go to the archive's migration; the list stays.
void MigrateArchivedLogs(const BencodedDict& client_state, TransferEventsArchiveController& archive);

}  // namespace Upgrade

}  // namespace zuza
