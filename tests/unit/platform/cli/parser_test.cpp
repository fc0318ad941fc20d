/*
 * Exercises parsing of lamp_language command lines. It covers successful matches and how their
 * values are read back, and a table of failures whose whole message text is compared. It also
 * covers help requests reported as errors with their own kinds and exit codes, reuse of a built
 * grammar, styling on request, and errors raised by a command itself. parse_ok and parse_error
 * each build a fresh grammar for one line and report a test failure when the outcome is the other
 * one. test_support::CaseName names each parameterized instance of the failure table.
 */
#include <gtest/gtest.h>

#include "platform/cli/command.hpp"
#include "support/case_name.hpp"
#include "support/lamp_language.hpp"

namespace platform::cli {
namespace {

using test_support::lamp_language;
using test_support::words;

// On an unexpected failure the line and the parser's message are both printed with the failed
// EXPECT. A default-constructed Matches is returned in that case.
Matches parse_ok(const std::string& line) {
  auto parsed = lamp_language().try_parse_from(words(line));
  EXPECT_TRUE(parsed) << line << "\n" << (parsed ? "" : parsed.error().message());
  return parsed ? *parsed : Matches{};
}

// The mirror of parse_ok: a success is reported and yields an empty string, so the caller's text
// comparison also fails.
std::string parse_error(const std::string& line) {
  auto parsed = lamp_language().try_parse_from(words(line));
  EXPECT_FALSE(parsed) << line;
  return parsed ? std::string() : parsed.error().message();
}

// Each alias is reported under the command's own name, so code that reads subcommand_name() only
// has to handle "quit".
TEST(Parser, FirstWordNamesTheCommandAndAliasesCountAsIt) {
  for (const char* line : {"quit", "exit", "q"}) {
    auto m = parse_ok(line);
    ASSERT_NE(m.subcommand_name(), nullptr) << line;
    EXPECT_EQ(*m.subcommand_name(), "quit") << line;
  }
}

TEST(Parser, ValuesOfEveryKind) {
  // --state=off shows the attached form of a value. index is read as std::int64_t because its
  // value parser produced an integer, and a flag that was given reads true.
  auto led = parse_ok("led 2 --state=off --all");
  const auto* l = led.subcommand_matches();
  EXPECT_EQ(l->get<std::int64_t>("index"), 2);
  EXPECT_EQ(l->text("state"), "off");
  EXPECT_TRUE(l->flag("all"));

  // The sensor values arrive in three spellings: a separate word after --sensor, a separate word
  // after -s, and a value glued to the short name (-sheat). All three are collected in order and
  // the duplicate is kept. --from=-1.5 uses the = form because a separate "-1.5" would be read as
  // an option, as the error cases below show.
  auto pull = parse_ok("buffer pull --sensor heat -s light -sheat --from=-1.5 --to 3");
  const auto* p = pull.subcommand_matches()->subcommand_matches();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*pull.subcommand_matches()->subcommand_name(), "pull");
  EXPECT_EQ(p->values("sensor"),
            (std::vector<Value>{std::string("heat"), std::string("light"), std::string("heat")}));
  EXPECT_EQ(p->get<double>("from"), -1.5);
  EXPECT_EQ(p->get<double>("to"), 3.0);
  // id was neither given nor defaulted, so contains() is false rather than holding an empty value.
  EXPECT_FALSE(p->contains("id"));

