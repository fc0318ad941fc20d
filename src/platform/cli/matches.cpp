/*
 * Answers lookups on one level of parsed arguments by a linear search on id, giving zero, empty or
 * null when the id is absent, and nests the chosen subcommand's result.
 */
#include "platform/cli/matches.hpp"

namespace platform::cli {

const MatchedArg* Matches::find(std::string_view id) const {
  for (const auto& arg : args_) {
    if (arg.id == id) return &arg;
  }
  return nullptr;
}

bool Matches::explicitly_given(std::string_view id) const {
  const auto* arg = find(id);
  return arg != nullptr && arg->source == ValueSource::CommandLine;
}

std::uint8_t Matches::count(std::string_view id) const {
  const auto* arg = find(id);
  return arg == nullptr ? 0 : arg->count;
}

std::vector<Value> Matches::values(std::string_view id) const {
  const auto* arg = find(id);
  return arg == nullptr ? std::vector<Value>{} : arg->values;
}

void Matches::set_subcommand(std::string name, Matches matches) {
  subcommand_name_ = std::move(name);
  // Clearing first keeps a single nested result, so a later call replaces the earlier one.
  subcommand_.clear();
  subcommand_.push_back(std::move(matches));
}

}  // namespace platform::cli
