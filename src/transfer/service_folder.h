#pragma once
// ServiceFolder: a synchronised folder the program keeps for its own use
// (the my-devices folder is one). Its configuration is fixed: lazy indexing
// and the ACL modes are locked off, its network reach comes from the
// "service_folders.*" global settings at every start (LAN discovery always
// on, saved known hosts and discovery data never restored), its state
// notifications and error resets run faster, and the global pause does not
// hold it back. The kinds derive from it and record their folder type.
//
// Threads: as VavoFolder.

#include "transfer/vavo_folder.h"

namespace zuza {

class ServiceFolder : public VavoFolder {
 public:
  explicit ServiceFolder(const RunContext& creator) : VavoFolder(creator) {}

  bool IgnoresGlobalPause() const override { return true; }
  // Kept out of the user's lists, counts and totals (IsHidden), and out of
  // what a configuration file's folder list decides.
  bool IsServiceFolder() const override { return true; }
  // Nothing is left to fetch from the connected peers: true without a
  // files controller or a connected peer, else when no file is still to
  // download or missing. Virtual for the tests of folders that wait on it.
  virtual bool IsSyncedWithPeers() const;

  // The engine's handling first, then the kind's hook below.
  void OnFileDownloaded(VavoFileEntry* entry, bool transferred) override;
  void OnRemoteFileRemoved(VavoFileEntry* entry) override;
  void OnRemoteIndexingFinished() override;

 protected:
  // What the kind does with a file a peer's version brought here (fetched
  // or found among local copies), with an entry removed on a peer's
  // behalf, and at the end of processing what peers sent.
  virtual void OnServiceFileDownloaded(const VavoFileEntry& /*entry*/) {}
  virtual void OnServiceFileRemovedByPeer(const VavoFileEntry& /*entry*/) {}
  virtual void OnFinishedProcessingFilesFromRemote() {}

  // The saved discovery data is not read: the network settings are set
  // again instead.
  void LoadDiscovery(const BencodedDict& saved) override;
  void OnSettingsLoaded() override;
  // The network and timing settings of a service folder, as ordinary values
  // of its own (a value fixed above it stays, logged); the delete-to-trash
  // option is not taken.
  void ApplyDeleteToTrash() override;
};

}  // namespace zuza
