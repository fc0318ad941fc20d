#include "repl/parse.hpp"

#include "platform/cli/command.hpp"
#include "platform/text/words.hpp"
#include "repl/cli.hpp"
#include "repl/grammar.hpp"

namespace orvane::repl {

namespace {

platform::cli::Command fresh_grammar() {
  return add_repl_grammar(platform::cli::Command(std::string(kProgramName)));
}

}  // namespace

platform::Expected<UserCommand, std::string> parse_input(std::string_view piece) {
  const auto words = platform::text::split_whitespace(piece);
  auto matches = fresh_grammar().try_parse_from(words);
  if (!matches) return platform::unexpected(matches.error().message());
  auto command = user_command_from_parse(*matches);
  if (!command) {
    const auto& error = command.error();
    return platform::unexpected(
        fresh_grammar().built().error(error.kind(), error.message()).message());
  }
  return std::move(*command);
}

}  // namespace orvane::repl
