#include "config/vavo_config.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <variant>

#include "base/bytevector.h"
#include "config/usage.h"
#include "config/vavo_config_fixture.h"
#include "files/pid_file_path.h"
#include "netconfig/webui_config_switches.h"
#include "platform/linux_vavo_platform_api.h"
#include "settings/advanced_settings.h"
#include "settings/setting_ids.h"
#include "settings/storage_path.h"
#include "settings/transfer_settings.h"
#include "support/address_text.h"
#include "support/file_checks.h"
#include "support/scoped_working_directory.h"

namespace zuza {

namespace {

bool IsUnspecified(const SockAddr& address) {
  SockAddr any;
  any.InitAny(address.family == SockAddr::kFamilyIPv6);
  return address.Equals(any);
}

TEST_F(VavoConfigTest, ANewRecordHoldsTheDefaults) {
  EXPECT_EQ(config_.listening_port, -1);
  EXPECT_EQ(config_.use_upnp, -1);
  EXPECT_EQ(config_.upload_limit, -1);
  EXPECT_EQ(config_.download_limit, -1);
  EXPECT_TRUE(config_.user_interface);
  EXPECT_TRUE(config_.tray);
  EXPECT_TRUE(config_.autostart);
  EXPECT_EQ(config_.agree_to_EULA, "no");
  EXPECT_FALSE(config_.vyx->cert_authority_fingerprint);
  ASSERT_TRUE(config_.file_settings);
  EXPECT_EQ(config_.file_settings->GetRootShared(), config_.root_settings);
  EXPECT_EQ(GetConfiguredStoragePath(), "./.vavo/");
  EXPECT_EQ(VavoConfig::DefaultFilePath(), "./.vavo//vavo.conf");
}

TEST_F(VavoConfigTest, GlobalKeysFillTheRecord) {
  ASSERT_TRUE(Load(R"({
    "device_name": "My Zuza Device",
    "use_gui": false,
    "agree_to_EULA": "yes",
    "check_for_updates": false,
    "display_new_version": true,
    "listening_port": 3838,
    "upload_limit": 100,
    "download_limit": 0,
    "use_upnp": true,
    "directory_root": "/data",
    "directory_root_policy": "belowroot",
    "cmd_pipe_name": "pipe",
    "proxy_type": "socks5",
    "proxy_addr": "192.0.2.9",
    "proxy_port": 1080,
    "proxy_auth": true,
    "proxy_resolve": true,
    "proxy_username": "user",
    "proxy_password": "secret",
    "pid_file": "/run/zuza.pid"
  })"))
      << config_.error;
  EXPECT_EQ(config_.device_name, "My Zuza Device");
  EXPECT_FALSE(config_.user_interface);
  EXPECT_FALSE(config_.tray);
  EXPECT_EQ(config_.agree_to_EULA, "yes");
  EXPECT_EQ(config_.check_for_updates, 0);
  EXPECT_EQ(config_.display_new_version, 1);
  EXPECT_EQ(config_.listening_port, 3838);
  EXPECT_EQ(config_.upload_limit, 100);
  EXPECT_EQ(config_.download_limit, 0);
  EXPECT_EQ(config_.use_upnp, 1);
  EXPECT_EQ(config_.directory_root, "/data");
  EXPECT_EQ(config_.directory_root_policy, 1);
  EXPECT_TRUE(config_.policy_given);
  EXPECT_EQ(config_.cmd_pipe_name, "pipe");
  EXPECT_EQ(config_.proxy_type, "socks5");
  EXPECT_EQ(config_.proxy_addr, "192.0.2.9");
  EXPECT_EQ(config_.proxy_port, 1080);
  EXPECT_TRUE(config_.proxy_auth);
  EXPECT_TRUE(config_.proxy_resolve);
  EXPECT_EQ(config_.proxy_username, "user");
  EXPECT_EQ(config_.proxy_password, "secret");
  EXPECT_EQ(config_.pid_file, "/run/zuza.pid");
  EXPECT_EQ(config_.file_path, dir_.Path("vavo.conf"));
  // The read itself sets nothing for the process.
  EXPECT_EQ(GetPidFilePath(), "");
}

TEST_F(VavoConfigTest, WebUISection) {
  ASSERT_TRUE(Load(R"({"webui": {
    "listen": "127.0.0.1:8888",
    "login": "admin",
    "password": "clear text",
    "allow_empty_password": false,
    "ssl_certificate": "/etc/zuza/cert.pem",
    "ssl_private_key": "/etc/zuza/key.pem",
    "force_https": true,
    "password_hash": "$6$saltsalt$abc",
    "password_hash_unified": "hash",
    "password_hash_salt_unified": "salt",
    "autostart": false,
    "dir_whitelist": ["/data/a", "/data/b"],
    "context": "{\"theme\": 1}",
    "api_key": "key"
  }})"))
      << config_.error;
  EXPECT_TRUE(config_.webui_listen_given);
  EXPECT_EQ(config_.webui_listen, "127.0.0.1:8888");
  EXPECT_TRUE(config_.webui_credentials_given);
  EXPECT_EQ(config_.webui_login, "admin");
  EXPECT_EQ(config_.webui_password, "clear text");
  EXPECT_TRUE(config_.webui_password_given);
  EXPECT_EQ(config_.webui_allow_empty_password, false);
  EXPECT_EQ(config_.ssl_certificate, "/etc/zuza/cert.pem");
  EXPECT_EQ(config_.ssl_private_key, "/etc/zuza/key.pem");
  EXPECT_TRUE(config_.force_https);
  EXPECT_EQ(config_.password_hash, "$6$saltsalt$abc");
  EXPECT_EQ(config_.password_hash_unified, "hash");
  EXPECT_EQ(config_.password_hash_salt_unified, "salt");
  EXPECT_FALSE(config_.autostart);
  EXPECT_EQ(config_.dir_whitelist, (std::vector<std::string>{"/data/a", "/data/b"}));
  EXPECT_EQ(config_.webui_context, "{\"theme\": 1}");
  EXPECT_EQ(config_.api_key, "key");
  // The read itself sets nothing for the process.
  EXPECT_TRUE(GetWebUIAllowEmptyPassword());
  EXPECT_EQ(GetWebUIContext(), "");
}

TEST_F(VavoConfigTest, EachCredentialKeyCountsAsGiven) {
  for (const char* key : {"login", "password", "password_hash_unified", "password_hash_salt_unified"}) {
    VavoConfig config;
    ASSERT_TRUE(
        config.LoadFile(dir_.WriteFile("c.conf", std::string("{\"webui\": {\"") + key + "\": \"x\"}}")))
        << config.error;
    EXPECT_TRUE(config.webui_credentials_given) << key;
  }
  VavoConfig listen_only;
  ASSERT_TRUE(listen_only.LoadFile(dir_.WriteFile("c.conf", R"({"webui": {"listen": "0.0.0.0:8888"}})")));
  EXPECT_FALSE(listen_only.webui_credentials_given);
}

TEST_F(VavoConfigTest, SharedFoldersStartFromTheDefaultsEachTime) {
  ASSERT_TRUE(Load(R"({"shared_folders": [
    {"dir": "/data/one", "secret": "S1", "use_relay_server": false, "use_tracker": false,
     "overwrite_changes": true, "search_lan": false, "use_vavo_trash": false, "selective_vavo": true,
     "known_hosts": ["192.0.2.1:3838", "peer.example.net:3838"]},
    {"secret": "no dir"},
    {"dir": "/data/two", "secret": "S2"}
  ]})"))
      << config_.error;
  ASSERT_EQ(config_.shared_folders.size(), 2u);
  const VavoConfig::SharedFolder& one = config_.shared_folders[0];
  EXPECT_EQ(one.dir, "/data/one");
  EXPECT_EQ(one.secret, "S1");
  EXPECT_FALSE(one.use_relay_server);
  EXPECT_FALSE(one.use_tracker);
  EXPECT_TRUE(one.overwrite_changes);
  EXPECT_FALSE(one.search_lan);
  EXPECT_FALSE(one.use_vavo_trash);
  EXPECT_TRUE(one.selective_vavo);
  EXPECT_EQ(one.known_hosts, (std::vector<std::string>{"192.0.2.1:3838", "peer.example.net:3838"}));

