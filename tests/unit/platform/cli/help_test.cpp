/*
 * Checks the help and version pages that the CLI builder renders, by parsing lines that ask for
 * help and comparing the text carried in the failed parse's error. Two grammars supply the pages:
 * the shared lamp_language fixture, and a local tool() command that adds a version, a global
 * counting flag and a subcommand with separate short and long texts. shown() is the common path: a
 * help or version request never parses successfully, so its page is read from the error message.
 * The tests cover the layout of root and subcommand pages, the short and long layouts, styling
 * escapes and walking a built grammar.
 */
#include <gtest/gtest.h>

#include "platform/cli/command.hpp"
#include "support/lamp_language.hpp"

namespace platform::cli {
namespace {

using test_support::lamp_language;
using test_support::words;

// A help request comes back as a failed parse whose error message is the page. If the line parses
// successfully, the EXPECT reports it and an empty string is returned, so the caller's comparison
// fails as well.
std::string shown(const Command& command, const std::string& line) {
  auto parsed = command.try_parse_from(words(line));
  EXPECT_FALSE(parsed) << line;
  return parsed ? std::string() : parsed.error().message();
}

// The lamp language is parsed without a program name in front, so the usage line reads only
// <COMMAND>. The generated help subcommand is listed after every declared command, and the about
// text, the long description and the text after the commands each sit between blank lines.
TEST(Help, RootOfAMulticallLanguageListsItsCommandsWithoutProgramName) {
  EXPECT_EQ(shown(lamp_language(), "help"),
            "Lamp talks to lamps.\n"
            "\n"
            "Use `select` to pick one.\n"
            "\n"
            "Usage: <COMMAND>\n"
            "\n"
            "Commands:\n"
            "  select   Select a lamp\n"
            "  list     List lamps\n"
            "  connect  Connect to a lamp\n"
            "  rename   Rename the lamp\n"
            "  led      Turn a lamp LED on or off\n"
            "  motor    Control the motor\n"
            "  buffer   Manage buffers\n"
            "  quit     Exit\n"
            "  help     Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Online documentation: https://example.org/cli\n");
}

TEST(Help, ShortPageHasArgumentsBeforeOptionsAndListsPossibleValues) {
  // Required options are spelled out in the usage line, optional ones fold into [OPTIONS], and
  // positionals come last. No -V appears here because only a command with a version gets one.
  EXPECT_EQ(shown(lamp_language(), "led -h"),
            "Turn a lamp LED on or off\n"
            "\n"
            "Usage: led [OPTIONS] --state <STATE> <INDEX>\n"
            "\n"
            "Arguments:\n"
            "  <INDEX>  LED index (1 or 2)\n"
            "\n"
            "Options:\n"
            "      --state <STATE>  LED state [possible values: off, on]\n"
            "      --all            Apply to all lamps\n"
            "  -h, --help           Print help\n");
  // Without a long text anywhere, --help shows the same page.
  EXPECT_EQ(shown(lamp_language(), "led --help"), shown(lamp_language(), "led -h"));
}

// Naming a command that requires a subcommand, with nothing after it, gives its short page under a
// kind of its own rather than a parse error. That page is meant for stderr.
TEST(Help, CommandNeedingASubcommandShowsItsShortHelpWhenNothingFollows) {
  auto parsed = lamp_language().try_parse_from(words("buffer"));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind(), ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand);
  EXPECT_TRUE(parsed.error().use_stderr());
  EXPECT_EQ(parsed.error().message(),
            "Manage buffers\n"
            "\n"
            "Usage: buffer <COMMAND>\n"
            "\n"
            "Commands:\n"
            "  pull   Pull readings\n"
            "  clear  Clear readings\n"
            "  help   Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Options:\n"
            "  -h, --help  Print help\n");
}

// A second grammar with what the help tests need beyond the lamp language. The version makes -V
// appear, after_help adds closing text, and -v is a counted global flag that run inherits. run's
// long_about and mode's long_help differ from their short texts, and mode has a default and a word
// list.
Command tool() {
  return Command("tool")
      .version("1.2.3")
      .about("Does things")
      .after_help("See the manual.")
      .arg(Arg("verbose")
               .short_name('v')
               .long_name("verbose")
               .action(ArgAction::Count)
               .global()
               .help("More output"))
      .subcommand(
          Command("run")
              .about("Run a job")
              .long_about("Run a job now.\n\nJobs run one at a time.")
              .arg(Arg("job").value_name("JOB").required().help("Job to run"))
              .arg(Arg("mode")
                       .short_name('m')
                       .long_name("mode")
                       .value_name("MODE")
                       .default_value("fast")
                       .value_parser(ValueParser::one_of(std::vector<std::string>{"fast", "slow"}))
                       .help("How to run")
                       .long_help("How to run the job.\nSlow runs are quieter.")));
}

TEST(Help, LongPagePutsHelpTextsOnTheirOwnLines) {
  // JOB fills the positional before --help is reached. Because long texts exist, --help switches
  // to the long layout: each text goes on its own indented line under its flag, with blank lines
  // between entries. A blank line inside an entry keeps its indent, default and possible values
  // get their own lines, and the help flag points back to -h. The trailing "..." marks the
  // counting flag.
  EXPECT_EQ(shown(tool(), "tool run JOB --help"),
            "Run a job now.\n"
            "\n"
            "Jobs run one at a time.\n"
            "\n"
            "Usage: tool run [OPTIONS] <JOB>\n"
            "\n"
            "Arguments:\n"
            "  <JOB>\n"
            "          Job to run\n"
            "\n"
            "Options:\n"
            "  -m, --mode <MODE>\n"
            "          How to run the job.\n"
            "          Slow runs are quieter.\n"
            "          \n"
            "          [default: fast]\n"
            "          [possible values: fast, slow]\n"
            "\n"
            "  -v, --verbose...\n"
            "          More output\n"
            "\n"
            "  -h, --help\n"
            "          Print help (see a summary with '-h')\n");
  // -h keeps the short layout. It shows about instead of long_about and help instead of long_help,
  // and the default and possible values follow the text on the same line.
  EXPECT_EQ(shown(tool(), "tool run -h"),
            "Run a job\n"
            "\n"
            "Usage: tool run [OPTIONS] <JOB>\n"
            "\n"
            "Arguments:\n"
            "  <JOB>  Job to run\n"
            "\n"
            "Options:\n"
            "  -m, --mode <MODE>  How to run [default: fast] [possible values: fast, slow]\n"
            "  -v, --verbose...   More output\n"
            "  -h, --help         Print help (see more with '--help')\n");
}

TEST(Help, ProgramPageHasCommandsThenOptionsThenTextAfterAndVersionIsOneLine) {
  // The page names the program "tool" even though the first word is a path. Commands come before
  // options, [COMMAND] is bracketed because run is optional, and after_help text closes the page.
  EXPECT_EQ(shown(tool(), "./bin/tool -h"),
            "Does things\n"
            "\n"
            "Usage: tool [OPTIONS] [COMMAND]\n"
            "\n"
            "Commands:\n"
            "  run   Run a job\n"
            "  help  Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Options:\n"
            "  -v, --verbose...  More output\n"
            "  -h, --help        Print help\n"
            "  -V, --version     Print version\n"
            "\n"
            "See the manual.\n");
  // A version request is a failed parse of kind DisplayVersion, meant for stdout. Its whole
  // message is the name, a space, the version and a newline.
  auto version = tool().try_parse_from(words("tool -V"));
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().kind(), ErrorKind::DisplayVersion);
  EXPECT_FALSE(version.error().use_stderr());
  EXPECT_EQ(version.error().message(), "tool 1.2.3\n");
}

