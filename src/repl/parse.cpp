#include "repl/parse.hpp"

#include "platform/cli/command.hpp"
#include "platform/text/words.hpp"
#include "repl/cli.hpp"
#include "repl/grammar.hpp"

namespace orvane::repl {

namespace {

// Built on first use and only read after that; building it costs many times a parse.
const platform::cli::Command& repl_grammar() {
  static const platform::cli::Command grammar =
      add_repl_grammar(platform::cli::Command(std::string(kProgramName))).built();
  return grammar;
}

}  // namespace

platform::Expected<UserCommand, std::string> parse_input(std::string_view piece) {
  const auto words = platform::text::split_whitespace(piece);
  const auto& grammar = repl_grammar();
  auto matches = grammar.try_parse_from(words);
  if (!matches) return platform::unexpected(matches.error().message());
  auto command = user_command_from_parse(*matches);
  if (!command) {
    const auto& error = command.error();
    return platform::unexpected(grammar.error(error.kind(), error.message()).message());
  }
  return std::move(*command);
}

}  // namespace orvane::repl
