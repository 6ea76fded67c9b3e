// The rows of the three settings tables, one setting a line: name, value
// field, type, default, class bits, check.

#include "netconfig/network_interfaces.h"
#include "netconfig/tracker_mode.h"
#include "netconfig/udp_transport_settings.h"
#include "netconfig/webui_settings.h"
#include "settings/setting_descriptors.h"
#include "settings/setting_validators.h"
#include "settings/settings_values.h"

namespace zuza {

MainSettings g_main_settings;
ProxySettings g_proxy_settings;

namespace {

// The values records, by short names for the rows.
constexpr MainSettings& m = g_main_settings;
constexpr WebuiSettings& w = g_webui_settings;
constexpr ProxySettings& p = g_proxy_settings;

// Web links to shared files begin with it.
constexpr char kShareLinkServer[] = "https://link.quorvik.com/";

// clang-format off
constinit const SettingDescriptor kMainTable[] = {
    {"install_time",                      &m.install_time,                      kSettingInt64, 0,                0x00, nullptr},
    {"offer_last_shown",                  &m.offer_last_shown,                  kSettingInt64, 0,                0x00, nullptr},
    {"offers_shown",                      &m.offers_shown,                      kSettingInt32, 0,                0x00, nullptr},
    {"offers_opened",                     &m.offers_opened,                     kSettingInt32, 0,                0x00, nullptr},
    {"offers_last_id",                    &m.offers_last_id,                    kSettingInt32, 0,                0x00, nullptr},
    {"share_link_server",                 &m.share_link_server,                 kSettingText,  kShareLinkServer, 0x00, nullptr},
    {"show_share_file_dialog",            &m.show_share_file_dialog,            kSettingBool,  true,             0x00, nullptr},
    {"share_file_ttl",                    &m.share_file_ttl,                    kSettingInt32, 3,                0x80, ValidateShareFileTtl},
    {"files_default_path",                &m.files_default_path,                kSettingText,  nullptr,          0x40, nullptr},
    {"ui_version",                        &m.ui_version,                        kSettingInt64, 0,                0x00, nullptr},
    {"webui_local_storage",               &m.webui_local_storage,               kSettingText,  nullptr,          0x00, nullptr},
    {"show_copy_key",                     &m.show_copy_key,                     kSettingBool,  false,            0x00, nullptr},
    {"delete_from_remote_notified",       &m.delete_from_remote_notified,       kSettingBool,  false,            0x00, nullptr},
    {"install_path_folder",               &m.install_path_folder,               kSettingText,  nullptr,          0x00, nullptr},
    {"install_path_text",                 &m.install_path_text,                 kSettingText,  nullptr,          0x00, nullptr},
    {"install_path_image",                &m.install_path_image,                kSettingText,  nullptr,          0x00, nullptr},
    {"mainWndLocation",                   &m.main_wnd_location,                 kSettingBlob,  nullptr,          0x00, nullptr},
    {"folders_storage_path",              &m.folders_storage_path,              kSettingText,  "",               0x40, nullptr},
    {"downloads_folder_path",             &m.downloads_folder_path,             kSettingText,  "",               0x40, nullptr},
    {"user_profile_folder_path",          &m.user_profile_folder_path,          kSettingText,  "",               0x40, nullptr},
    {"home_folder_path",                  &m.home_folder_path,                  kSettingText,  "",               0x40, nullptr},
    {"md_update_interval",                &m.md_update_interval,                kSettingInt32, 300,              0x40, nullptr},
    {"md_last_seen_update_interval",      &m.md_last_seen_update_interval,      kSettingInt32, 86400,            0x00, nullptr},
    {"md_auto_add_folders",               &m.md_auto_add_folders,               kSettingBool,  true,             0x00, nullptr},
    {"send_statistics",                   &m.send_statistics,                   kSettingBool,  true,             0x80, nullptr},
    {"is_aod",                            &m.is_aod,                            kSettingBool,  true,             0x00, nullptr},
    {"history_time_limit",                &m.history_time_limit,                kSettingInt64, 30,               0x00, nullptr},
    {"history_log_size",                  &m.history_log_size,                  kSettingInt64, 100,              0x00, nullptr},
    {"enable_history_reporter",           &m.enable_history_reporter,           kSettingBool,  true,             0x00, nullptr},
    {"skipped_version",                   &m.skipped_version,                   kSettingInt32, 0,                0x00, nullptr},
    {"disable_remove_from_all_devices",   &m.disable_remove_from_all_devices,   kSettingBool,  false,            0x80, nullptr},
    {"md_device_expiration_time",         &m.md_device_expiration_time,         kSettingInt32, 2592000,          0x40, nullptr},
    {"vendor",                            &m.vendor,                            kSettingText,  "",               0x40, nullptr},
    {"confirm_exit",                      &m.confirm_exit,                      kSettingBool,  true,             0x00, nullptr},
    {"close_to_tray",                     &m.close_to_tray,                     kSettingBool,  true,             0x00, nullptr},
    {"minimize_to_tray",                  &m.minimize_to_tray,                  kSettingBool,  true,             0x00, nullptr},
    {"start_minimized",                   &m.start_minimized,                   kSettingBool,  true,             0x00, nullptr},
    {"tray_activate",                     &m.tray_activate,                     kSettingBool,  true,             0x00, nullptr},
    {"tray.show",                         &m.tray_show,                         kSettingBool,  true,             0x00, nullptr},
    {"tray.single_click",                 &m.tray_single_click,                 kSettingBool,  false,            0x00, nullptr},
    {"activate_on_file",                  &m.activate_on_file,                  kSettingBool,  true,             0x00, nullptr},
    {"silent_auto_updates",               &m.silent_auto_updates,               kSettingBool,  false,            0x00, nullptr},
    {"check_assoc_on_start",              &m.check_assoc_on_start,              kSettingBool,  true,             0x00, nullptr},
    {"gui.report_problems",               &m.gui_report_problems,               kSettingBool,  true,             0x00, nullptr},
    {"check_update",                      &m.check_update,                      kSettingBool,  true,             0x70, nullptr},
    {"display_new_version",               &m.display_new_version,               kSettingBool,  true,             0x30, nullptr},
    {"check_update_beta",                 &m.check_update_beta,                 kSettingBool,  false,            0x30, nullptr},
    {"anoninfo",                          &m.anoninfo,                          kSettingBool,  true,             0x30, nullptr},
    {"tu",                                &m.tu,                                kSettingInt64, 0,                0x10, nullptr},
    {"td",                                &m.td,                                kSettingInt64, 0,                0x10, nullptr},
    {"fd",                                &m.fd,                                kSettingInt32, 0,                0x10, nullptr},
    {"rt",                                &m.rt,                                kSettingInt64, 0,                0x00, nullptr},
    {"st",                                &m.st,                                kSettingInt32, 0,                0x00, nullptr},
    {"v",                                 &m.v,                                 kSettingInt32, 0,                0x10, nullptr},
    {"lit",                               &m.lit,                               kSettingInt64, 0,                0x00, nullptr},
    {"lit_remote",                        &m.lit_remote,                        kSettingInt64, 0,                0x00, nullptr},
    {"fgt",                               &m.fgt,                               kSettingInt64, 0,                0x00, nullptr},
    {"born_on",                           &m.born_on,                           kSettingInt64, 0,                0x00, nullptr},
    {"born_on_remote",                    &m.born_on_remote,                    kSettingInt64, 0,                0x00, nullptr},
    {"language",                          &m.language,                          kSettingInt32, -1,               0x30, nullptr},
    {"notify_complete",                   &m.notify_complete,                   kSettingBool,  true,             0x00, nullptr},
    {"gui.update_rate",                   &m.gui_update_rate,                   kSettingInt32, 1000,             0x30, ValidateUpdateRate},
    {"exe_path",                          &m.exe_path,                          kSettingText,  nullptr,          0x00, nullptr},
    {"runs_since_born",                   &m.runs_since_born,                   kSettingInt32, 0,                0x00, nullptr},
    {"runtime_since_born",                &m.runtime_since_born,                kSettingInt32, 0,                0x00, nullptr},
    {"initial_install_version",           &m.initial_install_version,           kSettingInt32, 0,                0x40, nullptr},
    {"is_email_set",                      &m.is_email_set,                      kSettingBool,  false,            0x00, nullptr},
    {"is_firstrun_window_shown",          &m.is_firstrun_window_shown,          kSettingBool,  false,            0x00, nullptr},
    {"is_webui_language_set",             &m.is_webui_language_set,             kSettingBool,  false,            0x00, nullptr},
    {"is_webui_credentials_set",          &m.is_webui_credentials_set,          kSettingBool,  false,            0x00, nullptr},
    {"agreed_userterms_version",          &m.agreed_userterms_version,          kSettingInt32, 0,                0x00, nullptr},
    {"campaign_code",                     &m.campaign_code,                     kSettingInt32, 0,                0x00, nullptr},
    {"computer_id",                       &m.computer_id,                       kSettingCText, nullptr,          0x00, nullptr},
    {"peer_id",                           &m.peer_id,                           kSettingBytes, nullptr,          0x00, nullptr},
    {"tracker_mode",                      &m.tracker_mode,                      kSettingText,  "lb",             0x40, ValidateTrackerMode},
    {"service_folders.use_relay",         &m.service_folders_use_relay,         kSettingBool,  true,             0x40, nullptr},
    {"service_folders.use_tracker",       &m.service_folders_use_tracker,       kSettingBool,  true,             0x40, nullptr},
    {"service_folders.use_lan_broadcast", &m.service_folders_use_lan_broadcast, kSettingBool,  true,             0x40, nullptr},
    {"service_folders.known_hosts",       &m.service_folders_known_hosts,       kSettingText,  "",               0x40, nullptr},
    {"peer_expiration_days",              &m.peer_expiration_days,              kSettingInt32, 7,                0x80, ValidateNonNegative},
    {"logger_mask",                       &m.logger_mask,                       kSettingInt32, -1,               0x30, ValidateByteValue},
    {"log_size",                          &m.log_size,                          kSettingInt64, 100,              0x80, nullptr},
    {"free_space_warning_threshold",      &m.free_space_warning_threshold,      kSettingInt32, 1024,             0x80, nullptr},
    {"log_ttl",                           &m.log_ttl,                           kSettingInt32, 7,                0x80, nullptr},
    {"profiler_enabled",                  &m.profiler_enabled,                  kSettingBool,  false,            0x80, nullptr},
    {"vavo_state_with_peer_interval",     &m.vavo_state_with_peer_interval,     kSettingInt32, 10,               0x40, nullptr},
    {"request_availability_interval",     &m.request_availability_interval,     kSettingInt32, 60,               0x40, nullptr},
    {"config_refresh_interval",           &m.config_refresh_interval,           kSettingInt32, 3600,             0x80, nullptr},
    {"agent_resources_update_interval",   &m.agent_resources_update_interval,   kSettingInt32, 60,               0x40, nullptr},
    {"agent_status_update_interval",      &m.agent_status_update_interval,      kSettingInt32, 5,                0x40, nullptr},
    {"config_save_interval",              &m.config_save_interval,              kSettingInt32, 600,              0x80, nullptr},
    {"settings_saved_systime",            &m.settings_saved_systime,            kSettingInt32, 0,                0x10, nullptr},
    {"disk_low_priority",                 &m.disk_low_priority,                 kSettingBool,  false,            0x80, nullptr},
    {"diskio_cache_limit",                &m.diskio_cache_limit,                kSettingInt64, 500,              0x40, nullptr},
    {"hashing_memory_limit",              &m.hashing_memory_limit,              kSettingInt32, 128,              0x40, nullptr},
    {"worker_threads_count",              &m.worker_threads_count,              kSettingInt32, 0,                0x80, nullptr},
    {"show_service_disk_thread",          &m.show_service_disk_thread,          kSettingBool,  false,            0x80, nullptr},
    {"enable_warning_no_source",          &m.enable_warning_no_source,          kSettingBool,  true,             0x80, nullptr},
    {"upnp",                              &m.upnp,                              kSettingBool,  true,             0x30, nullptr},
    {"upnp_cached_host",                  &m.upnp_cached_host,                  kSettingCText, "",               0x40, nullptr},
    {"upnp.external_tcp_port",            &m.upnp_external_tcp_port,            kSettingInt32, 0,                0x10, nullptr},
    {"upnp.external_udp_port",            &m.upnp_external_udp_port,            kSettingInt32, 0,                0x10, nullptr},
    {"upnp.external_ip",                  &m.upnp_external_ip,                  kSettingCText, nullptr,          0x10, nullptr},
    {"net.enable_api",                    &m.net_enable_api,                    kSettingBool,  false,            0x40, nullptr},
    {"net.bind_ip",                       &m.net_bind_ip,                       kSettingText,  nullptr,          0x30, nullptr},
    {"net.outgoing_ip",                   &m.net_outgoing_ip,                   kSettingText,  nullptr,          0x30, nullptr},
    {"net.outgoing_port",                 &m.net_outgoing_port,                 kSettingInt32, 0,                0x30, ValidatePortSetting},
    {"net.outgoing_max_port",             &m.net_outgoing_max_port,             kSettingInt32, 0,                0x30, ValidatePortSetting},
    {"net.upnp_tcp_only",                 &m.net_upnp_tcp_only,                 kSettingBool,  false,            0x30, nullptr},
    {"net.disable_ipv4",                  &m.net_disable_ipv4,                  kSettingBool,  false,            0x70, nullptr},
    {"net.disable_ipv6",                  &m.net_disable_ipv6,                  kSettingBool,  false,            0x70, nullptr},
    {"net.disable_incoming_ipv6",         &m.net_disable_incoming_ipv6,         kSettingBool,  false,            0x70, nullptr},
    {"net.friendly_name",                 &m.net_friendly_name,                 kSettingText,  nullptr,          0x30, nullptr},
    {"net.allow_lan_connections",         &m.net_allow_lan_connections,         kSettingBool,  true,             0x40, nullptr},
    {"net.enable_utp2",                   &m.net_enable_utp2,                   kSettingBool,  true,             0x80, nullptr},
    {"net.utp2_limit",                    &m.net_utp2_limit,                    kSettingInt64, 0,                0x40, nullptr},
    {"net.utp2_congestion",               &m.net_utp2_congestion,               kSettingText,  "wan",            0x40, ValidateCongestionName},
    {"net.utp2_max_rate",                 &m.net_utp2_max_rate,                 kSettingInt64, 125829120,        0x40, ValidateInt32Range},
    {"net.utp2_initial_rate",             &m.net_utp2_initial_rate,             kSettingInt64, 10000000,         0x40, ValidateInt32Range},
    {"net.utp2_rtt_correction",           &m.net_utp2_rtt_correction,           kSettingInt64, 10000,            0x40, ValidateInt32Range},
    {"net.utp2_min_rate",                 &m.net_utp2_min_rate,                 kSettingInt64, 262144,           0x40, ValidateInt32Range},
    {"net.utp2_max_loss",                 &m.net_utp2_max_loss,                 kSettingInt64, 50,               0x40, ValidateInt32Range},
    {"max_dl_rate",                       &m.max_dl_rate,                       kSettingInt32, 0,                0x30, ValidateNonNegative},
    {"max_ul_rate",                       &m.max_ul_rate,                       kSettingInt32, 0,                0x30, ValidateNonNegative},
    {"rate_limit_local_peers",            &m.rate_limit_local_peers,            kSettingBool,  false,            0xB0, nullptr},
    {"only_proxied_conns",                &m.only_proxied_conns,                kSettingBool,  false,            0x30, nullptr},
    {"no_local_dns",                      &m.no_local_dns,                      kSettingBool,  false,            0x30, nullptr},
    {"bind_interface",                    &m.bind_interface,                    kSettingText,  nullptr,          0x80, ValidateBindInterface},
    {"use_only_bind_interface",           &m.use_only_bind_interface,           kSettingBool,  false,            0x80, nullptr},
    {"bind_port",                         &m.bind_port,                         kSettingInt32, 0,                0x30, ValidatePortSetting},
    {"actual_bind_port",                  &m.actual_bind_port,                  kSettingInt32, 0,                0x00, ValidatePortSetting},
    {"rand_port_on_start",                &m.rand_port_on_start,                kSettingBool,  false,            0x30, nullptr},
    {"external_port",                     &m.external_port,                     kSettingInt32, 0,                0x80, ValidatePortSetting},
    {"allow_untrusted_https",             &m.allow_untrusted_https,             kSettingBool,  false,            0x40, nullptr},
    {"selfcert",                          &m.selfcert,                          kSettingBytes, nullptr,          0x00, nullptr},
    {"max_packet_size",                   &m.max_packet_size,                   kSettingInt32, 32,               0x80, nullptr},
    {"pex",                               &m.pex,                               kSettingBool,  true,             0x40, nullptr},
    {"max_chunk_size",                    &m.max_chunk_size,                    kSettingInt32, 262144,           0x40, nullptr},
    {"choke_peers",                       &m.choke_peers,                       kSettingBool,  false,            0x40, nullptr},
    {"peer_max_queue",                    &m.peer_max_queue,                    kSettingInt32, 268435456,        0x40, nullptr},
    {"peer_min_queue",                    &m.peer_min_queue,                    kSettingInt32, 1048576,          0x40, nullptr},
    {"peer_max_active_downloads",         &m.peer_max_active_downloads,         kSettingInt64, 500,              0x40, nullptr},
    {"partial_piece_ttl",                 &m.partial_piece_ttl,                 kSettingInt32, 86400,            0x40, nullptr},
    {"max_torrent_metadata_size",         &m.max_torrent_metadata_size,         kSettingInt32, 128,              0x80, nullptr},
    {"transfer_peers_limit",              &m.transfer_peers_limit,              kSettingInt32, 50,               0x40, ValidateNonNegative},
    {"max_active_downloads",              &m.max_active_downloads,              kSettingInt32, 1000,             0x40, ValidatePositive},
    {"max_active_uploads",                &m.max_active_uploads,                kSettingInt32, 2000,             0x40, ValidatePositive},
    {"max_file_size_for_versioning",      &m.max_file_size_for_versioning,      kSettingInt32, 1000,             0x80, nullptr},
    {"folder_rescan_interval",            &m.folder_rescan_interval,            kSettingInt32, 600,              0x80, nullptr},
    {"vavo_max_time_diff",                &m.vavo_max_time_diff,                kSettingInt32, 600,              0x80, nullptr},
    {"ignore_mtime_assign_errors",        &m.ignore_mtime_assign_errors,        kSettingBool,  false,            0x80, nullptr},
    {"enable_placeholders",               &m.enable_placeholders,               kSettingBool,  false,            0x40, nullptr},
    {"advanced_preallocate",              &m.advanced_preallocate,              kSettingBool,  false,            0x40, nullptr},
    {"unbuffered_io",                     &m.unbuffered_io,                     kSettingBool,  false,            0x40, nullptr},
    {"managed_selective_vavo",            &m.managed_selective_vavo,            kSettingBool,  false,            0x40, nullptr},
    {"direct_torrent_max_file_size",      &m.direct_torrent_max_file_size,      kSettingInt64, 10485760,         0x40, nullptr},
    {"max_running_scripts",               &m.max_running_scripts,               kSettingInt32, 32,               0x40, nullptr},
    {"new_vavo_banner_was_shown",         &m.new_vavo_banner_was_shown,         kSettingBool,  false,            0x00, nullptr},
    {"use_synctrash_folder",              &m.use_synctrash_folder,              kSettingBool,  true,             0x00, nullptr},
    {"vavo_trash_ttl",                    &m.vavo_trash_ttl,                    kSettingInt32, 30,               0x80, nullptr},
    {"agent_stats_update_interval",       &m.agent_stats_update_interval,       kSettingInt32, 5,                0x40, nullptr},
    {"collect_stats",                     &m.collect_stats,                     kSettingBool,  true,             0x40, nullptr},
    {"vostrel_cpu_max_cache_size",        &m.vostrel_cpu_max_cache_size,        kSettingInt64, 52428800,         0x40, nullptr},
    {"theme",                             &m.theme,                             kSettingInt32, -1,               0x30, nullptr},
};

constinit const SettingDescriptor kWebuiTable[] = {
    {"webui.enable",         &w.enable,         kSettingFlag,  1,       0x00, ValidateZeroOrOne},
    {"webui.token_auth",     &w.token_auth,     kSettingBool,  true,    0x30, nullptr},
    {"webui.username",       &w.username,       kSettingCText, "admin", 0x30, ValidateUsername},
    {"webui.password",       &w.password,       kSettingCText, "",      0x20, nullptr},
    {"webui.hashword",       &w.hashword,       kSettingBytes, nullptr, 0x00, nullptr},
    {"webui.salt",           &w.salt,           kSettingCText, "",      0x00, nullptr},
    {"webui.restrict",       &w.restrict,       kSettingCText, "",      0x30, ValidateIpRestriction},
    {"webui.port",           &w.port,           kSettingInt32, 8888,    0x30, ValidatePortSetting},
    {"webui.only_localhost", &w.only_localhost, kSettingFlag,  1,       0x00, ValidateZeroOrOne},
    {"webui.update_message", &w.update_message, kSettingCText, nullptr, 0x10, nullptr},
};

constinit const SettingDescriptor kProxyTable[] = {
    {"proxy.proxy",    &p.proxy,    kSettingCText, nullptr, 0x30, nullptr},
    {"proxy.type",     &p.type,     kSettingInt32, 0,       0x30, ValidateProxyType},
    {"proxy.port",     &p.port,     kSettingInt32, 8080,    0x30, ValidatePortSetting},
    {"proxy.auth",     &p.auth,     kSettingBool,  false,   0x30, nullptr},
    {"proxy.p2p",      &p.p2p,      kSettingBool,  false,   0x30, nullptr},
    {"proxy.resolve",  &p.resolve,  kSettingBool,  false,   0x30, nullptr},
    {"proxy.username", &p.username, kSettingCText, nullptr, 0x30, nullptr},
    {"proxy.password", &p.password, kSettingCText, nullptr, 0x30, nullptr},
};
// clang-format on

constinit const SettingTable kTables[] = {
    {kMainTable, false},
    {kWebuiTable, true},
    {kProxyTable, true},
};

}  // namespace

std::span<const SettingTable> GetSettingTables() {
  return kTables;
}

}  // namespace zuza
