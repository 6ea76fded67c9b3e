#pragma once
// The block of facts the web UI shows for every folder and transfer job:
// identity and key, state, speeds and progress, size counters, errors and
// warnings, and the peers. The folder list and the job list add their own
// keys around it.
//
// Threads: the core message thread, or under the core lock.

namespace zuza {

class BaseTransfer;
class BencodedDict;

// Fills out with the transfer's description. Keys already in out stay.
void BuildFolderDescription(BaseTransfer& transfer, BencodedDict& out);

}  // namespace zuza
