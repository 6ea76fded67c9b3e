#include "platform/vavo_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "base/localized_text_table.h"
#include "platform/linux_vavo_platform_api.h"

namespace zuza {

namespace {

class VavoErrorTest : public testing::Test {
 protected:
  void SetUp() override { LocalizedTextTable::BuildDefaultStrings(); }
  void TearDown() override { LocalizedTextTable::BuildDefaultStrings(); }
};

VAVO_ERROR Code(int32_t number) {
  return static_cast<VAVO_ERROR>(number);
}

TEST_F(VavoErrorTest, EveryNameParsesBackToItsCode) {
  struct Named {
    const char* name;
    int32_t number;
  };
  const Named named[] = {
#define VAVO_ERROR_TEST_ROW(name, number) {#name, number},
      VAVO_ERROR_CODES(VAVO_ERROR_TEST_ROW)
#undef VAVO_ERROR_TEST_ROW
  };
  for (const Named& n : named) {
    EXPECT_EQ(GetVavoErrorName(Code(n.number)), n.name) << n.number;
    EXPECT_EQ(ParseVavoErrorName(n.name), Code(n.number)) << n.name;
  }
}

TEST_F(VavoErrorTest, NumbersOutsideTheListHaveNoNameAndTheUnknownText) {
  const std::set<int32_t> named = {
#define VAVO_ERROR_TEST_NUMBER(name, number) number,
      VAVO_ERROR_CODES(VAVO_ERROR_TEST_NUMBER)
#undef VAVO_ERROR_TEST_NUMBER
  };
  for (int32_t number = -3; number <= 32810; ++number) {
    if (named.contains(number)) {
      EXPECT_NE(GetVavoErrorName(Code(number)), "") << number;
      continue;
    }
    ASSERT_EQ(GetVavoErrorName(Code(number)), "") << number;
    ASSERT_EQ(GetVavoErrorText(Code(number)), "Unknown error " + std::to_string(number));
  }
  for (int32_t number : {21, 35, 99, 125, 32767, 32801, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(GetVavoErrorName(Code(number)), "") << number;
    EXPECT_EQ(GetVavoErrorText(Code(number)), "Unknown error " + std::to_string(number));
  }
}

TEST_F(VavoErrorTest, Texts) {
  struct Case {
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {0, ""},
      // Codes without a text of their own show their name.
      {-1, "SE_INVALID_ERROR"},
      {1, "SE_INVALID_PARAMETER"},
      {22, "SE_NO_WARNING"},
      {34, "SE_SCRIPT_STDERR"},
      {107, "SE_FS_INVALID_MUTEX_FILE"},
      {32768, "SE_MASK_NON_OVERLAP"},
      {32772, "SE_NET_TIMEOUT"},
      // Fixed texts.
      {11, "There's no connection to tracker"},
      {12, "No network connection"},
      {13, "There is no list of trackers"},
      {14, "No connection to relay server"},
      {15, "Zuza consumes too much memory. It may run slower than usual"},
      {17, "'After an agent completes downloading' script failed"},
      {18, "'Before file-indexing begins' script failed"},
      {19, "'After all agents complete downloading' script failed"},
      {20, "Bind port is busy"},
      {29, "Can't load/save the settings file"},
      {30, "No connection to Management Console"},
      {31, "Failed to connect to Management Console: wrong certificate fingerprint"},
      {33, "Too many open files"},
      {121, "Changing folder path between object storage and local file system is not supported"},
      {122, "Object storage location is invalid"},
      {123,
       "Quorvik Zuza run out of system notify watchers. Updated files will be uploaded only after periodic "
       "folder "
       "rescan"},
      {210, "Folder is awaiting removal"},
      {300, "Excessive time difference"},
      {400, "Only one folder at a time may be selected to share"},
      {401, "Directory does not exist"},
      {402, "The operation will be performed later"},
      {403, "Can not share pending folder"},
      {404, "Can't find Zuza folder for path"},
      {405, "Can't find Zuza path"},
      {412, "Only files and folders can be shared"},
      {602, "Master folder does not exist."},
      {32778, "Protocol disabled"},
      {32779, "Peer disallowed"},
      {32795, "Not enough permissions to create identifying .vavo/ID file for this shared folder"},
      {32796, "Share's identifying .vavo/ID file is missing"},
      {32797, "Share's identifying .vavo/ID file is broken"},
      {32798, "Some internal tasks are taking too much time to complete"},
      {32799, "Can't download file"},
      {32800, "Connection disabled temporarily, too many recent disconnects"},
      // Localised texts, in English.
      {100, "Can't open the destination folder."},
      {101, "Don't have permissions to write to the selected folder."},
      {102, "Not enough free space on the drive."},
      {103, "Quorvik Zuza cannot identify the destination folder."},
      {104, "Destination folder cannot be identified. Would you like to reset ownership?"},
      {105, "Destination folder is not empty.  Add anyway?"},
      {106, "Destination folder is not empty and files could be overwritten.  Add anyway?"},
      {108, "Access to destination folder not permitted"},
      {109, "Destination folder already exists"},
      {110, "Database error."},
      {113, "FS permissions can't be applied."},
      {200, "Selected folder is already added to Quorvik Zuza."},
      {201,
       "This secret is invalid.\nPlease generate a new secret or enter the secret for your shared folder."},
      {202, "This folder cannot be added to Quorvik Zuza. It contains a folder that is already syncing."},
      {203,
       "You don't have enough permissions to share part of a read-only folder. Please choose another "
       "folder."},
      {204, "Invalid folder type."},
      {208,
       "This folder cannot be added to Quorvik Zuza. Its nested folder has Selective Zuza enabled within "
       "another "
       "job."},
      {800, "Invalid link"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetVavoErrorText(Code(c.code)), c.text) << c.code;
}

TEST_F(VavoErrorTest, LocalisedTextsFollowTheTable) {
  LocalizedTextTable::Set(67, "Type de dossier invalide.");
  LocalizedTextTable::Set(23, "%s ne peut pas identifier le dossier.");
  LocalizedTextTable::Set(128, "Erreur inconnue %d");
  EXPECT_EQ(GetVavoErrorText(VAVO_ERROR::SE_SM_INVALID_FOLDER_TYPE), "Type de dossier invalide.");
  EXPECT_EQ(GetVavoErrorText(VAVO_ERROR::SE_FS_NOT_MOUNTED_FOLDER),
            "Quorvik Zuza ne peut pas identifier le dossier.");
  EXPECT_EQ(GetVavoErrorText(Code(21)), "Erreur inconnue 21");
  EXPECT_EQ(GetVavoErrorText(VAVO_ERROR::SE_NO_NETWORK), "No network connection")
      << "fixed texts stay English";
}

TEST_F(VavoErrorTest, ParsingIsExact) {
  const char* const misses[] = {"se_no_error", "", "SE_NO_ERROR ", " SE_NO_ERROR", "SE_NO_ERRO", "SE_NET"};
  for (const char* name : misses) EXPECT_EQ(ParseVavoErrorName(name), VAVO_ERROR::SE_INVALID_ERROR) << name;
  using namespace std::string_view_literals;
  EXPECT_EQ(ParseVavoErrorName("SE_NO_NETWORK\0tail"sv), VAVO_ERROR::SE_NO_NETWORK)
      << "a name ends at its NUL";
}

TEST_F(VavoErrorTest, CompositeTexts) {
  EXPECT_EQ(GetVavoErrorTextWithDetail(VAVO_ERROR::SE_NO_NETWORK, ""), "No network connection");
  EXPECT_EQ(GetVavoErrorTextWithDetail(VAVO_ERROR::SE_NO_NETWORK, "eth0 down"),
            "No network connection: eth0 down");
  EXPECT_EQ(GetVavoErrorTextWithDetail(VAVO_ERROR::SE_NO_ERROR, "x"), ": x");
  EXPECT_EQ(GetVavoErrorTextWithSystemError(VAVO_ERROR::SE_VAVO_ID_DELETED, ENOENT),
            "Share's identifying .vavo/ID file is missing (system error: " + GetErrorString(ENOENT) + "(2))");
  EXPECT_EQ(
      GetVavoErrorTextWithSystemError(VAVO_ERROR::SE_VAVO_ID_ACCESS_DENIED, EACCES),
      "Not enough permissions to create identifying .vavo/ID file for this shared folder (system error: " +
          GetErrorString(EACCES) + "(13))");
}

}  // namespace

}  // namespace zuza
