#pragma once
// TransferHost: what a folder transfer asks of the program around it, which
// lives in a layer above the transfers (the manager): the global pause and
// stop sources, the current network and the device's user identity.
//
// One host per process, installed by its owner while it exists
// (SetTransferHost; null removes it). Without a host a transfer sees no pause
// or stop source, no network and no identity.
//
// Threads: installed and asked on the core message thread, under the core
// lock.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/bytevector.h"
#include "files/folder_location.h"
#include "platform/vavo_error.h"

namespace zuza {

class BaseTransfer;
class PeerEventSink;
class RecentPeerList;
class TagMap;
class UserIdentity;

class TransferHost {
 public:
  // The stop source of a lost network, which transfers that ignore the
  // global pause do not obey.
  static constexpr int32_t kNetworkStopSource = 2;

  // Any global pause source is present.
  virtual bool HasPauseSource() const = 0;
  // Any global stop source is present.
  virtual bool HasStopSource() const = 0;
  // The source is the only global stop source present.
  virtual bool HasOnlyStopSource(int32_t source) const = 0;
  // The current network interface type; 0 when there is no network.
  virtual int32_t GetNetworkType() const = 0;
  // The device's user identity; null while it has none.
  virtual std::shared_ptr<UserIdentity> GetUserIdentity() const = 0;
  // Keeps a member of a folder's access list in the device's identity
  // database; a host without one keeps nothing.
  virtual void AddIdentityToDB(const std::shared_ptr<UserIdentity>& /*identity*/) {}
  // Whether the manager holds a folder whose key has these id bytes (a key
  // arriving through an invite for a folder the device has already).
  virtual bool HasFolderWithKeyId(std::span<const uint8_t> /*key_id*/) const { return false; }
  // Whether the device's my-devices master folder exists, through which
  // invites approve the owner's new devices.
  virtual bool HasMyDevicesFolder() const { return false; }
  // Queues the usage event "vavoMF"/"create" with "t" = how; a host without
  // usage statistics drops it.
  virtual void ReportMasterFolderCreate(std::string_view /*how*/) {}
  // The device's name, which peers show; empty when the host keeps none.
  virtual std::string GetDeviceName() const { return {}; }
  // The device's agent tags, which the folders' tag conditions watch; null
  // when the host keeps none.
  virtual const TagMap* GetAgentTags() const { return nullptr; }
  // The event history's record of peers; null when the host keeps none.
  virtual PeerEventSink* GetPeerEvents() const { return nullptr; }

  // The rules that judge the locations a transfer finds itself (the
  // locations of adds and moves come judged already); null when the host
  // has none, and every path passes as it is.
  virtual const FolderPathRules* GetFolderPathRules() const { return nullptr; }
  // The identity the host's identity database holds for the user id; null
  // when it has none (or no database).
  virtual std::shared_ptr<UserIdentity> FindIdentity(const ByteVector& /*user_id*/) const { return nullptr; }
  // Queues the usage event "vavoMF"/"changePermission"; a host without
  // usage statistics drops it.
  virtual void ReportPermissionChange() {}
  // Queues the usage event "vavoSS"/"changeMode": selective sync switched
  // on (mode) or off, manual being the request's second flag; a host
  // without usage statistics drops it.
  virtual void ReportSelectiveVavoMode(bool /*mode*/, bool /*manual*/) {}
  // Counts, in the usage statistics, a folder whose setup failed with the
  // code, and a file downloaded into a folder in selective-sync mode; a
  // host without usage statistics drops them.
  virtual void CountFolderSetupFailure(VAVO_ERROR /*code*/) {}
  virtual void CountSelectiveFileDownloaded() {}
  // The configured default folder path as it is; empty when none is
  // configured (or the host keeps none).
  virtual std::string GetDefaultFolderPath() const { return {}; }
  // Whether any folder of the host (transfer jobs aside) has a peer record
  // of this 20-byte device id.
  virtual bool IsPeerOfAnyFolder(std::span<const uint8_t> /*peer_id*/) const { return false; }
  // The usage statistics' record of the devices files were shared with;
  // null when the host keeps none.
  virtual RecentPeerList* GetShareRecipients() const { return nullptr; }
  // Whether the folder, its root at path, may switch to selective sync
  // under the host's nesting rules (a selective folder neither holds nor
  // lies in another folder that nests); SE_NO_ERROR when it may. A host
  // without nesting rules lets every folder switch.
  virtual VAVO_ERROR CheckSelectiveFolderLocation(const BaseTransfer& folder, const std::string& path) const;
  // Whether the folder may move to the location under the same nesting
  // rules, in the selective mode given (the folder itself skipped);
  // SE_NO_ERROR when it may. A host without nesting rules lets every folder
  // move.
  virtual VAVO_ERROR CheckFolderLocation(const BaseTransfer& folder, const FolderLocation& location,
                                         bool selective) const;
  // Whether a registered folder other than the one given stores exactly the
  // canonical path; a host without folders knows none.
  virtual bool IsPathOfOtherFolder(const BaseTransfer& /*folder*/, const std::string& /*canonical_path*/) const {
    return false;
  }

 protected:
  ~TransferHost() = default;
};

void SetTransferHost(TransferHost* host);
// Null while no host is installed.
TransferHost* GetTransferHost();
// The installed host's record of peers; null without a host or a record.
PeerEventSink* GetPeerEventSink();

// Where the path leads under the installed host's folder path rules, judged
// there as a folder's location (FolderLocation::ForMove); the path as it is
// without a host or rules.
FolderLocation LocateUnderHostRules(std::string_view path);

// Whether a folder or a share-files receiver may live at the location: the
// rules' verdict on it (SE_FS_RESTRICTED_AREA when they refused it); an
// existing directory where it leads must be readable and writable (else
// SE_FS_NO_PERMISSIONS); a missing one is made with its parents unless the
// host has a default folder path configured (SE_FS_NO_FOLDER; nothing is
// made), SE_FS_NO_PERMISSIONS when it cannot be made.
VAVO_ERROR CheckFolderPath(const FolderLocation& location);

}  // namespace zuza