  const VavoConfig::SharedFolder& two = config_.shared_folders[1];
  EXPECT_EQ(two.dir, "/data/two");
  EXPECT_TRUE(two.use_relay_server);
  EXPECT_TRUE(two.use_tracker);
  EXPECT_FALSE(two.overwrite_changes);
  EXPECT_TRUE(two.search_lan);
  EXPECT_TRUE(two.use_vavo_trash);
  EXPECT_FALSE(two.selective_vavo);
  EXPECT_TRUE(two.known_hosts.empty());

  EXPECT_TRUE(log_.Contains("Shared folder in config must have secret and path!"));
}

TEST_F(VavoConfigTest, FolderConfigAddressLists) {
  ASSERT_TRUE(Load(R"({"folder_config": {
    "trackers": [{"addr": "192.0.2.10:4000"}, {"addr6": "[2001:db8::10]:4000"}],
    "relays": [{"addr": "192.0.2.20:3000", "addr6": "[2001:db8::20]:3000"}, {}],
    "mobile_push_proxies": [{"addr6": "192.0.2.30:443"}],
    "addr": "192.0.2.99:1"
  }, "device_name": "after"})"))
      << config_.error;
  ASSERT_EQ(config_.trackers.size(), 2u);
  EXPECT_TRUE(config_.trackers[0].ipv4.Equals(Address("192.0.2.10:4000")));
  EXPECT_TRUE(IsUnspecified(config_.trackers[0].ipv6));
  EXPECT_EQ(config_.trackers[0].ipv6.family, SockAddr::kFamilyIPv6);
  EXPECT_TRUE(IsUnspecified(config_.trackers[1].ipv4));
  EXPECT_TRUE(config_.trackers[1].ipv6.Equals(Address("[2001:db8::10]:4000")));

  // One object is one server with both its addresses; an empty one is none.
  ASSERT_EQ(config_.relays.size(), 1u);
  EXPECT_TRUE(config_.relays[0].ipv4.Equals(Address("192.0.2.20:3000")));
  EXPECT_TRUE(config_.relays[0].ipv6.Equals(Address("[2001:db8::20]:3000")));

  // The half is the address's family, whatever the key.
  ASSERT_EQ(config_.mobile_push_proxies.size(), 1u);
  EXPECT_TRUE(config_.mobile_push_proxies[0].ipv4.Equals(Address("192.0.2.30:443")));

  // The section closed cleanly: the next global key was read.
  EXPECT_EQ(config_.device_name, "after");
}