  // connect's handle is optional; leaving it out simply leaves it absent.
  auto connect = parse_ok("connect");
  EXPECT_FALSE(connect.subcommand_matches()->contains("handle"));
  // An unmatched double quote reaches the parser as part of the word and is stored as given.
  auto quoted = parse_ok("select \"two");
  EXPECT_EQ(quoted.subcommand_matches()->text("handle"), "\"two");
  // "--" ends option parsing, so "-x" becomes the handle instead of an unknown option.
  auto dashed = parse_ok("select -- -x");
  EXPECT_EQ(dashed.subcommand_matches()->text("handle"), "-x");
  // 0 is the low end of intensity's 0..=10 range, which the error cases below show, and is
  // accepted.
  auto motor = parse_ok("motor --intensity 0 --state on");
  EXPECT_EQ(motor.subcommand_matches()->get<std::int64_t>("intensity"), 0);
}

// A named failure line. name titles the test instance, line is parsed, and text is the full
// message that must come back.
struct ErrorCase {
  const char* name;
  const char* line;
  const char* text;
};

// Parameterized over ErrorCase so each failure line reports as a test of its own.
class ParserErrors : public ::testing::TestWithParam<ErrorCase> {};

// The whole message is compared, so the wording, blank lines, usage line, tips and closing hint
// must all match byte for byte.
TEST_P(ParserErrors, WholeText) { EXPECT_EQ(parse_error(GetParam().line), GetParam().text); }

// Root-level errors end with "try 'help'" because the root has no -h or --help flags, which is why
// "-h" and "--version" at the root are unexpected arguments. Subcommand errors end with "try
// '--help'". Values are case-sensitive, and "BLE" gets no tip while "seria" does. Number-parse
// reasons are quoted after the value, and a uint32 id reports its type's bounds. A negative number
// as a separate word is taken for an option, so the option before it has no value.
INSTANTIATE_TEST_SUITE_P(
    Lamp, ParserErrors,
    ::testing::Values(
        ErrorCase{"unknown_command", "foo",
                  "error: unrecognized subcommand 'foo'\n\nUsage: <COMMAND>\n\n"
                  "For more information, try 'help'.\n"},
        ErrorCase{"misspelt_command", "selct dev",
                  "error: unrecognized subcommand 'selct'\n\n"
                  "  tip: a similar subcommand exists: 'select'\n\nUsage: <COMMAND>\n\n"
                  "For more information, try 'help'.\n"},
        ErrorCase{"short_help_option", "-h",
                  "error: unexpected argument '-h' found\n\nUsage: <COMMAND>\n\n"
                  "For more information, try 'help'.\n"},
        ErrorCase{"version_option", "--version",
                  "error: unexpected argument '--version' found\n\nUsage: <COMMAND>\n\n"
                  "For more information, try 'help'.\n"},
        ErrorCase{"value_in_the_wrong_case", "list BLE",
                  "error: invalid value 'BLE' for '<FROM>'\n"
                  "  [possible values: ble, serial, devices]\n\n"
                  "For more information, try '--help'.\n"},
        ErrorCase{"misspelt_value", "list seria",
                  "error: invalid value 'seria' for '<FROM>'\n"
                  "  [possible values: ble, serial, devices]\n\n"
                  "  tip: a similar value exists: 'serial'\n\n"
                  "For more information, try '--help'.\n"},
        ErrorCase{"option_value_in_the_wrong_case", "led 1 --state On",
                  "error: invalid value 'On' for '--state <STATE>'\n"
                  "  [possible values: off, on]\n\n"
                  "For more information, try '--help'.\n"},
        ErrorCase{"misspelt_appended_value", "buffer pull -s heat-sink",
                  "error: invalid value 'heat-sink' for '--sensor <SENSOR>'\n"
                  "  [possible values: light, heat, heat_sink]\n\n"
                  "  tip: a similar value exists: 'heat_sink'\n\n"
                  "For more information, try '--help'.\n"},
        ErrorCase{"integer_out_of_range", "led 3 --state on",
                  "error: invalid value '3' for '<INDEX>': 3 is not in 1..=2\n\n"
                  "For more information, try '--help'.\n"},
        ErrorCase{"integer_not_a_number", "led x --state on",
                  "error: invalid value 'x' for '<INDEX>': invalid digit found in string\n\n"
                  "For more information, try '--help'.\n"},
        ErrorCase{"name_too_long", "rename abcdef",
                  "error: invalid value 'abcdef' for '[NAME]': name must be at most 5 bytes "
                  "(got 6)\n\nFor more information, try '--help'.\n"},
        ErrorCase{"option_without_value_at_the_end", "led 1 --state",
                  "error: a value is required for '--state <STATE>' but none was supplied\n"
                  "  [possible values: off, on]\n\nFor more information, try '--help'.\n"},
        ErrorCase{"option_followed_by_a_flag", "led 1 --state --all",
                  "error: a value is required for '--state <STATE>' but none was supplied\n"
                  "  [possible values: off, on]\n\nFor more information, try '--help'.\n"},
        ErrorCase{"required_option_missing", "led 1",
                  "error: the following required arguments were not provided:\n"
                  "  --state <STATE>\n\nUsage: led --state <STATE> <INDEX>\n\n"
                  "For more information, try '--help'.\n"},
        ErrorCase{"option_twice", "led 1 --state on --state off",
                  "error: the argument '--state <STATE>' cannot be used multiple times\n\n"
                  "Usage: led [OPTIONS] --state <STATE> <INDEX>\n\n"
                  "For more information, try '--help'.\n"},
        ErrorCase{"flag_twice", "led 1 --state on --all --all",
                  "error: the argument '--all' cannot be used multiple times\n\n"
                  "Usage: led [OPTIONS] --state <STATE> <INDEX>\n\n"
                  "For more information, try '--help'.\n"},
        ErrorCase{"extra_positional", "select a b",
                  "error: unexpected argument 'b' found\n\nUsage: select <HANDLE>\n\n"
                  "For more information, try '--help'.\n"},
        ErrorCase{"word_after_a_command_without_arguments", "quit now",
                  "error: unexpected argument 'now' found\n\nUsage: quit\n\n"
                  "For more information, try '--help'.\n"},
        ErrorCase{"flag_of_another_command_as_value", "select --all",
                  "error: unexpected argument '--all' found\n\n"
                  "  tip: to pass '--all' as a value, use '-- --all'\n\n"
                  "Usage: select <HANDLE>\n\nFor more information, try '--help'.\n"},
        ErrorCase{"misspelt_option", "led 1 --stat on",
                  "error: unexpected argument '--stat' found\n\n"
                  "  tip: a similar argument exists: '--state'\n\n"
                  "Usage: led --state <STATE> <INDEX>\n\nFor more information, try '--help'.\n"},
        ErrorCase{"value_for_a_flag", "led 1 --state on --all=yes",
                  "error: unexpected value 'yes' for '--all' found; no more were expected\n\n"
                  "Usage: led --state <STATE> --all <INDEX>\n\n"
                  "For more information, try '--help'.\n"},
        ErrorCase{"required_positional_missing", "rename",
                  "error: the following required arguments were not provided:\n  <NAME>\n\n"
                  "Usage: rename <NAME>\n\nFor more information, try '--help'.\n"},
        ErrorCase{"positional_conflicts_with_flag", "rename abc --reset",
                  "error: the argument '[NAME]' cannot be used with '--reset'\n\n"
                  "Usage: rename <NAME>\n\nFor more information, try '--help'.\n"},
        ErrorCase{"required_group_missing", "motor",
                  "error: the following required arguments were not provided:\n"
                  "  <--intensity <INTENSITY>|--state <STATE>>\n\n"
                  "Usage: motor <--intensity <INTENSITY>|--state <STATE>>\n\n"
                  "For more information, try '--help'.\n"},
        ErrorCase{"group_member_out_of_range", "motor --intensity 11",
                  "error: invalid value '11' for '--intensity <INTENSITY>': 11 is not in "
                  "0..=10\n\nFor more information, try '--help'.\n"},
        // A close option of a subcommand named later on the line.
        ErrorCase{"option_of_a_later_subcommand", "buffer --al clear",
                  "error: unexpected argument '--al' found\n\n"
                  "  tip: 'clear --all' exists\n\n"
                  "Usage: buffer <COMMAND>\n\nFor more information, try '--help'.\n"},
        ErrorCase{"misspelt_subcommand", "buffer pul",
                  "error: unrecognized subcommand 'pul'\n\n"
                  "  tip: a similar subcommand exists: 'pull'\n\n"
                  "Usage: buffer <COMMAND>\n\nFor more information, try '--help'.\n"},
        ErrorCase{"required_appended_option_missing", "buffer pull",
                  "error: the following required arguments were not provided:\n"
                  "  --sensor <SENSOR>\n\nUsage: buffer pull --sensor <SENSOR>\n\n"
                  "For more information, try '--help'.\n"},
        ErrorCase{"range_without_its_end", "buffer pull -s heat --from 1",
                  "error: the following required arguments were not provided:\n"
                  "  --to <TO>\n\nUsage: buffer pull --sensor <SENSOR> --from <FROM> --to <TO>\n\n"
                  "For more information, try '--help'.\n"},
        ErrorCase{"range_conflicts_with_last", "buffer pull -s heat --from 1 --to 2 --last 3",
                  "error: the argument '--from <FROM>' cannot be used with '--last <LAST>'\n\n"
                  "Usage: buffer pull --sensor <SENSOR> --from <FROM> --to <TO>\n\n"
                  "For more information, try '--help'.\n"},
        // A negative number as a word of its own is taken for an option.
        ErrorCase{"negative_integer_taken_for_an_option", "buffer pull -s heat --id -1",
                  "error: a value is required for '--id <ID>' but none was supplied\n\n"
                  "For more information, try '--help'.\n"},
        ErrorCase{"negative_float_taken_for_an_option", "buffer pull -s heat --from -1.5 --to 3",
                  "error: a value is required for '--from <FROM>' but none was supplied\n\n"
                  "For more information, try '--help'.\n"},
        ErrorCase{"option_followed_by_an_unknown_option", "led 1 --state --bogus",
                  "error: a value is required for '--state <STATE>' but none was supplied\n"
                  "  [possible values: off, on]\n\nFor more information, try '--help'.\n"},
        ErrorCase{"integer_beyond_its_type", "buffer pull -s heat --id 4294967296",
                  "error: invalid value '4294967296' for '--id <ID>': 4294967296 is not in "
                  "0..=4294967295\n\nFor more information, try '--help'.\n"},
        ErrorCase{"float_not_a_number", "buffer pull -s heat --to x",
                  "error: invalid value 'x' for '--to <TO>': invalid float literal\n\n"
                  "For more information, try '--help'.\n"},
        ErrorCase{"option_conflicts_with_several", "buffer clear --handle h --id 3 --all",
                  "error: the argument '--handle <HANDLE>' cannot be used with:\n"
                  "  --id <ID>\n  --all\n\nUsage: buffer clear --handle <HANDLE>\n\n"
                  "For more information, try '--help'.\n"},
        ErrorCase{"help_for_an_unknown_command", "help nope",
                  "error: unrecognized subcommand 'nope'\n\nUsage: <COMMAND>\n\n"
                  "For more information, try 'help'.\n"},
        ErrorCase{"help_for_an_unknown_subcommand", "help buffer nope",
                  "error: unrecognized subcommand 'nope'\n\nUsage: buffer <COMMAND>\n\n"
                  "For more information, try '--help'.\n"}),
    test_support::CaseName());

// Help requests also come back as failed parses. Only the start of each page is compared.
TEST(Parser, HelpRequestsAreNotErrors) {
  struct Case {
    const char* line;
    ErrorKind kind;
    const char* starts_with;
  };
  // "help select" and "select --help" show the long description while "select -h" shows the short
  // one. "buffer help pull" and "help buffer pull" reach the same page.
  const Case cases[] = {
      {"help", ErrorKind::DisplayHelp, "Lamp talks to lamps.\n\nUse `select` to pick one.\n"},
      {"help select", ErrorKind::DisplayHelp, "Select which lamp later commands target.\n"},
      {"select -h", ErrorKind::DisplayHelp, "Select a lamp\n"},
      {"select --help", ErrorKind::DisplayHelp, "Select which lamp later commands target.\n"},
      {"buffer help pull", ErrorKind::DisplayHelp, "Pull readings\n\nUsage: buffer pull "},
      {"help buffer pull", ErrorKind::DisplayHelp, "Pull readings\n\nUsage: buffer pull "},
      {"buffer", ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, "Manage buffers\n"},
      // An earlier word is parsed before the help flag is reached.
      {"led 1 --help", ErrorKind::DisplayHelp, "Turn a lamp LED on or off\n"},
  };
  for (const auto& c : cases) {
    // Each line gets a fresh grammar, so no case depends on an earlier one.
    auto parsed = lamp_language().try_parse_from(words(c.line));
    ASSERT_FALSE(parsed) << c.line;
    EXPECT_EQ(parsed.error().kind(), c.kind) << c.line;
    EXPECT_TRUE(parsed.error().message().starts_with(c.starts_with)) << c.line << "\n"
                                                                     << parsed.error().message();
    // Explicit help requests exit with 0. The page shown for a missing subcommand exits with 2,
    // like an error.
    EXPECT_EQ(parsed.error().exit_code(), c.kind == ErrorKind::DisplayHelp ? 0 : 2);
  }
}

// A grammar built once and kept serves every later parse as a fresh one would.
TEST(Parser, EveryPieceParsesOnItsOwn) {
  const auto language = lamp_language().built();
  // index 9 fails the 1..=2 range check. The message must equal the one from a fresh grammar, and
  // the next parse must succeed with its own value, so the failure leaves nothing behind in the
  // kept grammar.
  const auto failed = language.try_parse_from(words("led 9 --state on"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), parse_error("led 9 --state on"));
  auto second = language.try_parse_from(words("led 1 --state on"));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->subcommand_matches()->get<std::int64_t>("index"), 1);
}

