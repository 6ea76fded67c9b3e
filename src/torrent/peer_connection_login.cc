// A peer connection's logins: the form it sends, reading the peer's header
// and login, and finding the torrent an incoming login names.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_copy.h"
#include "base/bytevector.h"
#include "base/strfmt.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/bencoding.h"
#include "core/core_sequence.h"
#include "file_jobs/torrent_kind.h"
#include "files_controller/vavo_files_controller.h"
#include "identity/folder_acl.h"
#include "identity/folder_key.h"
#include "identity/managed_folder_key.h"
#include "identity/peer_id.h"
#include "identity/peer_version.h"
#include "peers/peer_owner.h"
#include "peers/vavo_peer.h"
#include "torrent/peer_connection.h"
#include "torrent/torrent_file.h"

namespace zuza {

namespace {

void AppendBigEndian32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// Copies the first out.size() queued bytes without taking them.
TorrentFile* AsTorrentFile(BaseTorrentFile* found) {
  if (!found || found->GetKind() != TorrentKind::kTorrentFile) return nullptr;
  return static_cast<TorrentFile*>(found);
}

}  // namespace

bool PeerConnection::UsesEncryptedTree() const {
  if (!peer || !peer->IsEncryptedPeer() || !torrent || !torrent->key) return false;
  return torrent->key->HasEncryptionKey();
}

bool PeerConnection::SendsLoginV2() const {
  if (!torrent || torrent->entry.info_hash.ToBytes().size() != 20) return true;
  return peer && PeerVersion::AtLeast2_5_0(peer->GetVersion());
}

std::string PeerConnection::BuildLogin() const {
  std::string login;
  if (!torrent) return login;
  const PeerID own_id = PeerIdOrLocal(torrent->key ? torrent->key->GetPeerId() : PeerID());
  const LoginRequisites requisites = LoginRequisites::FromEntry(torrent->entry);
  if (!SendsLoginV2()) {
    login.append(kClassicHeader);
    login.append(kClassicReserved);
    login.append(reinterpret_cast<const char*>(requisites.i.data()), requisites.i.size());
    login.append(reinterpret_cast<const char*>(own_id.bytes().data()), PeerID::kSize);
    return login;
  }
  BencodedDict dict;
  const std::string path = UsesEncryptedTree() ? torrent->tree_path.ToSlashString() : torrent->path.ToSlashString();
  dict.SetText("f", path);
  requisites.Write(dict);
  if (!peer || !PeerVersion::AtLeast2_7_0(peer->GetVersion())) {
    dict.SetBytes("p", own_id.ToByteVector());
    dict.SetBytes("s", torrent->share_id);
  }
  const ByteVector body = dict.Encode();
  login.append(kV2Header);
  AppendBigEndian32(login, static_cast<uint32_t>(body.size()));
  login.append(reinterpret_cast<const char*>(body.data()), body.size());
  return login;
}

void PeerConnection::SendLogin() {
  if (!torrent) return;
  if (SendsLoginV2()) {
    const PeerID own_id = PeerIdOrLocal(torrent->key ? torrent->key->GetPeerId() : PeerID());
    const ByteVector own = own_id.ToByteVector();
    const ByteVector info = torrent->entry.info_hash.ToBytes();
    const std::string file = torrent->path.ToSlashString();
    Log("send login - peer:%O share:%O info:%O file:\"%S\"", &own, &torrent->share_id, &info, file.c_str());
  }
  const std::string login = BuildLogin();
  SendRaw(std::span(reinterpret_cast<const uint8_t*>(login.data()), login.size()));
}

PeerConnection::ReadResult PeerConnection::ReadIdent() {
  SpanViewQueue& queue = socket->receive_queue();
  if (queue.bytes() < kHeaderLength) return ReadResult::kWait;
  ByteVector header(kHeaderLength);
  queue.Read(header.data(), kHeaderLength);
  flags |= kHeaderRead;
  const std::string_view text(reinterpret_cast<const char*>(header.data()), header.size());
  if (text == kV2Header) {
    login_v2 = true;
  } else if (text == kClassicHeader) {
    login_v2 = false;
  } else {
    flags &= static_cast<uint8_t>(~kHeaderRead);
    Disconnect(FormatString("Wrong ident %O", &header), true);
    return ReadResult::kFailed;
  }
  return ReadResult::kDone;
}

PeerConnection::ReadResult PeerConnection::ReadLogin(bool incoming) {
  if ((flags & kHeaderRead) == 0) {
    const ReadResult ident = ReadIdent();
    if (ident != ReadResult::kDone) return ident;
  }
  SpanViewQueue& queue = socket->receive_queue();
  if (login_v2) {
    if (login_length == 0) {
      if (queue.bytes() < 4) return ReadResult::kWait;
      uint8_t word[4];
      queue.Peek(word);
      const uint32_t length = ReadBigEndian32(word);
      // Refused before a byte of it is buffered: nothing bounds a body but
      // this check.
      if (length > kMaxLoginLength) {
        Disconnect("Invalid header v2 (incoming)", true);
        return ReadResult::kFailed;
      }
      queue.Drop(4);
      login_length = length;
    }
    if (queue.bytes() < login_length) return ReadResult::kWait;
    std::vector<uint8_t> body(login_length);
    queue.Read(body.data(), body.size());
    std::string path;
    LoginRequisites requisites;
    if (!ParseLoginV2(body, &path, &requisites)) {
      Disconnect("Invalid header v2 (incoming)", true);
      return ReadResult::kFailed;
    }
    Log("got login - info:%O file:\"%s\"", &requisites.i, path.c_str());
    if (incoming) {
      state = kIncomingWaitingTorrent;
      OnTorrentFound(FindTorrentForLogin(path, requisites));
    }
    return ReadResult::kDone;
  }
  constexpr size_t kClassicRest = kClassicLoginLength - kHeaderLength;
  if (queue.bytes() < kClassicRest) return ReadResult::kWait;
  uint8_t rest[kClassicRest];
  queue.Read(rest, kClassicRest);
  Log("Read Login Packet v1");
  if (incoming) {
    state = kIncomingWaitingTorrent;
    OnTorrentFound(FindTorrentForHash(ByteVector(rest + 8, rest + 28)));
  }
  return ReadResult::kDone;
}

bool PeerConnection::ParseLoginV2(std::span<const uint8_t> body, std::string* path, LoginRequisites* requisites) {
  BencEntity value;
  if (!ParseBencodedWhole(body.data(), body.size(), &value)) return false;
  const BencodedDict* dict = value.AsDict();
  if (!dict) return false;
  const BencEntity* f = dict->Find("f");
  const BencEntity* i = dict->Find("i");
  if (!f || !i || !f->IsString() || !i->IsString()) return false;
  *path = dict->GetString("f");
  requisites->Read(*dict);
  return true;
}

std::shared_ptr<VavoFilesController> PeerConnection::LoginFilesController() {
  PeerOwner* owner = peer ? peer->GetOwner() : nullptr;
  if (!owner || !owner->IsFreeOfCriticalErrors()) return nullptr;
  std::shared_ptr<VavoFilesController> files = owner->GetPeerFilesController();
  if (!files) Log("load torrent failed: share has no fc");
  return files;
}

TorrentFile* PeerConnection::FindTorrentForLogin(const std::string& path, const LoginRequisites& requisites) {
  const std::shared_ptr<VavoFilesController> files = LoginFilesController();
  if (!files) return nullptr;
  const std::shared_ptr<FolderKey>& key = files->GetFolderKey();
  const bool encrypted = peer->IsEncryptedPeer() && key && key->HasEncryptionKey();
  return AsTorrentFile(files->GetTorrentForPeerByPath(path, requisites, TorrentKind::kTorrentFile, encrypted, 0));
}

TorrentFile* PeerConnection::FindTorrentForHash(const ByteVector& info_hash) {
  // Only the folder whose peer carried the stream is searched: a hash never
  // reaches the files of another folder.
  const std::shared_ptr<VavoFilesController> files = LoginFilesController();
  if (!files) return nullptr;
  LoginRequisites requisites;
  requisites.i = info_hash;
  return AsTorrentFile(files->GetTorrentForPeerByHash(requisites, TorrentKind::kTorrentFile));
}

void PeerConnection::OnTorrentFound(TorrentFile* found) {
  if (!found) {
    Disconnect("No such torrent", true);
    return;
  }
  if (found->key && found->key->IsManaged()) {
    const auto* managed = dynamic_cast<const ManagedFolderKey*>(found->key.get());
    const std::shared_ptr<FolderACL> acl = managed ? managed->GetACL() : nullptr;
    if (!acl || !peer || !acl->IsAccessGranted(peer->GetUserId())) {
      found->unload_when_idle = true;
      Disconnect("No such torrent", true);
      return;
    }
  }
  found->AddIncomingConnection(shared_from_this());
}

void PeerConnection::OnTorrentLoaded(TorrentFile* loaded) {
  ZUZA_DCHECK_CORE_LOCKED();
  const std::shared_ptr<PeerConnection> self = shared_from_this();
  if (!loaded) {
    Disconnect("No such torrent", true);
    return;
  }
  // The login form follows the peer's version, and the info hash is the
  // torrent's: both need the torrent first.
  torrent = loaded;
  SendLogin();
  torrent = nullptr;
  SetTorrent(loaded);
  Log("Loaded torrent");
  state = kIncomingAccepted;
  while (!IsClosed() && Step()) {
  }
}

}  // namespace zuza
