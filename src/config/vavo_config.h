#pragma once
// VavoConfig: the record that reading vavo.conf fills. The daemon's optional
// configuration file is one JSON object (comments allowed) naming global
// settings, the web UI listener and its credentials, folders to synchronise,
// folder-configuration servers, a management server and tags. A record is
// created empty, filled by one or more reads (later scalars replace earlier
// ones, lists grow, tags and the storage path keep their first value) and
// then, once every file was accepted, applied.
//
// Errors: a read answers false and leaves the reason in error; what it had
// stored before the refusal stays in the record, which is then not applied.
// Only Apply (with ApplyProxy, a part of it) changes process-wide values.
//
// Threads: a record belongs to the thread that reads it. Apply sets values
// other threads read (the pid file path, the web UI values, the storage path,
// the global settings) and runs the advanced-settings registry, so it runs on
// the main thread at start-up or on reload.
//
// Credentials: the web UI's plain password stays here only until Apply has
// hashed it into the settings; WipeWebUIPassword then erases it and keeps
// webui_password_given. Apply logs no password, hash or salt.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/sockaddr.h"
#include "core/vavo_core_listener.h"
#include "folder_config/server_list.h"

namespace zuza {

class ByteVector;
class ConfigTarget;
class TransferSettings;

// Once applied to the manager it listens to the core (as "VavoConfig").
class VavoConfig final : public VavoCoreListener {
 public:
  class ConfigParser;  // config/vavo_config_parser.h

  // The management server and the tags.
  struct Vyx {
    std::string host;
    std::string bootstrap_token;
    // Names compared bytewise; the first value given for a name stays.
    std::map<std::string, std::string> tags;
    // Absent until the file gives one.
    std::shared_ptr<const ByteVector> cert_authority_fingerprint;
    bool disable_cert_check = false;
  };

  struct SharedFolder {
    std::string dir;
    std::string secret;
    bool use_relay_server = true;
    bool use_tracker = true;
    bool overwrite_changes = false;
    bool search_lan = true;
    bool use_vavo_trash = true;
    bool selective_vavo = false;
    std::vector<std::string> known_hosts;  // "host:port" texts
  };

  // One server's IPv4 and IPv6 addresses; a half the file does not give stays
  // the unspecified address of its family.
  using AddressPair = zuza::AddressPair;

  // An advanced setting as the file gives it (string, integer or boolean).
  struct AdvancedValue {
    std::string name;
    std::variant<std::string, int64_t, bool> value;
  };

  // The largest configuration file read; a larger one is refused unread.
  static constexpr size_t kMaxFileSize = size_t{4} << 20;

  // Sets the process-wide default storage directory, ./.vavo/ under the
  // working directory.
  VavoConfig();
  ~VavoConfig();
  VavoConfig(const VavoConfig&) = delete;
  VavoConfig& operator=(const VavoConfig&) = delete;

  // Reads one file into the record; false with the message in error. Only a
  // regular file of at most kMaxFileSize bytes is read; an empty one is
  // accepted and sets nothing.
  bool LoadFile(const std::string& path);
  // Reads vavo.conf in the default storage directory when it exists, into a
  // fresh file settings store and with the advanced values cleared first.
  // True when there is no such file; a failed read also forgets file_path.
  bool LoadDefaultFile();
  // The file LoadDefaultFile reads.
  static std::string DefaultFilePath();
  // Reads vavo.conf beside the running executable when it exists; true when
  // there is no such file or the executable's directory is unknown.
  bool LoadExecutableDirFile();

  // Before the storage folder is resolved: the pid file path, and the
  // storage path when none is set yet.
  void ApplyPaths() const;
  // Sets what the accepted files name for the whole process: the web UI
  // switches and the advanced settings, which replace what the registry had collected and are
  // set at once; then the global settings the record names (rates, listening
  // port, UPnP, update checks, user terms, user interface, web UI listener
  // and credentials, proxy), and saves the settings file. Runs also when no
  // file was read, with the empty record. first_run: the settings file did
  // not exist, so a value the record leaves unset goes back to its default;
  // otherwise such a value stays. A value that its setting's check refuses is
  // logged and the current one stays. The plain web UI password is wiped.
  void Apply(bool first_run);
  // The proxy table from the proxy_* keys (Apply runs it), as one change
  // under the network mutex. Without proxy_auth the proxy credentials are
  // cleared.
  void ApplyProxy(bool first_run) const;

