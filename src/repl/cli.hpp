// The program's own command line: `BridgeCli` and its subcommands (`Commands`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/cli/command.hpp"
#include "platform/cli/error.hpp"
#include "platform/cli/matches.hpp"
#include "platform/result/expected.hpp"

namespace orvane::repl {

// Where the command line is documented online; help pages of the command line and of the
// interactive command language end with it.
inline constexpr std::string_view kDocumentationHost = "https://orvane.dev";
inline constexpr std::string_view kDocumentationPath = "/cli";
// "Online documentation: https://orvane.dev/cli"
std::string online_documentation_text();

inline constexpr std::string_view kProgramName = "orvane";
inline constexpr std::string_view kProgramVersion = "2.0.0";

// The shells `completion` writes scripts for, in the order they are offered.
enum class CompletionShell { Bash, Fish, PowerShell, Zsh };
std::string_view completion_shell_name(CompletionShell shell);

struct Commands {
  struct Repl {
    bool operator==(const Repl&) const = default;
  };
  struct Dfu {
    std::string handle;
    std::string dfu_package;
    bool resume = false;
    bool operator==(const Dfu&) const = default;
  };
  struct Completion {
    CompletionShell shell = CompletionShell::Bash;
    bool operator==(const Completion&) const = default;
  };
  struct Schema {
    std::string output;
    bool operator==(const Schema&) const = default;
  };
  using Variant = std::variant<Repl, Dfu, Completion, Schema>;

  Variant value;
  bool operator==(const Commands&) const = default;
};

struct BridgeCli {
  bool pretty = false;
  std::optional<std::string> tcp_in;
  std::optional<std::string> tcp_out;
  std::optional<std::string> udp_out;
  bool lsl = false;
  bool no_stdout_data = false;
  std::uint8_t verbose = 0;
  std::uint8_t quiet = 0;
  std::optional<Commands> command;

  bool operator==(const BridgeCli&) const = default;

  // The declaration of the command line, as the parser and the completion generators use it.
  static platform::cli::Command command_definition();

  // Parses the process arguments (the first is the program path). A command line that does
  // not parse, and a help or version request, come back as the parser's error value, which
  // says where its text goes and with which status the program ends.
  static platform::Expected<BridgeCli, platform::cli::Error> try_parse_from(
      const std::vector<std::string>& args);

  static BridgeCli from_matches(const platform::cli::Matches& matches);
};

}  // namespace orvane::repl
