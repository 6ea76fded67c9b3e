#include "base/localized_text_table.h"

#include <array>
#include <deque>
#include <mutex>

#include "base/log.h"
#include "base/strfmt.h"
#include "base/string_replace.h"
#include "program_version.h"

namespace zuza {

namespace {

using namespace std::string_view_literals;

constexpr char kProductShortName[] = "Zuza";

struct BuiltInText {
  int id;
  std::string_view text;
};

// The English texts by row; the rows not listed are used by nothing here.
// Language packs match their "english.txt" lines against these bytes.
constexpr BuiltInText kBuiltInTexts[] = {
    {0, "B"sv},
    {1, "EB"sv},
    {2, "GB"sv},
    {3, "kB"sv},
    {4, "MB"sv},
    {5, "PB"sv},
    {6, "TB"sv},
    {7,
     "Could not update because it seems like %APPNAME% is already running.\r\n\r\nPlease close "
     "%APPNAME% and try again."sv},
    {8, "Cancel"sv},
    {9, "Downloading %APPSHORTNAME% %d.%d.%d..."sv},
    {10, "All files (*.*)\0*.*\0"sv},
    {11, "I agree to Privacy Policy, Terms and EULA"sv},
    {13, "\n\nPlease press OK to upgrade."sv},
    {15, "%APPNAME% Upgrade"sv},
    {16, "&Reset"sv},
    {17, "Access request approved"sv},
    {18, "Access request denied"sv},
    {19, "Added file %s"sv},
    {20, "Approval request"sv},
    {21, "Can't read acl"sv},
    {22, "Can't set modification time"sv},
    {23, "%s cannot identify the destination folder."sv},
    {24, "Can't open the destination folder."sv},
    {25,
     "This folder cannot be added to %s. Its nested folder has Selective Zuza enabled within "
     "another job."sv},
    {26, "Configuration update"sv},
    {27,
     "Your system contains old Zuza configuration files.\nTo run this version of Zuza, you need "
     "to remove Zuza configuration folder from: %s"sv},
    {28, "File has unresolved name conflict"sv},
    {29, "Illegal characters replaced"sv},
    {30, "'%s' was renamed using supported symbols."sv},
    {32, "This folder cannot be added to %s. It contains a folder that is already syncing."sv},
    {33, "Remote peer"sv},
    {34, "Database error."sv},
    {35, "Can't sync '%s'"sv},
    {36, "Don't have permissions to write to the selected folder."sv},
    {37, "Failed to download %s - %s"sv},
    {38, "File edit conflict"sv},
    {39, "The file you edited '%s' has been updated by another user, old copy moved to archive."sv},
    {40, "Can't sync '%s'"sv},
    {41, "File is locked by another application."sv},
    {42, "%s is now available on your device."sv},
    {43, "File received"sv},
    {44, "Finished syncing file %s added by %s"sv},
    {45, "Finished syncing with %s"sv},
    {46, "Finish script (code: %d)"sv},
    {47, "Finish script (code: %d, script: %s)"sv},
    {48, "Destination folder already exists"sv},
    {49, "Selected folder is already added to %s."sv},
    {50, "Destination folder is not empty.  Add anyway?"sv},
    {51, "%s in '%s' is not synced: Cannot read ACL."sv},
    {52, "%s in '%s' is not synced: Cannot set modification time."sv},
    {53, "%s in '%s' is not synced: File has unresolved name conflict."sv},
    {54, "'%s' is not synced with '%s': time difference is more than %d minutes."sv},
    {55, "%s was renamed to %s : name conflict resolved in '%s'"sv},
    {56, "%s in '%s' was renamed: illegal characters replaced on this device only"sv},
    {57, "%s in '%s' is not synced: file is locked by another application"sv},
    {58, "%s in '%s' is not synced: %s"sv},
    {59, "%s in '%s' is not synced: Filename contains unsupported characters."sv},
    {60, "%s in '%s' has invalid modification time"sv},
    {61, "Name of %s in '%s' is truncated: length is more than supported"sv},
    {62, "%s in '%s' is not synced: there is not enough permission to access the file"sv},
    {63, "You are running low on disk space, so some files in '%s' might not sync."sv},
    {64, "%s in '%s' is not written to disk: size limit exceeded"sv},
    {65, " (Indexing...)"sv},
    {66, "Filename contains unsupported characters"sv},
    {67, "Invalid folder type."sv},
    {68, "Invalid modification time"sv},
    {69, "%s can cause other files to be rewritten."sv},
    {70, "Invalid link"sv},
    {71, "en"sv},
    {75, "Link copied to clipboard"sv},
    {76, "Tap for more share options"sv},
    {77, "Failed to copy link"sv},
    {78, "Time difference exceeded"sv},
    {79, "Cannot sync with '%s'."sv},
    {80, "Invalid time"sv},
    {81,
     "Time difference with other devices is more than %d minutes. Please correct your time "
     "settings and restart Zuza."sv},
    {82, "New folder"sv},
    {83, "Not enough space to sync %u files to '%s'"sv},
    {84, "Not enough space to sync 1 file to '%s'"sv},
    {85, "There is not enough permission to access the file."sv},
    {86, "Not enough free space on the drive."sv},
    {87, "Service files are not correct or missing.\nPlease re-add the folder."sv},
    {88, "Can't identify '%s': service files are not correct or missing"sv},
    {89, "Can't sync '%s'"sv},
    {90, "Cannot find '%s'"sv},
    {91, "Wrong location or folder was deleted."sv},
    {92, "Can't find '%s': no such folder in specified location"sv},
    {93, "Can't access '%s'"sv},
    {94, "Not enough permissions to access '%s'."sv},
    {95, "No access to '%s': not enough permissions"sv},
    {96, "Low disk space"sv},
    {97,
     "You don't have enough permissions to share part of a read-only folder. Please choose "
     "another folder."sv},
    {98, "%s wants to access %s\nClick to view details."sv},
    {100, "FS permissions can't be applied."sv},
    {102, "remote peer"sv},
    {103, "Removed file %s"sv},
    {104, "Renamed file %s to %s"sv},
    {105, "Destination folder cannot be identified. Would you like to reset ownership?"sv},
    {106, "Access to destination folder not permitted"sv},
    {107, "Destination folder is not empty and files could be overwritten.  Add anyway?"sv},
    {108, "Key copied to clipboard"sv},
    {109,
     "This secret is invalid.\nPlease generate a new secret or enter the secret for your shared "
     "folder."sv},
    {110, "\"%s\" - Read-Only"sv},
    {111, "\"%s\" - Read & Write"sv},
    {112, "Start script"sv},
    {113, "Start script (script: %s)"sv},
    {114, "Zuza stopped: device time difference more than %d seconds"sv},
    {115, "%s added file %s"sv},
    // The hints of the first days; the argument is the help page's address.
    {116,
     "Zuza is great for moving your data between your devices or sharing folders with friends. "
     "<a href=\"%s\">Click here</a> for more details"sv},
    {117,
     "Did you know that with Advanced folder, owners can change folder permissions on the fly? "
     "<a href=\"%s\">Learn More</a>"sv},
    {118, "Select which files you want to receive and save space. <a href=\"%s\">Learn More</a>"sv},
    {121, "%s removed file %s"sv},
    {122, "%s updated file %s"sv},
    {123, "'%s' is not synced"sv},
    {124, "File size is too large to be written on disk."sv},
    {128, "Unknown error %d"sv},
    {129, "Updated file %s"sv},
    {130, "Quorvik Zuza"sv},
    {133, "Your access request for %s was denied"sv},
    {134, "You now have access to %s"sv},
    {136, "%Lu in %d files%s"sv},
    {137, "Always perform this check"sv},
    {138, "New version %d.%d.%d of Zuza is available."sv},
    {139, "Release notes:"sv},
    {140, "Automatically download and install updates in the future"sv},
    {141, "Install update"sv},
    {142, "Skip this version"sv},
    {143, "%APPNAME% Setup"sv},
    {144, "< &Back"sv},
    {145, "&Cancel"sv},
    {146, "Recommended:"sv},
    {147, "Create Desktop icon"sv},
    {148, "Open %APPNAME% after installation"sv},
    {149, "Add an exception for %APPNAME% in Windows Firewall"sv},
    {150, "Start %APPNAME% when Windows starts up"sv},
    {151, "Other options:"sv},
    {152, "Install %APPNAME% as Windows service"sv},
    {153, "When working as a service, Zuza UI will only be available in browser."sv},
    {154, "I agree to Privacy Policy, Terms and EULA"sv},
    {155, "Yes, migrate settings and uninstall existing %APPNAME% client"sv},
    {156, "No, I want a clean installation"sv},
    {157, "To continue installing %APPSHORTNAME% %d.%d.%d, %APPSHORTNAME% will now shut down."sv},
    {158, "Please be patient..."sv},
    {159, "OK"sv},
    {160, "Cancel"sv},
    {161, "0.0 kB/s up, 0.0 kB/s down"sv},
    {162, "Advanced Preferences"sv},
    {163, "Value:"sv},
    {164, "True"sv},
    {165, "False"sv},
    {166, "Set"sv},
    {167, "Reset"sv},
    {168, "torrent is not valid bencoding"sv},
    {169, "torrent contains no piece hashes"sv},
    {170, "unsupported piece size (%z)"sv},
    {171,
     "You are running low on disk space. Please free up the space to make sure all your data is "
     "synced."sv},
    {172, "Bad proxy reply"sv},
    {173, "Bad proxy reply 2"sv},
    {174, "Invalid redirect (%S)"sv},
    {175, "Proxy connect error %d"sv},
    {176, "Too many redirects (%S)"sv},
    {177, "Last synced: %s"sv},
    {178, "%d errors"sv},
    {179, "%d notifications"sv},
    {180, "%d warnings"sv},
    {181, "No service connection"sv},
    {182, "1 error"sv},
    {183, "1 notification"sv},
    {184, "1 warning"sv},
    {185, "Paused"sv},
    {186, "\n\nPlease press Next to upgrade."sv},
    {188, "%APPNAME% Upgrade"sv},
    {189, "&Finish"sv},
    {190, "%APPNAME% may not work correctly unless a firewall exception is enabled."sv},
    {191,
     "The %APPNAME% desktop experience relies on Internet Explorer 9 or above.\nSince you don't "
     "have this installed, %APPSHORTNAME% will use the WebUI in your default web browser "
     "instead."sv},
    {192, "&Install"sv},
    {193, "Do you want to migrate its settings and use %APPSHORTNAME% Service instead?"sv},
    {194, "We detected an existing copy of %APPSHORTNAME% client"sv},
    {195, "&Next >"sv},
    {196, "Select additional options for %APPNAME% installation"sv},
    {197,
     "It is taking too long to shut down %APPNAME%. Please shut down %APPNAME% manually and try "
     "again."sv},
    {198, "Failed to install %APPNAME% service."sv},
    {199, "Failed to stop the existing %APPNAME% service."sv},
    {200, "Not enough free space to back up client settings."sv},
    {201, "Couldn't migrate settings"sv},
    {203, "Selected user already has %APPNAME% service settings."sv},
    {204, "Please wait while we are installing %APPNAME% service. It can take up to a minute."sv},
    {205, "Removing previous installation of Zuza."sv},
    {206, "Invalid folder, please choose another folder."sv},
    {207,
     "There were errors loading the language file. Please see the file Quorvik Zuza.exe.log in "
     "the application directory."sv},
    {208, "Please install and configure an email client in order to send emails from Zuza."sv},
    {209, "Can't send the email, because there is no email client installed"sv},
    {210, "Unable to contact %APPNAME% update server."sv},
    {211,
     "There was a problem downloading the update for %APPNAME%. Please try later or visit %s. "
     "Sorry for the inconvenience."sv},
    {212, "Unable to start updater process! Please download the newest version manually on %s.\n%s"sv},
    {213, "Unable to verify the integrity of the %APPNAME% update server."sv},
    {214,
     "Some software installed on your computer prevents %s\nfrom working properly. This may be "
     "caused by the following DLLs '%S %S'"sv},
    {215, "Are you sure you want to exit %APPNAME%?"sv},
    {216, "Error"sv},
    {217, "Hide %APPNAME%"sv},
    {218, "Disable debug logging"sv},
    {219, "Enable debug logging"sv},
    {220, "Pause syncing"sv},
    {221, "Resume syncing"sv},
    {222, "Show %APPNAME%"sv},
    {223, "Access violation"sv},
    {224, "Array bounds exceeded"sv},
    {225, "Breakpoint"sv},
    {226, "software caused connection abort"sv},
    {227, "Datatype misalignment"sv},
    {228, "File exceeds filesystem size limit"sv},
    {229, "Float denormal operand"sv},
    {230, "Float divide by zero"sv},
    {231, "Float inexact result"sv},
    {232, "Float invalid operation"sv},
    {233, "Float overflow"sv},
    {234, "Float stack check"sv},
    {235, "Float underflow"sv},
    {236, "Guard page"sv},
    {237, "hostname not found"sv},
    {238, "Illegal instruction"sv},
    {239, "Integer divide by zero"sv},
    {240, "Integer overflow"sv},
    {241, "Invalid disposition"sv},
    {242, "Invalid handle"sv},
    {243, "In page error"sv},
    {244, "Noncontinuable exception"sv},
    {245, "offline (timed out)"sv},
    {246, "Integer private instruction"sv},
    {247, "Single step"sv},
    {248, "Stack overflow"sv},
    {249, "Volume unmounted"sv},
    {250, "Click next to continue installing %APPNAME%"sv},
    {251, "Configure %APPNAME% Service"sv},
    {252,
     "Select a user account under which %APPNAME% service will run. Your credentials will not "
     "be stored in %APPNAME%. You will be able to change the account later in the Windows "
     "Services panel."sv},
    {253, "Installing %APPNAME% service."sv},
    {254,
     "%APPNAME% Service\nTo start Zuza service, go to the Windows Services panel. To access a "
     "running service, open %APPSHORTNAME% web interface."sv},
    {255, "Open Services panel\nGo here to start Zuza service"sv},
    {256, "Open Zuza Web UI\nOpens default address at %s"sv},
    {257, "Cancel receiving"sv},
    {258, "Remove from all devices"sv},
    {259, "Remove from this device"sv},
    {260, "Share with %APPNAME%"sv},
    {261, "Zuza to this device"sv},
    {262, "%APPNAME% is shutting down. "sv},
    {263, "Name"sv},
    {264, "Value"sv},
    {265, "Select a file"sv},
    {266, "Select a folder"sv},
    {267, "%dd %dh"sv},
    {268, "%dh %dm"sv},
    {269, "%dm %ds"sv},
    {270, "%ds"sv},
    {271, "%dw %dd"sv},
    {272, "%dy %dw"sv},
    {273, "E&xit"sv},
    {274, "Help center"sv},
    {275, "&Hide/Show %APPNAME%"sv},
    {276, "Enable debug logging"sv},
    {277, "Pause syncing"sv},
    {278, "New version|A new version of %APPNAME% is now available!"sv},
    {279, "Illegal characters in '%s' on this device were replaced by the supported ones."sv},
    {280, "Can't sync '%s' because of a database error."sv},
    {281,
     "Can't sync '%s', because its service files are not correct or missing. Please re-add the "
     "folder."sv},
    {282,
     "Can't find '%s', because it must have been moved or deleted. Please choose correct "
     "location in Folder preferences."sv},
    {283, "You don't have enough permissions to access '%s'."sv},
    {284, "%s has invalid modification time and may cause other files to be rewritten."sv},
    {285,
     "'%s' is not syncing with '%s' because the time difference between these devices is more "
     "than %d minutes."sv},
    {286, "You are running low on disk space, so some files in '%s' might not sync."sv},
    {287, "Can't sync '%s', because the file system on your disk doesn't support writing large files."sv},
    {288, "Are you sure you want to uninstall %APPNAME%?"sv},
    {289, "Uninstall %APPNAME%"sv},
    {290, "Un-install failed."sv},
    {291,
     "Unable to terminate the current copies of the running application.\r\nTerminating the "
     "uninstallation procedure."sv},
    {292, "Remove settings"sv},
    {293, "Are you sure you want to uninstall %APPNAME% service?"sv},
    {294, "Uninstall %APPNAME% service"sv},
    {295,
     "We're sorry you're uninstalling Zuza. <a>Please take a moment to let us know why you're "
     "not satisfied.</a>"sv},
    {296, "The %APPNAME% updater failed. The error is: %s"sv},
    {297, "%APPNAME% update failed. Unable to start the new process."sv},
    {298, "Failed to launch exe %s"sv},
    {299, "Failed to acquire mutex %s"sv},
    {300, "Attempted downgrade %x -> %x"sv},
    {301, "Failed to save file"sv},
    {302,
     "The %APPNAME% updater is trying to install the update, but the %APPNAME% process is still "
     "running (It's probably trying to connect to the tracker). Please stop it and click Retry "
     "to try again."sv},
    {303, "Mismatching exe versions"sv},
    {304, "Client version is up to date"sv},
    {305,
     "Zuza is having trouble generating your certificate. Please check that your user account "
     "has sufficient permissions."sv},

};

constexpr std::array<std::string_view, LocalizedTextTable::kRowCount> kEnglish = [] {
  std::array<std::string_view, LocalizedTextTable::kRowCount> rows{};
  for (const BuiltInText& row : kBuiltInTexts) rows[row.id] = row.text;
  return rows;
}();

std::mutex g_store_mutex;
std::deque<std::string> g_store;  // owns every text ever set

void ReplaceAll(std::string* text, const std::string& what, const std::string& by) {
  size_t found = 0;
  for (size_t start = 0; ReplaceFirst(text, start, what, by, &found);) start = found + by.size();
}

}  // namespace

std::string ReplaceProductNames(std::string_view text) {
  std::string result(text);
  ReplaceAll(&result, "%APPNAME%", ZUZA_PROGRAM_NAME);
  ReplaceAll(&result, "%APPSHORTNAME%", kProductShortName);
  return result;
}

std::string_view LocalizedTextTable::English(int id) {
  if (id < 0 || id >= kRowCount) return {};
  return kEnglish[id];
}

std::string LocalizedTextTable::DefaultText(int id) {
  std::string_view english = English(id);
  return ReplaceProductNames(english.substr(0, english.find('\0')));
}

void LocalizedTextTable::Set(int id, std::string_view text) {
  if (!LOG_ASSERT(id >= 0 && id < kRowCount)) return;
  const char* kept;
  {
    std::lock_guard<std::mutex> lock(g_store_mutex);
    kept = g_store.emplace_back(text).c_str();
  }
  rows_[id].store(kept, std::memory_order_release);
}

bool LocalizedTextTable::SetTranslation(int id, std::string_view text) {
  if (!LOG_ASSERT(id >= 0 && id < kRowCount)) return false;
  std::string fallback = DefaultText(id);
  // Readers see the text up to its first NUL; so does the comparison.
  std::string translation(text.substr(0, text.find('\0')));
  if (!SameFormatConversions(translation.c_str(), fallback.c_str())) {
    Set(id, fallback);
    return false;
  }
  Set(id, text);
  return true;
}

void LocalizedTextTable::BuildDefaultStrings() {
  for (int id = 0; id < kRowCount; ++id) Set(id, DefaultText(id));
}

}  // namespace zuza
