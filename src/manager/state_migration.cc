#include "manager/state_migration.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "codec/benc_dict.h"
#include "codec/benc_entity.h"
#include "codec/benc_list.h"
#include "core/run_context.h"
#include "entries/vavo_file_entry.h"
#include "entries/vavo_file_entry_tree.h"
#include "entries/vavo_node.h"
#include "events_archive/transfer_events_archive_controller.h"
#include "files/path_vector.h"
#include "files_controller/vavo_files_controller.h"
#include "folder_config/folder_config.h"
#include "identity/acl_entry.h"
#include "identity/folder_acl.h"
#include "identity/peer_id.h"
#include "manager/state_version.h"
#include "manager/vavo_manager.h"
#include "netconfig/service_addresses.h"
#include "settings/setting_ids.h"
#include "settings/setting_ops.h"
#include "settings/settings_file.h"
#include "settings/settings_values.h"
#include "settings/settings_view.h"
#include "settings/transfer_settings.h"
#include "transfer/base_transfer.h"
#include "transfer/transfer_counters.h"
#include "transfer_jobs/share_files_transfer_jobs.h"
#include "transfer_jobs/transfer_job.h"

namespace zuza {
namespace Upgrade {

namespace {

// A global setting of the descriptor tables, left alone while read-only.
bool IsWritable(const char* name) {
  if (!IsSettingReadOnly(name)) return true;
  LogMaskedStrict(kLogCore, "Settings: \"%s\" is RO, has not been changed", name);
  return false;
}

void ResetGlobalSetting(const char* name) {
  if (IsWritable(name)) ResetSettingToDefault(FindSettingId(name));
}

void SetGlobalSettingText(const char* name, const char* text) {
  if (IsWritable(name)) SetSettingFromText(FindSettingId(name), text);
}

// Members of the folders' access lists become known identities.
void AddAccessListIdentities(VavoManager& manager) {
  for (BaseTransfer* folder : manager.GetSyncFolders()) {
    const std::shared_ptr<FolderACL>& acl = folder->GetACL();
    if (!acl) continue;
    for (const auto& [id, entry] : acl->GetStore().entries()) {
      const auto* access = dynamic_cast<const AccessACLEntry*>(entry.get());
      if (access && access->GetIdentity()) manager.AddIdentityToDB(access->GetIdentity(), false);
    }
  }
}

bool HasForeignOwner(const VavoFilesController& files) {
  const PeerID self = GetLocalPeerId();
  const VavoFileEntryTree& tree = files.GetTree();
  for (VavoFileEntryTree::Iterator it = tree.Begin(); it != tree.End(); it.Next()) {
    const VavoFileEntry* file = it.Get()->GetData();
    if (file && file->owner != self) return true;
  }
  return false;
}

// A restored folder's tree loads in the background: the entries are looked
// at once it has.
void MarkEverConnected(VavoManager& manager) {
  for (BaseTransfer* folder : manager.GetSyncFolders()) {
    TransferCounters& counters = folder->GetCounters();
    if (counters.ever_connected) continue;
    const uint64_t activity = counters.down_transferred + counters.up_transferred + counters.files_downloaded +
                              folder->GetPeers().size();
    if (activity != 0) {
      counters.ever_connected = true;
      continue;
    }
    folder->WhenFilesLoaded([&counters](const VavoFilesController& files) {
      counters.ever_connected = counters.ever_connected || HasForeignOwner(files);
    });
  }
}

// Receiving share-files jobs of versions before 2.6.0 kept their entries at
// the folder root: each but the commit goes below the job's destination,
// through the job's own checked placing (an entry whose path would lead
// outside stays unplaced), once the job's tree has loaded. Entries bound to
// a place already stay there. Children go before their parents: a placed
// parent's absolute place would make its children's paths absolute too,
// which the placing refuses, and every entry gets a place of its own, as a
// received one does.
void PlaceShareFilesEntries(VavoManager& manager) {
  for (BaseTransfer* transfer : manager.GetTransferJobs()) {
    auto* job = dynamic_cast<SlaveShareFilesJob*>(transfer);
    if (!job) continue;
    job->WhenFilesLoaded([job](const VavoFilesController& files) {
      const VavoFileEntryTree& tree = files.GetTree();
      std::vector<VavoFileEntry*> parents_first;
      for (VavoFileEntryTree::Iterator it = tree.Begin(); it != tree.End(); it.Next()) {
        VavoFileEntry* entry = it.Get()->GetData();
        if (entry && entry->GetPath() != TransferJob::kCommitEntryName) parents_first.push_back(entry);
      }
      for (auto entry = parents_first.rbegin(); entry != parents_first.rend(); ++entry)
        job->PlaceInDestination(*entry);
    });
  }
}

void RefillDefaultFolderConfig(SettingsView main_settings) {
  const std::shared_ptr<FolderConfig> config = FolderConfig::GetOrCreate(kDefaultConfigHost, main_settings);
  if (config && (config->GetTrackers().empty() || config->relays().empty()))
    config->ApplyBuiltInDefault(kDefaultConfigHost);
}

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct Pkcs12Deleter {
  void operator()(PKCS12* p12) const { PKCS12_free(p12); }
};
struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};

void LogCertificateFailure(const char* step) {
  char text[256] = "";
  ERR_error_string_n(ERR_peek_last_error(), text, sizeof(text));
  LogMasked(kLogFiles, "Upgrade webui err %S (%s)", text, step);
  ERR_clear_error();
}

// "%s:%d," for every known host, port 0 when missing.
std::string KnownHostsText(const BencodedList& hosts) {
  std::string text;
  for (size_t i = 0; i < hosts.Size(); ++i) {
    const BencodedDict* host = hosts.GetDictConst(i);
    if (!host) continue;
    text += host->GetString("host") + ":" + std::to_string(host->GetInt("port", 0)) + ",";
  }
  return text;
}

// A key moves into f["key"] when it holds a non-empty value.
void MoveIntoKey(BencodedDict& folder, const char* name) {
  const BencEntity* value = folder.Find(name);
  if (!value || folder.GetString(name).empty()) return;
  BencodedDict* key = folder.AddDict("key");
  if (!key) return;
  key->SetCopy(name, BencView(*value));
  folder.Remove(name);
}

}  // namespace

void MigrateLoadedState(VavoManager& manager, const BencodedDict& state) {
  if (!state.Find("version")) return;
  const std::string version = state.GetString("version");
  if (version == VavoManager::kStateVersion) return;
  if (!MigrateFromVersion(manager, version)) return;
  SaveSettings();
  if (!manager.SaveState()) LogMasked(kLogCore, "Upgrade: failed to save configuration file");
}

bool MigrateFromVersion(VavoManager& manager, std::string_view saved_version) {
  const StateVersion saved = StateVersion::Parse(saved_version);
  bool ran = false;
  const auto below = [&saved, &ran](StateVersion threshold) {
    const bool runs = saved < threshold;
    ran = ran || runs;
    return runs;
  };
  if (below({2, 2, 0, 0})) AddAccessListIdentities(manager);
  if (below({2, 5, 1, 0})) ResetGlobalSetting("share_link_server");
  if (below({2, 5, 3, 0})) MarkEverConnected(manager);
  if (below({2, 5, 5, 0})) RefillDefaultFolderConfig(manager.GetRunContext()->main_settings());
  // The retired configuration hosts of 2.6.0 and 2.6.1 have no cached
  // configuration in this program to remove.
  if (below({2, 6, 0, 0})) {
    PlaceShareFilesEntries(manager);
    SetGlobalSettingText("net.enable_utp2", "true");
  }
  if (below({2, 9, 0, 0})) ConvertWebUICertificate();
  return ran;
}

void ConvertWebUICertificate() {
  const ByteVector blob = g_main_settings.selfcert.Get();
  if (blob.empty()) return;
  std::unique_ptr<BIO, BioDeleter> in(BIO_new(BIO_s_mem()));
  if (!in) return LogCertificateFailure("bio create");
  if (BIO_write(in.get(), blob.data(), static_cast<int>(blob.size())) != static_cast<int>(blob.size()))
    return LogCertificateFailure("bio write");
  std::unique_ptr<PKCS12, Pkcs12Deleter> store(d2i_PKCS12_bio(in.get(), nullptr));
  if (!store) return LogCertificateFailure("read pkcs12");
  EVP_PKEY* raw_key = nullptr;
  X509* raw_cert = nullptr;
  const int parsed = PKCS12_parse(store.get(), kLegacyWebUICertificatePassPhrase, &raw_key, &raw_cert, nullptr);
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(raw_key);
  std::unique_ptr<X509, CertDeleter> cert(raw_cert);
  if (parsed != 1 || !key || !cert) return LogCertificateFailure("parse pkcs12");
  std::unique_ptr<BIO, BioDeleter> out(BIO_new(BIO_s_mem()));
  if (!out) return LogCertificateFailure("bio create");
  if (PEM_write_bio_X509(out.get(), cert.get()) != 1) return LogCertificateFailure("write X509");
  if (PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return LogCertificateFailure("write pk");
  const char* pem = nullptr;
  const long length = BIO_get_mem_data(out.get(), &pem);
  if (length <= 0 || !pem) return LogCertificateFailure("write pk");
  if (!IsWritable("selfcert")) return;
  g_main_settings.selfcert.Set(ByteVector(pem, static_cast<size_t>(length)));
}

void MigrateFolderState(BencodedDict& folder, TransferSettings& settings) {
  MoveIntoKey(folder, "secret");
  MoveIntoKey(folder, "pub_key");
  if (const BencodedList* hosts = folder.GetListConst("known_hosts"))
    settings.SetByIndex<std::string>(kFolderDefaultsKnownHosts, KnownHostsText(*hosts));
  if (!folder.Find("sett")) {
    settings.SetByIndex<bool>(kOverwriteChanges, folder.GetBool("overwrite", false));
    settings.SetByIndex<bool>(kFolderDefaultsDeleteUnknownFiles, folder.GetBool("delete_unknown_files", false));
    settings.SetByIndex<bool>(kVavoExtendedAttributes, folder.GetBool("streams_enabled", true));
    settings.SetByIndex<bool>(kFixConflictingPaths, folder.GetBool("conflict_name_resolution", true));
    settings.SetByIndex<bool>(kTransferJobSkipLockedFiles, folder.GetBool("skip_locked_files", false));
    settings.SetByIndex<int32_t>(kWindowsFsAclMode, folder.GetInt("windows_fs_acl", 0));
    settings.SetByIndex<int32_t>(kPosixFsAclMode, folder.GetInt("posix_fs_acl", 0));
    settings.SetByIndex<bool>(kFolderDefaultsUseTracker, folder.GetBool("use_tracker", true));
    settings.SetByIndex<bool>(kFolderDefaultsUseRelay, folder.GetBool("use_relay", true));
  }
  if (!folder.Find("ui_name")) {
    const PathVector path(folder.GetString("path"));
    folder.SetText("ui_name", path.tokens.empty() ? std::string() : path.tokens.back());
  }
  if (!folder.GetBool("folder_defaults.use_lan_broadcast", true) || !folder.GetBool("use_lan_broadcast", true))
    settings.SetByIndex<int32_t>(kFolderDefaultsLanDiscoveryMode, 0);
}

BencodedDict MigratedFolderState(const BencodedDict& saved, BaseTransfer& folder) {
  BencodedDict migrated = saved;
  MigrateFolderState(migrated, *folder.GetSettings());
  return migrated;
}

void MigrateArchivedLogs(const BencodedDict& client_state, TransferEventsArchiveController& archive) {
  const BencodedList* logs = client_state.GetListConst("archived_logs");
  if (!logs) return;
  std::map<std::string, std::string> paths;
  for (size_t i = 0; i < logs->Size(); ++i) {
    const BencodedDict* log = logs->GetDictConst(i);
    if (log) paths[log->GetString("id")] = log->GetString("path");
  }
  if (!paths.empty()) archive.StartMigration(std::move(paths));
}

}  // namespace Upgrade
}  // namespace zuza