TEST_F(VavoConfigTest, ManagementRecordAndTags) {
  ASSERT_TRUE(Load(R"({
    "management_server": {"bootstrap_token": "token", "cert_authority_fingerprint": "00a1FF",
                          "disable_cert_check": true},
    "tags": {"SITE": "north", "RACK_7": "a", "SITE": "south"}
  })"))
      << config_.error;
  EXPECT_EQ(config_.vyx->host, "");
  EXPECT_EQ(config_.vyx->bootstrap_token, "token");
  ASSERT_TRUE(config_.vyx->cert_authority_fingerprint);
  EXPECT_EQ(*config_.vyx->cert_authority_fingerprint, ByteVector({0x00, 0xA1, 0xFF}));
  EXPECT_TRUE(config_.vyx->disable_cert_check);
  EXPECT_EQ(config_.vyx->tags, (std::map<std::string, std::string>{{"RACK_7", "a"}, {"SITE", "north"}}));

  // The host is kept as the file writes it; the start-up normalises it.
  ASSERT_TRUE(Load(R"({"management_server": {"host": "mgmt.example.net"}})")) << config_.error;
  EXPECT_EQ(config_.vyx->host, "mgmt.example.net");
  // An empty file is accepted and sets nothing.
  EXPECT_TRUE(Load(""));
  EXPECT_EQ(config_.vyx->host, "mgmt.example.net");
}