TEST(Parser, ErrorTextIsPlainUnlessStylingIsAsked) {
  // The wrong-case value fails as "not a possible value", so this is an ordinary error message to
  // style.
  auto parsed = lamp_language().try_parse_from(words("list BLE"));
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message().find('\x1b'), std::string::npos);
  // render(false) gives exactly the plain message.
  EXPECT_EQ(parsed.error().render(false), parsed.error().message());
  const auto styled = parsed.error().render(true);
  // Styling marks "error:" in bold red and the offending value in yellow, each followed by a
  // reset.
  EXPECT_TRUE(styled.starts_with("\x1b[1m\x1b[31merror:\x1b[0m "));
  EXPECT_NE(styled.find("\x1b[33mBLE\x1b[0m"), std::string::npos);
}

TEST(Parser, CommandErrorOfOnesOwnUsesTheParserLayout) {
  // Command::error builds an error with the parser's layout: the given text, the command's usage
  // and the root's "try 'help'" hint.
  const auto root = lamp_language().built();
  EXPECT_EQ(
      root.error(ErrorKind::MissingSubcommand, "a subcommand is required but one was not provided")
          .message(),
      "error: a subcommand is required but one was not provided\n\nUsage: <COMMAND>\n\n"
      "For more information, try 'help'.\n");
}

}  // namespace
}  // namespace platform::cli
