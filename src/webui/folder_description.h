#pragma once
// The block of facts the web UI shows for every folder and transfer job:
// identity and key, state, speeds and progress, the bytes received and sent
// in all, size counters, errors and warnings, and the peers with their
// addresses and the kind of their tunnel. The folder list and the job list
// add their own keys around it.
//
// Threads: the core message thread, or under the core lock.

namespace zuza {

class BaseTransfer;
class BencodedDict;
class FolderKey;
class TunnelConnection;
class VavoFilesController;
class VavoPeer;
class VavoSecret;

// The files controller's indexing indicator: jobs waiting or running, or a
// scan of the folder under way.
bool IsIndexing(const VavoFilesController& files);

// The best tunnel the transfer's discovery keeps to the peer; null without
// a discovery, its record of the peer or a tunnel. Valid until the core
// lock is released.
const TunnelConnection* FindPeerTunnel(const BaseTransfer& transfer, const VavoPeer& peer);

// Fills out with the transfer's description. Keys already in out stay.
void BuildFolderDescription(BaseTransfer& transfer, BencodedDict& out);

// The transfer's speeds, progress and times left each way ("up_speed",
// "down_speed", "up_status", "down_status", "up_eta", "down_eta"), which
// the folder records of the API show as the web UI does. Keys already in
// out stay.
void AddTransferProgress(const BaseTransfer& transfer, BencodedDict& out);

// The block of keys that describes a folder secret: "secret", "secrettype",
// "readonlysecret" (read/write secrets only), "canencrypt" and, when it
// can, "encryptedsecret". Keys already in out stay.
void AddSecretDescription(const VavoSecret& secret, BencodedDict& out);
// The same block for the secret of a key that has one; nothing for a
// certificate-managed key, which the owner's certificates describe instead.
void AddKeySecretDescription(const FolderKey& key, BencodedDict& out);

}  // namespace zuza