TEST_F(VavoConfigTest, SettingsStoreNamesGoToTheFileStore) {
  ASSERT_TRUE(
      Load(R"({"tunnel_protocols": "tcp", "lan_encrypt_data": false, "tunnel_compress_delay_size": 4096,
                       "overwrite_changes": true})"))
      << config_.error;
  TransferSettings& store = *config_.file_settings;
  EXPECT_EQ(store.Get<std::string>(SettingId::kTunnelProtocols), "tcp");
  EXPECT_FALSE(store.Get<bool>(SettingId::kLanEncryptData));
  EXPECT_EQ(store.Get<int32_t>(SettingId::kTunnelCompressDelaySize), 4096);
  EXPECT_TRUE(store.Get<bool>(SettingId::kOverwriteChanges));
  EXPECT_FALSE(config_.root_settings->Get<bool>(SettingId::kOverwriteChanges));
}

TEST_F(VavoConfigTest, AReadOnlySettingIsRefusedAndTheReadGoesOn) {
  ASSERT_TRUE(config_.root_settings->SetByIndex<std::string>(SettingId::kTunnelProtocols, "utp", true));
  ASSERT_TRUE(Load(R"({"tunnel_protocols": "tcp", "device_name": "next"})")) << config_.error;
  EXPECT_EQ(config_.file_settings->Get<std::string>(SettingId::kTunnelProtocols), "utp");
  EXPECT_TRUE(log_.Contains("Settings: \"tunnel_protocols\" is RO, has not been changed"));
  EXPECT_EQ(config_.device_name, "next");
}

TEST_F(VavoConfigTest, SeveralFilesAccumulate) {
  ASSERT_TRUE(Load(R"({"device_name": "first", "listening_port": 1000, "tags": {"SITE": "north"},
                       "webui": {"dir_whitelist": ["/a"]},
                       "shared_folders": [{"dir": "/one", "secret": "S1"}]})",
                   "one.conf"))
      << config_.error;
  ASSERT_TRUE(Load(R"({"device_name": "second", "tags": {"SITE": "south", "RACK": "r"},
                       "webui": {"dir_whitelist": ["/b"]},
                       "shared_folders": [{"dir": "/two", "secret": "S2"}]})",
                   "two.conf"))
      << config_.error;
  EXPECT_EQ(config_.device_name, "second");
  EXPECT_EQ(config_.listening_port, 1000);
  EXPECT_EQ(config_.vyx->tags.at("SITE"), "north");
  EXPECT_EQ(config_.vyx->tags.at("RACK"), "r");
  EXPECT_EQ(config_.dir_whitelist, (std::vector<std::string>{"/a", "/b"}));
  ASSERT_EQ(config_.shared_folders.size(), 2u);
  EXPECT_EQ(config_.file_path, dir_.Path("two.conf"));
}

TEST_F(VavoConfigTest, FilesThatCannotBeRead) {
  std::string missing = dir_.Path("missing.conf");
  EXPECT_FALSE(config_.LoadFile(missing));
  EXPECT_EQ(config_.error, "Error while opening config file " + missing);
  EXPECT_EQ(config_.file_path, missing);

  std::string folder = dir_.MakeDirs("folder.conf");
  EXPECT_FALSE(config_.LoadFile(folder));
  EXPECT_EQ(config_.error, "Error while reading config file " + folder);

  // An empty file sets nothing and is fine.
  EXPECT_TRUE(Load(""));
  EXPECT_EQ(config_.device_name, "");
}

