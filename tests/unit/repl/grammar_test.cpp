/*
 * Checks the grammar helpers. The rate and PPG value parsers must list and accept exactly the
 * values of their source lists, and device names are limited by UTF-8 byte count. Converting raw
 * parse matches that lack a required subcommand or argument, or that name a word the grammar
 * lacks, must give an error rather than a command.
 */
#include "repl/grammar.hpp"

#include <gtest/gtest.h>

#include "device/rate_validation.hpp"
#include "platform/json/writer.hpp"

namespace orvane::repl {
namespace {

namespace cli = platform::cli;

// Collects a parser's value names in the order the parser lists them.
std::vector<std::string> names(const cli::ValueParser& parser) {
  std::vector<std::string> out;
  for (const auto& value : parser.possible_values()) out.push_back(value.name);
  return out;
}

// The grammar offers exactly the rates the device model accepts.
TEST(ReplGrammar, RateValuesComeFromThePermittedRates) {
  const std::span<const double> lists[] = {device::kEcgRates, device::kEmgRates, device::kEdaRates,
                                           device::kImuRates, device::kTemperatureRates};
  for (const auto rates : lists) {
    // Builds the --fs parser from one rate list; it must offer one value per rate.
    const auto parser = fs_value_parser(rates);
    ASSERT_EQ(parser.possible_values().size(), rates.size());
    for (const double rate : rates) {
      // Each rate is turned back into text with plain_number and must parse to the same double, so
      // the listed names and the parser agree.
      const auto parsed = parser.parse(platform::json::plain_number(rate));
      ASSERT_TRUE(parsed);
      EXPECT_EQ(std::get<double>(*parsed), rate);
      EXPECT_TRUE(device::validate_fs(rates, "x", rate));
    }
  }
  // Whole rates are written without a fraction, as 1 rather than 1.0, and 0.1 keeps its leading
  // zero.
  EXPECT_EQ(names(fs_value_parser(device::kTemperatureRates)),
            (std::vector<std::string>{"0.1", "1", "2", "10"}));
  EXPECT_EQ(names(sps_value_parser()),
            (std::vector<std::string>{"50", "100", "200", "400", "800"}));
  EXPECT_EQ(names(avg_value_parser()), (std::vector<std::string>{"1", "2", "4", "8", "16", "32"}));
  // The sample rate parses to an unsigned 64-bit integer, not a double.
  EXPECT_EQ(std::get<std::uint64_t>(*sps_value_parser().parse("800")), 800u);
}

TEST(ReplGrammar, DeviceNamesAreMeasuredInBytes) {
  // Fourteen ASCII letters make 14 bytes, the limit. A fifteenth letter is rejected, with the
  // count in the message.
  EXPECT_EQ(validate_device_name("ABCDEFGHIJKLMN").value(), "ABCDEFGHIJKLMN");
  EXPECT_EQ(validate_device_name("ABCDEFGHIJKLMNO").error(),
            "device name must be at most 14 bytes (got 15)");
  EXPECT_EQ(validate_device_name("\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9").error(),
            "device name must be at most 14 bytes (got 16)");
}

// Parse results this grammar never produces still convert to an error, not a command.
TEST(ReplGrammar, ConversionGuardsAgainstForeignParseResults) {
  const cli::Matches empty;
  auto none = user_command_from_parse(empty);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), cli::ErrorKind::MissingSubcommand);
  EXPECT_EQ(none.error().message(), "a subcommand is required but one was not provided");

  cli::Matches ping;
  // The grammar has no ping word, so matches naming it are reported as an unrecognised subcommand.
  ping.set_subcommand("ping", cli::Matches{});
  auto unknown = user_command_from_parse(ping);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), cli::ErrorKind::InvalidSubcommand);
  EXPECT_EQ(unknown.error().message(), "the subcommand 'ping' wasn't recognized");

  cli::Matches select;
  select.set_subcommand("select", cli::Matches{});
  // Here the missing argument is named plainly as handle, not as <HANDLE> as in the parser's own
  // messages.
  EXPECT_EQ(user_command_from_parse(select).error().message(),
            "the following required argument was not provided: handle");

  cli::Matches export_matches;
  export_matches.set_subcommand("export", cli::Matches{});
  cli::Matches buffer;
  buffer.set_subcommand("buffer", export_matches);
  // The check reaches nested subcommands: buffer export without its format argument.
  EXPECT_EQ(user_command_from_parse(buffer).error().message(),
            "the following required argument was not provided: format");

  cli::Matches configure;
  configure.set_subcommand("configure", cli::Matches{});
  // configure without an inner config word gives the same missing-subcommand error as empty
  // matches.
  EXPECT_EQ(user_command_from_parse(configure).error().message(),
            "a subcommand is required but one was not provided");
}

}  // namespace
}  // namespace orvane::repl
