#include "config/vavo_config_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "config/vavo_config_fixture.h"
#include "settings/setting_ids.h"
#include "settings/transfer_settings.h"

namespace zuza {

namespace {

struct RefusedText {
  const char* text;
  const char* message;  // after "Error while parsing config file: "
};

// Each text and the message LoadFile leaves for it.
const RefusedText kRefusedTexts[] = {
    // The document itself.
    {" \n\t \n", "Unexpected end of config file (are you missing '}') ?"},
    {"{\"device_name\": \"x\"", "Unexpected end of config file (are you missing '}') ?"},
    {"// only a comment\n", "Unexpected end of config file (are you missing '}') ?"},
    {"[1]", "Unexpected begin of array. Must be inside { }"},
    {"5\n", "Invalid key '5'"},
    {"12345678901\n", "Invalid key '12345678901'"},
    {"-7\n", "Invalid key '-7'"},
    {"\"text\"\n", "Invalid key 'text'"},
    {"true\n", "Invalid key 'true'"},
    {"null\n", "Invalid null value"},
    {"2.5\n", "Invalid value 2.500000"},

    // Keys and their sections.
    {"{\"no_such_key\": 1}", "Invalid key 'no_such_key'"},
    {"{\"Device_Name\": \"x\"}", "Invalid key 'Device_Name'"},
    {"{\"webui\": {\"proxy_resolve\": true}}",
     "Invalid key context: 'proxy_resolve' must be in global config section"},
    {"{\"dir\": \"/data\"}", "Invalid key context: 'dir' must be in folder config section"},
    {"{\"listen\": \"0.0.0.0:8888\"}", "Invalid key context: 'listen' must be in webui config section"},
    {"{\"addr\": \"192.0.2.1\"}",
     "Invalid key context: 'addr' must be in folder_config configuration section"},
    {"{\"host\": \"x\"}", "Invalid key context: 'host' must be in "},
    {"{\"webui\": {\"tunnel_protocols\": \"tcp\"}}",
     "Invalid key context: 'tunnel_protocols' must be in global config section"},
    {"{\"shared_folders\": [{\"share_file_ttl\": 3}]}",
     "Invalid key context: 'share_file_ttl' must be in global config section"},
    {"{\"tags\": {\"lower\": \"x\"}}", "Invalid tag name 'lower' (allowed charachters: A..Z,0..9,_)"},
    {"{\"tags\": {\"use_dht\": \"x\"}}", "Invalid tag name 'use_dht' (allowed charachters: A..Z,0..9,_)"},

    // Value types.
    {"{\"listening_port\": 1.5}", "Invalid value 1.500000 for key 'listening_port'"},
    {"{\"device_name\": null}", "Invalid value for key 'device_name'"},
    {"{\"device_name\": 5}", "Invalid key type: 'device_name' must be string"},
    {"{\"listening_port\": \"8888\"}", "Invalid key type: 'listening_port' must be integer"},
    {"{\"use_upnp\": 1}", "Invalid key type: 'use_upnp' must be boolean"},
    {"{\"webui\": \"on\"}", "Invalid key type: 'webui' must be map"},
    {"{\"shared_folders\": [\"/data\"]}", "Invalid key type: 'shared_folders' must be array"},
    {"{\"folder_config\": {\"trackers\": [\"192.0.2.1:4000\"]}}",
     "Invalid key type: 'trackers' must be array"},
    {"{\"shared_folders\": [{\"known_hosts\": [5]}]}", "Invalid key type: 'known_hosts' must be array"},
    {"{\"webui\": {\"force_https\": 1}}", "Invalid key type: 'force_https' must be boolean"},
    {"{\"tunnel_protocols\": 5}", "Invalid key type: 'tunnel_protocols' must be string"},
    {"{\"peer_pending_lowat\": 0.5}", "Invalid value 0.500000 for key 'peer_pending_lowat'"},
    {"{\"peer_pending_lowat\": 1}", "Invalid key type: 'peer_pending_lowat' must be "},
    {"{\"send_statistics\": \"yes\"}", "Invalid key type: 'send_statistics' must be boolean"},
    {"{\"share_file_ttl\": true}", "Invalid key type: 'share_file_ttl' must be integer"},
    {"{\"tags\": {\"TAG\": 1}}", "Invalid type for tag 'TAG' (only string value allowed)"},
    {"{\"webui\": []}", "Invalid type of 'webui'. Must not be array"},
    {"{\"device_name\": {}}", "Invalid type of 'device_name'. Must not be map"},
    {"{\"tags\": {\"A\": {}}}", "Invalid type of 'A'. Must not be map"},
    {"{\"shared_folders\": {\"dir\": \"/data\"}}", "Invalid type of 'shared_folders'. Must not be map"},
    {"{\"folder_config\": {\"trackers\": {}}}", "Invalid type of 'trackers'. Must not be map"},
    {"{\"folder_config\": {\"relays\": [[]]}}", "Invalid type of 'relays'. Must not be array"},
    {"{\"use_dht\": {}}", "Invalid key 'use_dht'"},
    {"{\"use_dht\": [1]}", "Invalid key 'use_dht'"},

    // Values the reader checks.
    {"{\"directory_root_policy\": \"some\"}", "Invalid value 'some' for key 'directory_root_policy'"},
    {"{\"webui\": {\"password_hash\": \"not a hash\"}}",
     "Invalid value '***' for key 'password_hash'"},
    {"{\"webui\": {\"password_hash\": \"\"}}", "Invalid value '***' for key 'password_hash'"},
    {"{\"management_server\": {\"cert_authority_fingerprint\": \"abc\"}}",
     "Invalid value 'abc' for key 'cert_authority_fingerprint'"},
    {"{\"management_server\": {\"cert_authority_fingerprint\": \"zz\"}}",
     "Invalid value 'zz' for key 'cert_authority_fingerprint'"},
    {"{\"folder_config\": {\"relays\": [{\"addr\": \"relay.example.net:3000\"}]}}",
     "Invalid value 'relay.example.net:3000' for key 'addr'"},
    {"{\"folder_config\": {\"trackers\": [{\"addr6\": \"[2001:db8::1]:70000\"}]}}",
     "Invalid value '[2001:db8::1]:70000' for key 'addr6'"},

    // Numbers out of their setting's range: the record's and the settings
    // store's are int32, an advanced setting's is its own.
    {"{\"listening_port\": 4294967297}", "Invalid value '4294967297' for key 'listening_port'"},
    {"{\"upload_limit\": 2147483648}", "Invalid value '2147483648' for key 'upload_limit'"},
    {"{\"proxy_port\": -2147483649}", "Invalid value '-2147483649' for key 'proxy_port'"},
    {"{\"tunnel_compress_delay_size\": 4294967296}",
     "Invalid value '4294967296' for key 'tunnel_compress_delay_size'"},
    {"{\"share_file_ttl\": 1001}", "Invalid value '1001' for key 'share_file_ttl'"},
    {"{\"share_file_ttl\": 4294967297}", "Invalid value '4294967297' for key 'share_file_ttl'"},
    {"{\"peer_expiration_days\": -1}", "Invalid value '-1' for key 'peer_expiration_days'"},

    // Password hashes whose check would cost minutes or gigabytes.
    {"{\"webui\": {\"password_hash\": \"$2b$31$abcdefghijklmnopqrstuu\"}}",
     "Invalid value '***' for key 'password_hash'"},
    {"{\"webui\": {\"password_hash\": \"$5$rounds=999999999$salt$\"}}",
     "Invalid value '***' for key 'password_hash'"},
    {"{\"webui\": {\"password_hash\": \"$y$jJ5$saltsalt$\"}}",
     "Invalid value '***' for key 'password_hash'"},
};

class RefusedTextTest : public VavoConfigTest, public testing::WithParamInterface<RefusedText> {};

TEST_P(RefusedTextTest, LoadFileLeavesTheMessage) {
  EXPECT_FALSE(Load(GetParam().text));
  EXPECT_EQ(config_.error, std::string("Error while parsing config file: ") + GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(VavoConfig, RefusedTextTest, testing::ValuesIn(kRefusedTexts));

TEST_F(VavoConfigTest, SyntaxErrorsCarryTheParsersQuote) {
  EXPECT_FALSE(Load("{\"device_name\": \"x\",}"));
  EXPECT_EQ(config_.error.rfind("Error while parsing config file: parse error: ", 0), 0u) << config_.error;
  EXPECT_NE(config_.error.find("(right here)"), std::string::npos) << config_.error;

  // Only white space and comments may follow the document.
  EXPECT_FALSE(Load("{} x"));
  EXPECT_NE(config_.error.find("trailing garbage"), std::string::npos) << config_.error;
  EXPECT_TRUE(Load("{} // done\n/* really */ \n"));
}

TEST_F(VavoConfigTest, TheParsersQuoteMasksValues) {
  // A syntax error right after a secret value would otherwise quote it.
  const std::string secret = "A2345678901234567890123456789012";
  EXPECT_FALSE(Load("{\"webui\": {\"password\": \"hunter2hunter2\"}} ,\n"
                    "{\"shared_folders\": [{\"secret\": \"" + secret + "\" x"));
  EXPECT_NE(config_.error.find("(right here)"), std::string::npos) << config_.error;
  EXPECT_EQ(config_.error.find("hunter2"), std::string::npos) << config_.error;
  for (size_t at = 0; at + 8 <= secret.size(); ++at) {
    EXPECT_EQ(config_.error.find(secret.substr(at, 8)), std::string::npos) << config_.error;
  }
  EXPECT_FALSE(Load("{\"webui\": {\"password\": \"hunter2hunter2\" \"x\"}}"));
  EXPECT_NE(config_.error.find("\"**************\""), std::string::npos) << config_.error;
  EXPECT_EQ(config_.error.find("hunter2"), std::string::npos) << config_.error;
}

TEST_F(VavoConfigTest, CommentsAreAcceptedBetweenTokens) {
  EXPECT_TRUE(Load("/* head */ { // the name\n \"device_name\" /* a */ : /* b */ \"box\" /* c */ } // end\n"))
      << config_.error;
  EXPECT_EQ(config_.device_name, "box");
}

TEST_F(VavoConfigTest, DeprecatedKeysWarnAndChangeNothing) {
  EXPECT_TRUE(Load(R"({"use_dht": true, "lan_use_tcp": 1, "max_msg_size": "x",
                       "webui": {"management_storage": false},
                       "shared_folders": [{"folder_defaults.use_dht": true}]})"))
      << config_.error;
  EXPECT_TRUE(log_.Contains("Warning: config option 'use_dht' is deprecated"));
  EXPECT_TRUE(log_.Contains("Warning: config option 'management_storage' is deprecated"));
  EXPECT_TRUE(log_.Contains("Warning: config option 'folder_defaults.use_dht' is deprecated"));
  EXPECT_TRUE(config_.shared_folders.empty());
}

TEST_F(VavoConfigTest, AFailedReadKeepsWhatCameBeforeIt) {
  EXPECT_FALSE(Load(R"({"device_name": "kept", "listening_port": "x", "cmd_pipe_name": "never"})"));
  EXPECT_EQ(config_.device_name, "kept");
  EXPECT_EQ(config_.cmd_pipe_name, "");
}

// A key holding a NUL byte names no setting, although its first part does.
TEST_F(VavoConfigTest, KeysWithANulByteAreUnknown) {
  EXPECT_FALSE(Load("{\"tunnel_protocols\\u0000x\": \"tcp\"}"));
  EXPECT_EQ(config_.error, "Error while parsing config file: Invalid key 'tunnel_protocols'");
  EXPECT_FALSE(Load("{\"use_dht\\u0000\": true}"));
  EXPECT_EQ(config_.error, "Error while parsing config file: Invalid key 'use_dht'");
}

TEST_F(VavoConfigTest, NumbersWithinRangeAreKeptWhole) {
  ASSERT_TRUE(Load(R"({"listening_port": 2147483647, "proxy_port": -2147483648, "share_file_ttl": 1000,
                       "tunnel_compress_delay_size": -5})"))
      << config_.error;
  EXPECT_EQ(config_.listening_port, 2147483647);
  EXPECT_EQ(config_.proxy_port, -2147483648);
  EXPECT_EQ(config_.file_settings->Get<int32_t>(SettingId::kTunnelCompressDelaySize), -5);
  ASSERT_EQ(config_.advanced_settings.size(), 1u);
  EXPECT_EQ(config_.advanced_settings[0].name, "share_file_ttl");
  EXPECT_EQ(std::get<int64_t>(config_.advanced_settings[0].value), 1000);
}

// A key or value of megabytes is shown by its start, cut with a marker and
// not inside a UTF-8 sequence.
TEST_F(VavoConfigTest, LongKeysAndValuesAreCutInMessages) {
  constexpr size_t kLength = VavoConfig::ConfigParser::kMaxEchoLength;
  const std::string marker = VavoConfig::ConfigParser::kCutMarker;
  const std::string prefix = "Error while parsing config file: ";

  EXPECT_FALSE(Load("{\"" + std::string(1 << 20, 'k') + "\": 1}"));
  EXPECT_EQ(config_.error, prefix + "Invalid key '" + std::string(kLength, 'k') + marker + "'");

  EXPECT_FALSE(Load("{\"directory_root_policy\": \"" + std::string(1 << 20, 'v') + "\"}"));
  EXPECT_EQ(config_.error, prefix + "Invalid value '" + std::string(kLength, 'v') + marker +
                               "' for key 'directory_root_policy'");

  const std::string accented = std::string(kLength - 1, 'a') + "\u00e9";  // two bytes across the cut
  EXPECT_FALSE(Load("{\"" + accented + "\": 1}"));
  EXPECT_EQ(config_.error, prefix + "Invalid key '" + std::string(kLength - 1, 'a') + marker + "'");

  // Up to the length nothing is cut.
  EXPECT_FALSE(Load("{\"" + std::string(kLength, 'k') + "\": 1}"));
  EXPECT_EQ(config_.error, prefix + "Invalid key '" + std::string(kLength, 'k') + "'");
}

TEST_F(VavoConfigTest, ParseAnswersForTheWholeText) {
  VavoConfig::ConfigParser parser(&config_);
  const std::string text = R"({"device_name": "direct"})";
  EXPECT_TRUE(parser.Parse(text.data(), text.size()));
  EXPECT_EQ(config_.device_name, "direct");
  EXPECT_EQ(config_.error, "");
}

}  // namespace

}  // namespace zuza