// Special files are refused without waiting for a writer or trusting a size:
// a FIFO would block in open(), and a pipe or a device reports size 0.
TEST_F(VavoConfigTest, OnlyRegularFilesAreRead) {
  std::string fifo = dir_.Path("fifo.conf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    EXPECT_FALSE(config_.LoadFile(path));
    EXPECT_EQ(config_.error, "Config file " + path + " is not a regular file");
  }

  // /proc reports size 0 for what it holds: read to the end, it is no
  // configuration.
  EXPECT_FALSE(config_.LoadFile("/proc/self/stat"));
  EXPECT_EQ(config_.error.rfind("Error while parsing config file: ", 0), 0u) << config_.error;
}

// A syntax error carries where the parser stopped (the place its message
// marks "right here"), counted in lines and bytes from 1; a refused value
// and a later good read carry none.
TEST_F(VavoConfigTest, ASyntaxErrorCarriesItsLineAndColumn) {
  const struct {
    const char* text;
    size_t line;
    size_t column;
  } cases[] = {
      {"{\n  \"device_name\": \"box\"\n  \"listening_port\": 5\n}\n", 3, 5},
      {"{\"device_name\": \"box\",}", 1, 24},
      {"not even json", 1, 2},
      {"// a comment\n{\"device_name\": \"box\"}}", 2, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(Load(c.text));
    ASSERT_TRUE(config_.error_position) << config_.error;
    EXPECT_EQ(config_.error_position->line, c.line);
    EXPECT_EQ(config_.error_position->column, c.column);
  }
  EXPECT_FALSE(Load(R"({"device_name": 5})"));
  EXPECT_FALSE(config_.error_position) << config_.error;
  // A file that stops early ends no syntax: its message says what is missing.
  EXPECT_FALSE(Load("{"));
  EXPECT_FALSE(config_.error_position) << config_.error;
  EXPECT_TRUE(Load(R"({"device_name": "box"})")) << config_.error;
  EXPECT_FALSE(config_.error_position);
}

// A file is read whole up to kMaxFileSize; a larger one, sparse or not, is
// refused before reading.
TEST_F(VavoConfigTest, FileSizeIsCapped) {
  constexpr off_t kMax = static_cast<off_t>(VavoConfig::kMaxFileSize);
  std::string text = "{\"device_name\": \"big\"}";
  text.resize(VavoConfig::kMaxFileSize, ' ');
  EXPECT_TRUE(Load(text)) << config_.error;
  EXPECT_EQ(config_.device_name, "big");

  for (off_t size : {kMax + 1, (off_t{4} << 30) - 1, off_t{4} << 30, (off_t{4} << 30) + 1}) {
    std::string path = dir_.WriteFile("huge.conf", "{}");
    ASSERT_EQ(truncate(path.c_str(), size), 0);
    EXPECT_FALSE(config_.LoadFile(path)) << size;
    EXPECT_EQ(config_.error, "Config file " + path + " is too large (more than 4194304 bytes)") << size;
  }
}

// A refused file changes nothing outside the record: no setting, no pid file
// path, no web UI switch and no storage path, wherever the refusal comes.
TEST_F(VavoConfigTest, ARefusedFileAppliesNothing) {
  std::string storage = dir_.MakeDirs("storage");
  const std::string head = R"({"pid_file": "/run/refused.pid", "share_file_ttl": 30, "vendor": "refused",
      "webui": {"allow_empty_password": false, "context": "refused"}, "storage_path": ")" +
                           storage + R"(",)";
  const char* const tails[] = {
      R"("device_name": 5})",                                             // a bad type late in the file
      R"("no_such_key": 1})",                                             // an unknown key
      R"("shared_folders": [[]]})",                                       // bad nesting
      R"("listening_port": 4294967297})",                                 // a number out of range
      R"("webui": {"password_hash": "$2b$31$abcdefghijklmnopqrstuu"}})",  // a costly hash
      R"("storage_path": "/nonexistent/storage"})",                       // refused after the parse
      R"("device_name": "x")",                                            // no end
  };
  for (const char* tail : tails) {
    VavoConfig config;
    EXPECT_FALSE(config.LoadFile(dir_.WriteFile("refused.conf", head + tail))) << tail;
    EXPECT_EQ(GetPidFilePath(), "") << tail;
    EXPECT_TRUE(GetWebUIAllowEmptyPassword()) << tail;
    EXPECT_EQ(GetWebUIContext(), "") << tail;
    EXPECT_EQ(GetStoragePath(), "") << tail;
    AdvancedSettings::Instance().Apply(AdvancedSettings::Mark::kReadOnly);
    EXPECT_EQ(Value("share_file_ttl"), GetSettingDefaultText(Id("share_file_ttl")).value_or("<none>"))
        << tail;
    EXPECT_FALSE(IsSettingReadOnly("vendor")) << tail;
  }
}


