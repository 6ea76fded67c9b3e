#pragma once
// The values records of the main and proxy settings tables: the current value
// of every global setting, read directly by the parts that use them (see
// base/setting_values.h for what any thread may do with a value). They hold
// zeros and empty texts until the settings are loaded; the settings store
// (settings/setting_ops.h) changes them. Proxy values change, and their
// texts are copied, under the network mutex. The web UI's record is
// WebuiSettings (netconfig/webui_settings.h).
//
// Members are named after their settings, "." written as "_".

#include "base/setting_values.h"

namespace zuza {

struct MainSettings {
  SettingInt64 install_time;
  SettingInt64 offer_last_shown;
  SettingInt32 offers_shown;
  SettingInt32 offers_opened;
  SettingInt32 offers_last_id;
  SettingText share_link_server;
  SettingByte show_share_file_dialog;
  SettingInt32 share_file_ttl;
  SettingText files_default_path;
  SettingInt64 ui_version;
  SettingText webui_local_storage;
  SettingByte show_copy_key;
  SettingByte delete_from_remote_notified;
  SettingText install_path_folder;
  SettingText install_path_text;
  SettingText install_path_image;
  SettingBlob16 main_wnd_location;
  SettingText folders_storage_path;
  SettingText downloads_folder_path;
  SettingText user_profile_folder_path;
  SettingText home_folder_path;
  SettingInt32 md_update_interval;
  SettingInt32 md_last_seen_update_interval;
  SettingByte md_auto_add_folders;
  SettingByte send_statistics;
  SettingByte is_aod;
  SettingInt64 history_time_limit;
  SettingInt64 history_log_size;
  SettingByte enable_history_reporter;
  SettingInt32 skipped_version;
  SettingByte disable_remove_from_all_devices;
  SettingInt32 md_device_expiration_time;
  SettingText vendor;
  SettingByte confirm_exit;
  SettingByte close_to_tray;
  SettingByte minimize_to_tray;
  SettingByte start_minimized;
  SettingByte tray_activate;
  SettingByte tray_show;
  SettingByte tray_single_click;
  SettingByte activate_on_file;
  SettingByte silent_auto_updates;
  SettingByte check_assoc_on_start;
  SettingByte gui_report_problems;
  SettingByte check_update;
  SettingByte display_new_version;
  SettingByte check_update_beta;
  SettingByte anoninfo;
  SettingInt64 tu;
  SettingInt64 td;
  SettingInt32 fd;
  SettingInt64 rt;
  SettingInt32 st;
  SettingInt32 v;
  SettingInt64 lit;
  SettingInt64 lit_remote;
  SettingInt64 fgt;
  SettingInt64 born_on;
  SettingInt64 born_on_remote;
  SettingInt32 language;
  SettingByte notify_complete;
  SettingInt32 gui_update_rate;
  SettingText exe_path;
  SettingInt32 runs_since_born;
  SettingInt32 runtime_since_born;
  SettingInt32 initial_install_version;
  SettingByte is_email_set;
  SettingByte is_firstrun_window_shown;
  SettingByte is_webui_language_set;
  SettingByte is_webui_credentials_set;
  SettingInt32 agreed_userterms_version;
  SettingInt32 campaign_code;
  SettingText computer_id;
  SettingBytes peer_id;
  SettingText tracker_mode;
  SettingByte service_folders_use_relay;
  SettingByte service_folders_use_tracker;
  SettingByte service_folders_use_lan_broadcast;
  SettingText service_folders_known_hosts;
  SettingInt32 peer_expiration_days;
  SettingInt32 logger_mask;
  SettingInt64 log_size;
  SettingInt32 free_space_warning_threshold;
  SettingInt32 log_ttl;
  SettingByte profiler_enabled;
  SettingInt32 vavo_state_with_peer_interval;
  SettingInt32 request_availability_interval;
  SettingInt32 config_refresh_interval;
  SettingInt32 agent_resources_update_interval;
  SettingInt32 agent_status_update_interval;
  SettingInt32 config_save_interval;
  SettingInt32 settings_saved_systime;
  SettingByte disk_low_priority;
  SettingInt64 diskio_cache_limit;
  SettingInt32 hashing_memory_limit;
  SettingInt32 worker_threads_count;
  SettingByte show_service_disk_thread;
  SettingByte enable_warning_no_source;
  SettingByte upnp;
  SettingText upnp_cached_host;
  SettingInt32 upnp_external_tcp_port;
  SettingInt32 upnp_external_udp_port;
  SettingText upnp_external_ip;
  SettingByte net_enable_api;
  SettingText net_bind_ip;
  SettingText net_outgoing_ip;
  SettingInt32 net_outgoing_port;
  SettingInt32 net_outgoing_max_port;
  SettingByte net_upnp_tcp_only;
  SettingByte net_disable_ipv4;
  SettingByte net_disable_ipv6;
  SettingByte net_disable_incoming_ipv6;
  SettingText net_friendly_name;
  SettingByte net_allow_lan_connections;
  SettingByte net_enable_utp2;
  SettingInt64 net_utp2_limit;
  SettingText net_utp2_congestion;
  SettingInt64 net_utp2_max_rate;
  SettingInt64 net_utp2_initial_rate;
  SettingInt64 net_utp2_rtt_correction;
  SettingInt64 net_utp2_min_rate;
  SettingInt64 net_utp2_max_loss;
  SettingInt32 max_dl_rate;
  SettingInt32 max_ul_rate;
  SettingByte rate_limit_local_peers;
  SettingByte only_proxied_conns;
  SettingByte no_local_dns;
  SettingText bind_interface;
  SettingByte use_only_bind_interface;
  SettingInt32 bind_port;
  SettingInt32 actual_bind_port;
  SettingByte rand_port_on_start;
  SettingInt32 external_port;
  SettingByte allow_untrusted_https;
  SettingBytes selfcert;
  SettingInt32 max_packet_size;
  SettingByte pex;
  SettingInt32 max_chunk_size;
  SettingByte choke_peers;
  SettingInt32 peer_max_queue;
  SettingInt32 peer_min_queue;
  SettingInt64 peer_max_active_downloads;
  SettingInt32 partial_piece_ttl;
  SettingInt32 max_torrent_metadata_size;
  SettingInt32 transfer_peers_limit;
  SettingInt32 max_active_downloads;
  SettingInt32 max_active_uploads;
  SettingInt32 max_file_size_for_versioning;
  SettingInt32 folder_rescan_interval;
  SettingInt32 vavo_max_time_diff;
  SettingByte ignore_mtime_assign_errors;
  SettingByte enable_placeholders;
  SettingByte advanced_preallocate;
  SettingByte unbuffered_io;
  SettingByte managed_selective_vavo;
  SettingInt64 direct_torrent_max_file_size;
  SettingInt32 max_running_scripts;
  SettingByte new_vavo_banner_was_shown;
  SettingByte use_synctrash_folder;
  SettingInt32 vavo_trash_ttl;
  SettingInt32 agent_stats_update_interval;
  SettingByte collect_stats;
  SettingInt64 vostrel_cpu_max_cache_size;
  SettingInt32 theme;
};

struct ProxySettings {
  SettingText proxy;
  SettingInt32 type;
  SettingInt32 port;
  SettingByte auth;
  SettingByte p2p;
  SettingByte resolve;
  SettingText username;
  SettingText password;
};

extern MainSettings g_main_settings;
extern ProxySettings g_proxy_settings;

}  // namespace zuza
