#include "config/option_table.h"

namespace zuza {

// The argument words are only shown by the usage; the parser takes any number
// of values after any option. Rows with shown 0 are accepted but never listed.
// clang-format off
const OptionEntry kOptionTable[] = {
    {"help",               "",                                                         "Print this message",                                            1},
    {"config",             "<path>",                                                   "Use a configuration file",                                      1},
    {"storage",            "<path>",                                                   "Use a storage folder",                                          1},
    {"identity",           "<user name>",                                              "Creates user identity",                                         1},
    {"uipath",             "<path>",                                                   "",                                                              0},
    {"decrypt",            "<secret> <db path> <encrypted folder> <output folder>",    "Decrypt encrypted folder",                                      1},
    {"upgradedb",          "<path>",                                                   "Upgrade databases in specified storage or upgrade a single db", 1},
    {"nodaemon",           "",                                                         "Do not daemonize",                                              1},
    {"dump-sample-config", "",                                                         "Print a sample configuration file",                             1},
    {"log",                "<file>",                                                   "Set log file",                                                  1},
    {"webui.listen",       "<IP>:<port>",                                              "Set the webui listening interface",                             1},
    {"generate-secret",    "<secret version>",                                         "Generate a read/write key",                                     1},
    {"get-ro-secret",      "<r/w key>",                                                "Get the read-only key associated to a read/write key",          1},
    {"speed_limit",        "",                                                         "",                                                              0},
    {"uninstall",          "",                                                         "",                                                              0},
    {"autoupdate",         "",                                                         "",                                                              0},
    {"minimized",          "",                                                         "",                                                              0},
    {"directory",          "",                                                         "",                                                              0},
    {"hide",               "",                                                         "",                                                              0},
    {"debug",              "",                                                         "",                                                              0},
    {"debugui",            "",                                                         "",                                                              0},
    {"server",             "<IP>:<port>",                                              "Set Management Console address",                                1},
    {"after-restart",      "",                                                         "",                                                              0},
};
// clang-format on

const int kOptionCount = static_cast<int>(sizeof kOptionTable / sizeof kOptionTable[0]);

}  // namespace zuza
