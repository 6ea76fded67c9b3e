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
class VavoFilesController;
class VavoSecret;

// The files controller's indexing indicator: jobs waiting or running, or a
// scan of the folder under way.
bool IsIndexing(const VavoFilesController& files);

// Fills out with the transfer's description. Keys already in out stay.
void BuildFolderDescription(BaseTransfer& transfer, BencodedDict& out);

// The block of keys that describes a folder secret: "secret", "secrettype",
// "readonlysecret" (read/write secrets only), "canencrypt" and, when it
// can, "encryptedsecret". Keys already in out stay.
void AddSecretDescription(const VavoSecret& secret, BencodedDict& out);

}  // namespace zuza
