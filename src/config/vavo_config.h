#pragma once
// VavoConfig: the record that reading vavo.conf fills. The daemon's optional
// configuration file is one JSON object (comments allowed) naming global
// settings, the web UI listener and its credentials, folders to synchronise,
// folder-configuration servers, a management server and tags. A record is
// created empty, filled by one or more reads (later scalars replace earlier
// ones, lists grow, tags and the storage path keep their first value) and
// then, once every file was accepted, applied by a VavoConfigApplier
// (config_apply/vavo_config_applier.h), the only way a record changes the
// process, the settings or the manager.
//
// Errors: a read answers false and leaves the reason in error; what it had
// stored before the refusal stays in the record, which is then not applied.
//
// Threads: a record belongs to the thread that reads it; once applied to the
// manager, the core message thread reads it under the core lock.
//
// Credentials: the web UI's plain password stays here only until it has been
// hashed into the settings; WipeWebUIPassword then erases it and keeps
// webui_password_given.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/sockaddr.h"
#include "netconfig/server_list.h"

namespace zuza {

class ByteVector;
class TransferSettings;

class VavoConfig final {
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

  // Erases the plain web UI password; password_given stays.
  void WipeWebUIPassword();

  // What the last read named and left behind. file_path is recorded before a
  // read starts; error holds the last failure's message only.
  std::shared_ptr<Vyx> vyx;
  std::string file_path;
  std::string error;
  // Where in the file a syntax error lies, both counted from 1; none for
  // any other failure.
  struct TextPosition {
    size_t line = 1;
    size_t column = 1;
  };
  std::optional<TextPosition> error_position;
  // The "server" command-line option's value when it gave one: not read from
  // a file, it wins over the files' management host at start-up and at every
  // reload, so a reloaded record carries it on from the current one.
  std::optional<std::string> server_option;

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
