// Shared internals of the parser, help pages, usage lines and error texts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/cli/command.hpp"
#include "platform/cli/error.hpp"
#include "platform/cli/styled_text.hpp"

namespace platform::cli::detail {

using IdList = std::vector<std::string>;
using IsPresent = std::function<bool(const std::string& id)>;

// Inserts `id` unless it is there already; keeps the first position.
void insert_unique(IdList& list, const std::string& id);

// Required arguments of the command, then its required groups, in declaration order.
IdList required_graph(const Command& cmd);
// Everything the argument requires, following requirements of requirements.
IdList unroll_arg_requires(const Command& cmd, const std::string& id);
IdList groups_for_arg(const Command& cmd, const std::string& id);
// The member arguments of a group.
IdList group_members(const Command& cmd, const std::string& id);
// "<--a <A>|--b <B>>" for a group.
StyledText format_group(const Command& cmd, const std::string& id);

// "Usage: " and the usage: the full one when `used` is empty, otherwise the one naming the
// arguments that were used and the ones still required.
StyledText usage_with_title(const Command& cmd, const IdList& used,
                            const IdList* required = nullptr);
StyledText usage_no_title(const Command& cmd, const IdList& used, const IdList* required);
// Required arguments (and groups) not present, as usage shows them.
std::vector<StyledText> required_usage_from(const Command& cmd, const IdList& incls,
                                            const IsPresent* present, bool incl_last,
                                            const IdList* required);

StyledText help_page(const Command& cmd, bool use_long);

// What an error says, filled by the parser; rendered in one layout by `make_error`.
struct ErrorContext {
  explicit ErrorContext(ErrorKind error_kind) : kind(error_kind) {}

  ErrorKind kind;
  std::string invalid_arg;
  std::optional<std::string> invalid_value;
  std::optional<std::string> invalid_subcommand;
  std::optional<std::vector<std::string>> valid_values;
  std::optional<std::vector<std::string>> valid_subcommands;
  // The other argument(s) of a conflict; equal to invalid_arg for "used multiple times".
  std::vector<std::string> prior_args;
  std::optional<std::vector<std::string>> suggested_subcommands;
  std::optional<std::string> suggested_arg;
  std::optional<std::string> suggested_value;
  std::vector<StyledText> suggestions;
  std::vector<std::string> missing;   // required arguments not provided
  std::optional<std::string> source;  // the reason after "invalid value ... for ...: "
  std::optional<StyledText> usage;
};

Error make_error(const Command& cmd, const ErrorContext& context);
// Where the error text sends the user for more: "--help", "help", or nowhere.
std::optional<std::string> help_flag(const Command& cmd);

}  // namespace platform::cli::detail