  // use_gui, or the debug feature 0x40 while use_gui is off.
  bool IsUserInterfaceEnabled() const;
  // Off when the record lists shared folders, unless the debug feature 0x80
  // keeps it; else on when the web UI section gave "listen", or when no file
  // was read at all.
  bool IsWebUIEnabled() const;

  // Erases the plain web UI password; password_given stays.
  void WipeWebUIPassword();

  // The record applied to the core manager (vavo_config_apply.cc).
  //
  // The directory root (path macros expanded, created when missing), its
  // policy and the white list, each when the record gives it or on the first
  // run; a refused root logs and stops there. Then a new, empty global
  // settings store under file_settings.
  void ApplyToManager(bool first_run, ConfigTarget& manager) const;
  // The device name (when set_device_name), then, when the record lists
  // shared folders: folders it does not list are removed (hidden ones stay),
  // the listed ones are added (a failure is logged and the next one still
  // added), and each listed folder gets the record's switches and known
  // hosts. A file without shared folders leaves the folders alone. Takes the
  // core lock.
  void ApplyFolders(bool set_device_name, ConfigTarget& manager) const;
  // The manager's saved state has been loaded (core message thread, core
  // lock held): ApplyFolders on the installed target, setting the device
  // name only when a file was read.
  void OnStateLoaded();
  void OnConfigLoaded() override { OnStateLoaded(); }

  // What the last read named and left behind. file_path is recorded before a
  // read starts; error holds the last failure's message only.
  std::shared_ptr<Vyx> vyx;
  std::string file_path;
  std::string error;

  // The settings-store names the file gives, held by file_settings, a child
  // of root_settings (every setting registered; it serves as parent and name
  // index only).
  std::shared_ptr<TransferSettings> root_settings;
  std::shared_ptr<TransferSettings> file_settings;

  // The process-wide values; absent until a file gives them.
  std::optional<std::string> pid_file;
  std::optional<bool> webui_allow_empty_password;
  std::optional<std::string> webui_context;
  // The advanced settings, in file order.
  std::vector<AdvancedValue> advanced_settings;

  // Global keys. -1 marks the integers the file left unset.
  std::string device_name;
  // An existing directory, without its last "/" ("/" stays), unless the
  // process had a storage path before the read.
  std::string storage_path;
  std::string directory_root;
  std::string cmd_pipe_name;
  int32_t directory_root_policy = 0;  // 0 "all", 1 "belowroot"
  bool policy_given = false;
  int32_t listening_port = -1;
  int32_t use_upnp = -1;
  int32_t check_for_updates = -1;
  int32_t display_new_version = -1;
  bool user_interface = true;
  bool autostart = true;
  bool tray = true;
  std::string agree_to_EULA = "no";
  std::string proxy_type;
  std::string proxy_addr;
  int32_t proxy_port = 0;
  bool proxy_auth = false;
  bool proxy_resolve = false;
  std::string proxy_username;
  std::string proxy_password;
  int32_t upload_limit = -1;
  int32_t download_limit = -1;

  // The web UI section.
  bool webui_credentials_given = false;
  bool webui_listen_given = false;
  // The last "password" given was not empty.
  bool webui_password_given = false;
  std::string webui_listen;
  std::string webui_login;
  std::string webui_password;
  std::string ssl_certificate;
  std::string ssl_private_key;
  bool force_https = false;
  std::string password_hash;  // config/password_hash_check.h
  std::string password_hash_unified;
  std::string password_hash_salt_unified;
  std::vector<std::string> dir_whitelist;
  std::string api_key;  // empty when not given

  std::vector<SharedFolder> shared_folders;
  std::vector<AddressPair> trackers;
  std::vector<AddressPair> relays;
  std::vector<AddressPair> mobile_push_proxies;

 private:
  // The whole file; none, with the message in error, when it cannot be read.
  std::optional<std::string> ReadFile(const std::string& path);
  // Keeps an earlier file's storage path; checks a new one.
  bool CheckStoragePath(const std::string& earlier);
};

}  // namespace zuza
