// The grammar of the command language, declared with the command-line parser, and the
// conversion of a successful parse into a command.
//
// A multicall root (`add_repl_grammar`) whose subcommands are the command words of
// `UserCommand` (`add_user_commands`); `configure` nests the subcommands of `ConfigCommand`
// and `buffer` those of `BufferCommand`. Each command word is declared once, its grammar
// beside its conversion, in one table per level. The grammar is built once per process and
// then only read (see parse.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/cli/command.hpp"
#include "platform/cli/error.hpp"
#include "platform/cli/matches.hpp"
#include "platform/cli/value.hpp"
#include "platform/result/expected.hpp"
#include "repl/buffer_command.hpp"
#include "repl/commands.hpp"
#include "repl/config_command.hpp"

namespace orvane::repl {

// A parse result that the conversion cannot turn into a command. A parse by this grammar
// never gives one; the caller renders it like a parse error.
class ConversionError {
 public:
  ConversionError(platform::cli::ErrorKind kind, std::string message)
      : kind_(kind), message_(std::move(message)) {}

  platform::cli::ErrorKind kind() const { return kind_; }
  // The reason alone; the grammar renders it in the parser's layout.
  const std::string& message() const { return message_; }

 private:
  platform::cli::ErrorKind kind_;
  std::string message_;
};

// The root of the command language: multicall (the first word is the command), a command
// required, help when nothing follows, no -h/--help or -V/--version of its own, the about
// texts and the text after the help; then every command word (`add_user_commands`).
platform::cli::Command add_repl_grammar(platform::cli::Command root);

// Adds the 19 command words, in the order of `UserCommand`'s variants, with their
// arguments and help texts; `configure` and `buffer` with their subcommands.
platform::cli::Command add_user_commands(platform::cli::Command root);
// The command that the chosen command word and its values stand for.
platform::Expected<UserCommand, ConversionError> user_command_from_parse(
    const platform::cli::Matches& root);

// Adds the thirteen configuration subcommands to `configure`.
platform::cli::Command add_config_commands(platform::cli::Command configure);
// From the values of `configure` (the chosen subcommand is taken from them).
platform::Expected<ConfigCommand, ConversionError> config_command_from_parse(
    const platform::cli::Matches& configure);

// Adds the five buffer subcommands to `buffer`.
platform::cli::Command add_buffer_commands(platform::cli::Command buffer);
// From the values of `buffer` (the chosen subcommand is taken from them).
platform::Expected<BufferCommand, ConversionError> buffer_command_from_parse(
    const platform::cli::Matches& buffer);

// The values of an `--fs` option: the rates written in their shortest form ("250", "0.1"),
// in list order, each accepted only as written; yields the rate as a double.
platform::cli::ValueParser fs_value_parser(std::span<const double> rates);
// `--sps`: the PPG raw rates "50" ... "800"; yields the rate as an unsigned integer.
platform::cli::ValueParser sps_value_parser();
// `--avg`: the PPG averaging factors "1" ... "32"; yields the factor as an unsigned integer.
platform::cli::ValueParser avg_value_parser();

inline constexpr std::size_t kMaxDeviceNameBytes = 14;
// A device name of at most 14 bytes of UTF-8 comes back unchanged; a longer one gives
// "device name must be at most 14 bytes (got N)".
platform::Expected<std::string, std::string> validate_device_name(std::string_view name);

}  // namespace orvane::repl
