#pragma once
// VavoUIEventCallbackListener: the common base of the receivers of user
// interface events (a web UI session, the script bridge). Core notifications
// become numbered callbacks, each one call of CallCallback with the id agreed
// with the user interface and a JSON text (or an empty one).
//
// Threads: called as core listeners are, on the core message thread or under
// the core lock. The text is a temporary of the caller: an implementation
// that hands it to another thread copies it.

#include <cstdint>
#include <map>
#include <string_view>

#include "core/vavo_core_listener.h"
#include "platform/vavo_error.h"

namespace zuza {

class VavoUIEventCallbackListener : public VavoCoreListener {
 public:
  // The callback ids the user interface knows; their numbers go out in the
  // events.
  enum class CallbackId : int32_t {
    // The host's path lists, through the script bridge's SendPathLists.
    kPathList0 = 0,
    kPathList1 = 1,
    kPathList2 = 2,
    kPauseChanged = 3,
    kLinkClicked = 4,
    kNewAccessRequest = 5,
    kRequestApproved = 6,
    kRequestRejected = 7,
    kRequestExpired = 8,
    kShowError = 12,
    kDebugLogEnabled = 13,
    kDeleteRequest = 15,
    kMasterConnected = 16,
    kMasterDisconnected = 17,
    kMasterNewDevice = 19,
    kMasterFolderUpdated = 20,
    kMasterDevicesUpdated = 21,
    kPeerFolderVavoError = 22,
    kNotificationsChanged = 38,
    kLocalStorageLoaded = 41,
    kShareFolder = 42,
    kIdentityChanged = 43,
    kMasterJoinNoPeers = 44,
    kMasterJoinStalled = 45,
    kStateLoaded = 53,
    kSettingsChanged = 54,
    // The script bridge's answer to an asynchronous call.
    kAsyncApiResponse = 55,
    kDeviceNameChanged = 56,
    kConnectionStateChanged = 59,
    kBindPortChanged = 60,
    kNewVersionAvailable = 61,
  };

  virtual ~VavoUIEventCallbackListener() = default;
  // can_defer: the callback may be kept and delivered later when nobody is
  // attached to receive it now. The result goes back to the notifier.
  virtual bool CallCallback(CallbackId id, std::string_view text, bool can_defer) = 0;

  // The notifications that become callbacks; every other one is ignored.
  void OnVavoPaused() override;
  void OnVavoResumed() override;
  void OnNewAccessRequest(const std::shared_ptr<AccessRequest>& request) override;
  void OnRequestStateChanged(const std::shared_ptr<AccessRequest>& request) override;
  void OnAccessRequestDeleted(const std::shared_ptr<AccessRequest>& request) override;
  void OnRequestApproved(BaseTransfer* transfer) override;
  void OnRequestRejected(BaseTransfer* transfer) override;
  void OnRequestExpired(BaseTransfer* transfer) override;
  void OnDebugLoggingChanged(bool enabled) override;
  // The my-devices folder: connected once the owner's identity came to a
  // joined folder (with the folder's secret; nothing without a folder),
  // left, a join given up, its shared local storage read, its folder list
  // applied with a change to this device's folders. Its being made,
  // joined or ready is no event of the user interface: a joined folder is
  // ready before the identity it waits for arrives.
  void OnMasterFolderIdentityReceived(BaseTransfer* folder) override;
  void OnMasterFolderDisconnected() override;
  void OnMasterFolderJoinNoPeers() override;
  void OnMasterFolderJoinStalled() override;
  void OnMyDevicesLocalStorageLoaded() override;
  void OnMyDevicesFoldersChanged() override;
  // A device joined the owner's devices (its peer id in Base32), and the
  // device list was read again. A device that needs a newer program is no
  // event of the user interface: the list it reads shows it.
  void OnMyDevicesDeviceAdded(const PeerID& peer) override;
  // {"value": the notification as it shows itself}.
  void OnEventNotification(EventNotification& notification) override;
  void OnMyDevicesDevicesLoaded() override;
  // A plain folder whose status became a missing folder, missing
  // permissions, broken service files or a database error: a message, once
  // for each such status it changes to.
  void OnTransferStatusChanged(BaseTransfer* transfer) override;
  void OnFolderLowDiskSpace(BaseTransfer* transfer) override;
  void OnFileTooBig(BaseTransfer* transfer, const VavoFileEntry& file) override;
  void OnFileInvalidModificationTime(const VavoFileEntry& file, BaseTransfer* transfer) override;
  void OnFileNameAdjusted(const VavoFileEntry& file, BaseTransfer* transfer) override;
  // A message for a time difference the core has not reported itself, then
  // the peer's error.
  void OnPeerVavoError(BaseTransfer* transfer, VavoPeer* peer) override;
  void OnIdentityChanged() override;
  void OnConfigLoaded() override;
  void OnSettingsChanged(uint32_t setting_id) override;
  void OnDeviceNameChanged(std::string_view name) override;
  void OnManagedClientStateChanged(int32_t state, std::string_view message) override;
  void OnListenPortChanged(uint16_t port) override;
  // An update check's answer came; the interface reads it ("checknewversion").
  void OnNewVersionAvailable() override;

 protected:
  // The codes that break a folder (missing, no permissions, broken service
  // files, a database error): the statuses that have a message.
  static bool HasStatusMessage(VAVO_ERROR code);
  // The message of a plain folder's status code, as OnTransferStatusChanged
  // sends it for the folder's newest error; for a receiver that comes late,
  // of a code the folder already holds.
  void ShowTransferStatus(BaseTransfer* transfer, VAVO_ERROR code);

 private:
  // The message of a language table row, formatted, as {"value": text}.
  void ShowMessage(int text_id, bool can_defer, const char* first, const char* second = nullptr,
                   int number = 0);
  void SendRequestFolder(CallbackId id, const BaseTransfer* transfer);
  // {"value": {"folder", "fingerprint"}} of the request (the fingerprint
  // empty without an identity); nothing without a request.
  void SendRequestEvent(CallbackId id, const std::shared_ptr<AccessRequest>& request);

  // By folder id: the status whose message was sent, while the folder keeps
  // it.
  std::map<uint64_t, VAVO_ERROR> shown_status_;
};

}  // namespace zuza