TEST_F(VavoConfigTest, DefaultFileInTheVavoFolderOfTheWorkingDirectory) {
  ScopedWorkingDirectory cwd(dir_.path());
  EXPECT_TRUE(config_.LoadDefaultFile());
  EXPECT_EQ(config_.file_path, "");

  dir_.MakeDirs(".vavo");
  dir_.WriteFile(".vavo/vavo.conf", R"({"device_name": "default", "share_file_ttl": 9})");
  ASSERT_TRUE(Load(R"({"vendor": "left over"})", "earlier.conf")) << config_.error;
  auto earlier_store = config_.file_settings;
  ASSERT_TRUE(config_.LoadDefaultFile()) << config_.error;
  EXPECT_EQ(config_.file_path, "./.vavo//vavo.conf");
  EXPECT_EQ(config_.device_name, "default");
  EXPECT_NE(config_.file_settings, earlier_store);
  EXPECT_EQ(config_.file_settings->GetRootShared(), config_.root_settings);
  // The advanced values were cleared before the read.
  ASSERT_EQ(config_.advanced_settings.size(), 1u);
  EXPECT_EQ(config_.advanced_settings[0].name, "share_file_ttl");
  EXPECT_EQ(std::get<int64_t>(config_.advanced_settings[0].value), 9);

  dir_.WriteFile(".vavo/vavo.conf", R"({"device_name": 1})");
  EXPECT_FALSE(config_.LoadDefaultFile());
  EXPECT_EQ(config_.error, "Error while parsing config file: Invalid key type: 'device_name' must be string");
  EXPECT_EQ(config_.file_path, "");
}

TEST_F(VavoConfigTest, FileBesideTheExecutable) {
  std::string executable = VavoPlatformAPI::GetExePath();
  std::string path = executable.substr(0, executable.rfind('/')) + "/vavo.conf";
  ASSERT_FALSE(EntryExists(path)) << "left over: " << path;
  EXPECT_TRUE(config_.LoadExecutableDirFile());
  EXPECT_EQ(config_.file_path, "");

  struct RemoveAfter {
    std::string path;
    ~RemoveAfter() { std::remove(path.c_str()); }
  } remove_after{path};
  FILE* file = fopen(path.c_str(), "w");
  ASSERT_TRUE(file);
  fputs(R"({"device_name": 7})", file);
  fclose(file);
  EXPECT_FALSE(config_.LoadExecutableDirFile());
  EXPECT_EQ(config_.error, "Error while parsing config file: Invalid key type: 'device_name' must be string");
  EXPECT_EQ(config_.file_path, path);  // kept after a failure
}

}  // namespace

}  // namespace zuza