TEST(Help, StyledPageMarksHeadingsAndPlainPageHasNoEscapes) {
  // message() of the page holds no escape byte. render(true) wraps each heading in bold and
  // underline codes, followed by a reset.
  auto parsed = tool().try_parse_from(words("tool -h"));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message().find('\x1b'), std::string::npos);
  const auto styled = parsed.error().render(true);
  EXPECT_NE(styled.find("\x1b[1m\x1b[4mUsage:\x1b[0m"), std::string::npos);
  EXPECT_NE(styled.find("\x1b[1m\x1b[4mOptions:\x1b[0m"), std::string::npos);
}

TEST(Grammar, BuiltGrammarCanBeWalked) {
  // built("tool") gives the finished grammar, including the generated help subcommand after run,
  // so it can be inspected without parsing a line.
  const auto built = tool().built("tool");
  std::vector<std::string> names;
  for (const auto& sub : built.subcommands()) names.push_back(sub.name());
  EXPECT_EQ(names, (std::vector<std::string>{"run", "help"}));
  const auto* run = built.find_subcommand("run");
  ASSERT_NE(run, nullptr);
  std::vector<std::string> ids;
  for (const auto& arg : run->args()) ids.push_back(arg.id());
  // Own arguments, then the global ones, then the generated help flag.
  EXPECT_EQ(ids, (std::vector<std::string>{"job", "mode", "verbose", "help"}));
  // The two possible values come from mode's one_of value parser.
  EXPECT_EQ(run->find_arg("mode")->possible_values().size(), 2u);
  // usage_name joins the parent's name and the subcommand's name.
  EXPECT_EQ(run->usage_name(), "tool run");
}

}  // namespace
}  // namespace platform::cli
