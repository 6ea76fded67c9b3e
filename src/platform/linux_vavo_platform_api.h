#pragma once
// VavoPlatformAPI on Linux: the operations through which the daemon asks the
// operating system for facts (paths, user, host, memory, processor times,
// mounted volumes) and for actions (restart, quit, update check). The daemon
// is headless here, so the desktop actions are stubs whose answers callers
// act on. Any thread may call these; they keep no locks.
//
// /proc files are read through SystemFilePath (platform/system_files.h).
// What the layers above supply (the storage folder, the mgmt_server_peer
// setting) comes through sources they install at start-up.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zuza {

class VavoFileEntry;

namespace VavoPlatformAPI {

// Paths, identity and names.

// Target of /proc/self/exe; on failure prints "failed to get exe path %d".
std::string GetExePath();
// Up to, not including, the last "/".
std::string GetExeDirectory();
std::string GetHomePath();
// HOME joined with "Quorvik Zuza".
std::string GetDefaultFoldersPath();
// TMPDIR (even when empty), else "/tmp".
std::string GetTempPath();
// Name of the effective user; empty (and logged) when there is none.
std::string GetSystemUserName();
// The host name; "unknown" (and logged) when it cannot be had.
std::string GetComputerName();
// The storage folder's file-system id as "%x%x" (second word first); empty
// when it cannot be read.
std::string GetVolumeId();
std::string GetOSName();
// "linux", or "<vendor>_linux" once a vendor identifier is set.
std::string GetPlatformId();
void SetVendorId(const std::string& vendor);
std::string GetSystemLanguage();

// Machine and process figures. Bytes unless said otherwise.

uint64_t GetPhysicalMemory();
// MemAvailable, else MemFree, else 0, of /proc/meminfo.
uint64_t GetMemoryStatus();
// Resident pages of /proc/self/statm times the page size.
uint64_t GetProcessMemory();
std::string GetProcessorName();
// Clock ticks: the machine's busy (user + nice + system) and total (busy +
// idle) from /proc/stat, the process's user + system from /proc/self/stat.
// Each is 0 when its file cannot be read.
void GetCpuTimes(uint64_t* total, uint64_t* busy, uint64_t* process);
// Mount points of local disk file systems, in /proc/mounts order.
std::vector<std::string> GetLocalVolumes();

// Process control.

// False once a restart is pending. True with mgmt_server_peer on; otherwise
// only outside a changed root with a known executable and command line.
bool CanRestart();
// -1 when CanRestart says no. Otherwise the restart becomes pending, the
// process re-executes itself at exit (unless mgmt_server_peer is on: the
// agent restarts it), the exit status becomes 0 and the main thread is asked
// to quit; 0.
int RequestRestart();
// Sets the exit status and asks the main thread to quit; the post's result.
int Quit(int32_t code, const char* message);
bool GetAutostart();
void SetAutostart(bool enabled);
bool GetCheckForUpdates();
void SetCheckForUpdates(bool enabled);

// Desktop actions and hooks: headless answers.

void OpenPath(const std::string& path, const std::string& item);
void OpenUrl(const std::string& url);
void LaunchUrl(const std::string& url);
void CopyToClipboard(const std::string& text);
std::string ShowChooseFolderDialog();
std::vector<std::string> ShowChooseFileDialog(const std::string& file_type, bool multiple);
int OpenSystemPreferences(int page_id);
// Prints the message and a line feed on standard output.
void ShowMessageBox(const std::string& title, const std::string& message);
int FolderCreatedHook(const std::string& path);
int PrepareFolderHook(const std::string& path);
void OtherInstanceHook(pid_t process_id);
void OpenDownloadedFile(const std::string& path);
void PlaceholderSelectedHook(const VavoFileEntry* entry);
bool PlaceholdersUnavailable();
int64_t GetUiArchiveStamp();
std::string GetUiArchiveName();
void* GetDesktopWindow();
std::string GetStatisticsKdValue();

}  // namespace VavoPlatformAPI

// "3.1.2": the program version.
std::string GetVersionString();
// The C library's text for the error number; empty if none.
std::string GetErrorString(int error);
// Asks the main thread for an update check (command 307 with flags 2);
// nothing when its queue does not exist yet.
void RequestUpdateCheck();

// One message shown at a time: the caller sets busy and fills the texts
// before handing the request to MessageBoxThreadBody on another thread, which
// prints the message, empties both texts and clears busy.
struct MessageBoxRequest {
  std::atomic<bool> busy{false};
  std::string title;
  std::string message;
};
uintptr_t MessageBoxThreadBody(void* request);

// The storage folder's source is installed by the settings layer, the
// mgmt_server_peer one by the daemon's start once the manager holds the
// global settings; until then the folder is unknown (empty) and
// mgmt_server_peer is off.
using StoragePathSource = std::string (*)();
void SetStoragePathSource(StoragePathSource source);
using SettingFlagSource = bool (*)();
void SetManagementServerPeerSource(SettingFlagSource source);

}  // namespace zuza
