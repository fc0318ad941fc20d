// The values found by a successful parse, one level per command on the path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/value.hpp"

namespace platform::cli {

enum class ValueSource { DefaultValue, CommandLine };

struct MatchedArg {
  std::string id;
  ValueSource source = ValueSource::CommandLine;
  std::vector<Value> values;     // parsed, in the order given
  std::vector<std::string> raw;  // as typed
  std::uint8_t count = 0;        // occurrences of a counted flag (saturates at 255)
};

class Matches {
 public:
  // True when the argument has a value, from the command line or a default.
  bool contains(std::string_view id) const { return find(id) != nullptr; }
  // True when the argument was written on the command line.
  bool explicitly_given(std::string_view id) const;
  // A flag: true when given.
  bool flag(std::string_view id) const { return explicitly_given(id); }
  // A counted flag: the number of occurrences (0 when absent).
  std::uint8_t count(std::string_view id) const;

  // The first value of the argument, as the requested type, when present and of that type.
  template <class T>
  std::optional<T> get(std::string_view id) const {
    const auto* arg = find(id);
    if (arg == nullptr || arg->values.empty()) return std::nullopt;
    if (const auto* value = std::get_if<T>(&arg->values.front())) return *value;
    return std::nullopt;
  }
  std::optional<std::string> text(std::string_view id) const { return get<std::string>(id); }
  // Every value of the argument, in the order given.
  std::vector<Value> values(std::string_view id) const;

  const MatchedArg* find(std::string_view id) const;
  const std::vector<MatchedArg>& args() const { return args_; }

  // The chosen subcommand (by its name, also when an alias was typed) and its values.
  const std::string* subcommand_name() const {
    return subcommand_.empty() ? nullptr : &subcommand_name_;
  }
  const Matches* subcommand_matches() const {
    return subcommand_.empty() ? nullptr : &subcommand_.front();
  }

  // Used by the parser to fill the result.
  std::vector<MatchedArg>& mutable_args() { return args_; }
  void set_subcommand(std::string name, Matches matches);
  Matches* mutable_subcommand() { return subcommand_.empty() ? nullptr : &subcommand_.front(); }

 private:
  std::vector<MatchedArg> args_;
  std::string subcommand_name_;
  std::vector<Matches> subcommand_;  // zero or one
};

}  // namespace platform::cli
