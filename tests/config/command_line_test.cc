#include "config/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/option_table.h"

namespace zuza {

namespace {

std::vector<std::string> Errors(const CommandLine& line) {
  std::vector<std::string> errors;
  for (int i = 0; i < line.ErrorCount(); ++i) errors.emplace_back(line.Error(i));
  return errors;
}

// The values of an entry: the words after its option word.
std::vector<std::string> Values(const ParsedOption* entry) {
  std::vector<std::string> values;
  for (int i = 1; i < entry->word_count; ++i) values.emplace_back(entry->words[entry->position + i]);
  return values;
}

struct ParseCase {
  std::vector<const char*> argv;
  std::vector<std::string> errors;
};

TEST(CommandLine, RejectedWordsEachGetOneMessage) {
  const ParseCase cases[] = {
      {{"zuza", "foo"}, {"Can't accept 'foo' as argument"}},
      {{"zuza", "--bogus", "x"}, {"Can't accept '--bogus' as argument", "Can't accept 'x' as argument"}},
      // The value flag set by --config stays on across the unknown option.
      {{"zuza", "--config", "a", "--bogus", "x"}, {"Can't accept '--bogus' as argument"}},
      {{"zuza", "a", "b", "--help"}, {"Can't accept 'a' as argument", "Can't accept 'b' as argument"}},
      {{"zuza", "-x"}, {"Can't accept '-x' as argument"}},
      {{"zuza", "--"}, {"Can't accept '--' as argument"}},
      {{"zuza", "--%s%d"}, {"Can't accept '--%s%d' as argument"}},
      {{"zuza", "--config", "a", "b"}, {}},
      {{"zuza", "--HELP"}, {}},
      {{"zuza", "--nodaemon", "--", "-x"}, {}},  // plain words after a known option are values
      {{"zuza"}, {}},
  };
  for (const ParseCase& c : cases) {
    CommandLine line;
    line.Init(kOptionTable, kOptionCount);
    bool accepted = line.Parse(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(accepted, c.errors.empty()) << c.argv[1 % c.argv.size()];
    EXPECT_EQ(Errors(line), c.errors) << c.argv[1 % c.argv.size()];
    if (!accepted) {
      EXPECT_EQ(line.parsed_count(), 0);
    }
  }
}

TEST(CommandLine, FindIgnoresCaseAndTakesTheLatest) {
  const char* argv[] = {"zuza",  "--HELP", "--log",    "a",  "--config", "c1",
                        "--Log", "b",      "--config", "c2", "c3"};
  CommandLine line;
  line.Init(kOptionTable, kOptionCount);
  ASSERT_TRUE(line.Parse(11, argv));
  EXPECT_EQ(line.parsed_count(), 5);

  const ParsedOption* help = line.Find("help");
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->position, 1);
  EXPECT_EQ(help->word_count, 1);
  EXPECT_STREQ(help->name, "HELP");

  const ParsedOption* log = line.Find("log");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->position, 6);
  EXPECT_EQ(Values(log), std::vector<std::string>{"b"});

  std::deque<const ParsedOption*> configs = line.FindAll("CONFIG");
  ASSERT_EQ(configs.size(), 2u);
  EXPECT_EQ(Values(configs[0]), std::vector<std::string>{"c1"});
  EXPECT_EQ(Values(configs[1]), (std::vector<std::string>{"c2", "c3"}));
  std::deque<const ParsedOption*> logs = line.FindAll("log");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0]->position, 2);
  EXPECT_EQ(logs[1]->position, 6);

  EXPECT_EQ(line.Find("storage"), nullptr);
  EXPECT_TRUE(line.FindAll("storage").empty());
}

TEST(CommandLine, ValuesAreNotCountedAgainstTheTable) {
  // directory announces no value and help none; both take what follows.
  const char* argv[] = {"zuza", "--directory", "/srv/a", "--help", "x", "y"};
  CommandLine line;
  line.Init(kOptionTable, kOptionCount);
  ASSERT_TRUE(line.Parse(6, argv));
  EXPECT_EQ(Values(line.Find("directory")), std::vector<std::string>{"/srv/a"});
  EXPECT_EQ(line.Find("help")->word_count, 3);
}

TEST(CommandLine, WithoutATableEveryWordIsAccepted) {
  CommandLine line;
  line.Init(nullptr, 0);
  const char* plain[] = {"zuza", "a", "b"};
  ASSERT_TRUE(line.Parse(3, plain));
  ASSERT_EQ(line.parsed_count(), 1);
  const ParsedOption* anonymous = line.Find("");
  ASSERT_NE(anonymous, nullptr);
  EXPECT_EQ(anonymous->position, 1);
  EXPECT_EQ(anonymous->word_count, 2);

  // Plain words before the first option word are not collected.
  const char* mixed[] = {"zuza", "a", "--server", "192.0.2.1:80", "--anything"};
  ASSERT_TRUE(line.Parse(5, mixed));
  EXPECT_EQ(line.parsed_count(), 2);
  EXPECT_EQ(Values(line.Find("server")), std::vector<std::string>{"192.0.2.1:80"});
  EXPECT_NE(line.Find("anything"), nullptr);
  EXPECT_EQ(line.Find(""), nullptr);

  const char* alone[] = {"zuza"};
  ASSERT_TRUE(line.Parse(1, alone));
  EXPECT_EQ(line.parsed_count(), 0);
}

TEST(CommandLine, ParseReplacesThePreviousResult) {
  CommandLine line;
  line.Init(kOptionTable, kOptionCount);
  const char* bad[] = {"zuza", "--bogus"};
  EXPECT_FALSE(line.Parse(2, bad));
  EXPECT_EQ(line.ErrorCount(), 1);

  const char* good[] = {"zuza", "--nodaemon"};
  EXPECT_TRUE(line.Parse(2, good));
  EXPECT_EQ(line.ErrorCount(), 0);
  EXPECT_NE(line.Find("nodaemon"), nullptr);

  EXPECT_TRUE(line.Parse(0, nullptr));
  EXPECT_EQ(line.parsed_count(), 0);
  EXPECT_EQ(line.Find("nodaemon"), nullptr);

  EXPECT_FALSE(line.Parse(2, bad));
  line.Clear();
  EXPECT_EQ(line.ErrorCount(), 0);
  EXPECT_EQ(line.parsed_count(), 0);
}

}  // namespace

}  // namespace zuza
