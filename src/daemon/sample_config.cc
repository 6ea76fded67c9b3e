#include "daemon/sample_config.h"

namespace zuza {

namespace {

// Printed as it is: no "%" in it.
constexpr std::string_view kSampleConfig = R"json({
  "device_name": "My Zuza Device",
  // The port peers connect to; 0 picks a random port at each start.
//  "listening_port" : 0,

  // Where the daemon keeps its state, settings and log. Without it, the
  // folder .vavo in the directory the daemon was started from is used.
//  "storage_path" : "/home/user/.vavo",

  // The file that keeps a second daemon from using the same storage folder.
//  "pid_file" : "/home/user/.vavo/vavo.pid",

  // Connections through a proxy: "socks4", "socks5" or "http_connect".
//  "proxy_type" : "socks5",
//  "proxy_addr" : "192.168.1.2",
//  "proxy_port" : 1080,
//  "proxy_auth" : false,
//  "proxy_username" : "user",
//  "proxy_password" : "password",

  "use_upnp" : true,

  // Rates in kB/s; 0 means no limit.
  "download_limit" : 0,
  "upload_limit" : 0,

  // The folder below which folders may be added from the web UI, and whether
  // the rule covers "all" paths or only those "belowroot".
//  "directory_root" : "/home/user/MySharedFolders/",
//  "directory_root_policy" : "all",

  "webui" :
  {
    "listen" : "0.0.0.0:8888",
    // The web UI's user. Give either a password or one of the hashes; until
    // one is set only this machine (127.0.0.1) may use the web UI.
    "login" : "admin",
    "password" : "CHANGE THIS PASSWORD"
//    ,"password_hash" : "<crypt() 3 format password hash>"
//    ,"password_hash_unified" : "<SHA256(password + salt) in hex>"
//    ,"password_hash_salt_unified" : "<salt>"
//    ,"allow_empty_password" : false
    // Serve the web UI over HTTPS only, with this certificate and key.
//    ,"force_https" : true
//    ,"ssl_certificate" : "/path/to/cert.pem"
//    ,"ssl_private_key" : "/path/to/private.key"
    // The folders the web UI may browse.
//    ,"dir_whitelist" : [ "/home/user/MySharedFolders/personal", "/home/user/MySharedFolders/work" ]
  }

  // Folders to keep in sync. Once folders are given here, the web UI is
  // turned off: the configuration file is then the only way to manage them.
/*
  ,
  "shared_folders" :
  [
    {
      "secret" : "MY_SECRET_1", // the folder's key: run "zuza --generate-secret" for a new one
      "dir" : "/home/user/MySharedFolders/folder1", // may be any folder the daemon can write
      "use_relay_server" : true, // reach peers through the relay when a direct connection fails
      "use_tracker" : true, // find peers through the tracker
      "search_lan" : true, // find peers on the local network
      "use_vavo_trash" : true, // keep deleted and replaced files in the archive
      "overwrite_changes" : false, // replace local changes of a read-only folder by the peers' versions
      "selective_vavo" : false, // only receive the files chosen in the web UI
      "known_hosts" : // peers to connect to directly, as address and port
      [
        "192.168.1.2:44444"
      ]
    }
  ]
*/

  // Advanced settings are given by their names, as the web UI lists them:
//  , "folder_rescan_interval" : 600
}
)json";

}  // namespace

std::string_view SampleConfigText() {
  return kSampleConfig;
}

}  // namespace zuza
