#pragma once
// Brings a transfer job's saved dictionary, as older versions wrote it, up to
// the present layout before the job reads it. Both routines change the
// dictionary in place and only in memory; it reaches disk with the next save.

namespace zuza {

class BencodedDict;

namespace Upgrade {

// Kind and state from the old commit flags, the script window keys, the
// state numbers of versions before the window existed, and a command saved
// as plain text. Does not write "job_state_version".
void MigrateTransferJobState(BencodedDict& job);
// Removes a "status_str" that is one of the status texts older versions
// wrote themselves.
void DropOldTransferJobStatus(BencodedDict& job);

}  // namespace Upgrade

}  // namespace zuza
