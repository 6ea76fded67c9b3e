// Approval by the console, the pinning of its certificate, server address
// changes and the client's part of vavo.dat.
#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/vavo_serializer.h"
#include "core/core_sequence.h"
#include "encryption/encrypt_handler_pipe.h"
#include "encryption/fingerprint_check_tls_encrypt_handler.h"
#include "management_agent/agent_log.h"
#include "management_agent/managed_client.h"
#include "management_agent/mc_event_handler.h"

namespace zuza {

bool ManagedClient::SetServerAddress(const std::string& address) {
  ZUZA_DCHECK_CORE_LOCKED();
  if (address.empty()) return false;
  if (state_ != ManagedClientState::DECLINED && address == context_.server_address) return true;
  context_.Reset(address);
  if (state_ != ManagedClientState::NOT_CONFIGURED) {
    first_approval_pending_ = true;
    StartOver();
    return true;
  }
  if (first_approval_pending_) StartOver();
  return true;
}

void ManagedClient::StartOver() {
  context_.client_token = GenerateClientToken();
  if (socket_) {
    SetState(ManagedClientState::NOT_CONNECTED);
    DropSocket();
  }
  SetState(ManagedClientState::NOT_CONNECTED);
  CheckConnection(true);
}

bool ManagedClient::ProcessStatusMessage(const BencodedDict& message) {
  if (message.GetString("subsystem") != "auth") return true;
  return ProcessAuthStatus(message);
}

bool ManagedClient::ProcessAuthStatus(const BencodedDict& message) {
  const std::string status = message.GetString("status");
  if (status == "approved") {
    if (IsAwaitingApproval()) {
      if (RememberServerFingerprint()) {
        SetState(ManagedClientState::CONNECTED);
        first_approval_pending_ = false;
        LogSelf(kLogAgentInfo, "Auth req approved");
      } else {
        LogSelf(kLogAgentWarning, "Auth failed: can't get server fingerprint");
      }
    }
  } else if (status == "pending") {
    if (IsAwaitingApproval()) LogSelf(kLogAgentInfo, "Auth req pending approval");
    SetState(ManagedClientState::PENDING_APPROVAL, message.GetString("message"));
    if (context_.policy_id != -1) {
      context_.policy_id = -1;
      context_.policy.Clear();
    }
  } else if (status == "declined") {
    if (IsAwaitingApproval()) {
      LogSelf(kLogAgentInfo, "Auth req declined, server err: %s", message.GetString("message").c_str());
    }
    first_approval_pending_ = true;
    context_.server_fingerprint.reset();
    context_.client_token.clear();
    if (socket_) {
      SetState(ManagedClientState::NOT_CONNECTED);
      DropSocket();
    }
    SetState(ManagedClientState::DECLINED);
    context_.policy_id = -1;
    context_.policy.Clear();
  } else if (status == "error") {
    context_.Reset(context_.server_address);
    last_server_error_ = message.GetInt("error", -1);
    return false;
  } else if (!status.empty()) {
    LogSelf(kLogAgentInfo, "Process \"auth\". Unknown status %s", status.c_str());
    return true;
  }
  const std::string token = message.GetString("client_token");
  if (!token.empty()) context_.client_token = token;
  return true;
}

bool ManagedClient::RememberServerFingerprint() {
  if (!socket_) return false;
  for (DataPipe* pipe = socket_->lower(); pipe; pipe = pipe->lower()) {
    auto* encryption = dynamic_cast<EncryptHandlerPipe*>(pipe);
    if (!encryption) continue;
    auto* handler = dynamic_cast<FingerprintCheckTLSEncryptHandler*>(encryption->handler());
    if (!handler) return false;
    std::shared_ptr<ByteVector> fingerprint = handler->GetPeerCertificateFingerprint();
    if (!fingerprint) return false;
    context_.server_fingerprint = std::move(fingerprint);
    return true;
  }
  return false;
}

void ManagedClient::SaveState(VavoSerializer& out) {
  out.AppendString("context").AppendRaw("d");
  context_.Save(out);
  out.AppendRaw("e");
  // The events cache's index goes with the client's state.
  if (events_) events_->Save();
}

}  // namespace zuza
