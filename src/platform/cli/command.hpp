// The grammar of a command line: commands with arguments, groups and nested subcommands.
//
// A grammar is a plain value built with chained setters and walked with the getters (the
// completion generators do). `Command::try_parse_from` parses words with it; the help pages,
// usage lines and error texts come from the same declaration.
//
//   Command("tool").version("1.0").about("Does things")
//       .arg(Arg("verbose").short_name('v').long_name("verbose").action(ArgAction::Count)
//                .global().help("More output"))
//       .subcommand(Command("run").arg(Arg("file").value_name("FILE").required()));
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/error.hpp"
#include "platform/cli/matches.hpp"
#include "platform/cli/styled_text.hpp"
#include "platform/cli/value.hpp"
#include "platform/result/expected.hpp"

namespace platform::cli {

enum class ArgAction {
  Set,      // takes one value, at most once
  Append,   // takes one value per occurrence, may repeat (a positional takes all that follow)
  SetTrue,  // a flag, at most once
  Count,    // a flag counted per occurrence
  Help,     // shows the help page (long with the long name, short with the short name)
  Version,  // shows the version line
};

class Arg {
 public:
  // An argument without short or long name is positional.
  explicit Arg(std::string id) : id_(std::move(id)) {}

  Arg& short_name(char name) {
    short_ = name;
    return *this;
  }
  Arg& long_name(std::string name) {
    long_ = std::move(name);
    return *this;
  }
  Arg& value_name(std::string name) {
    value_name_ = std::move(name);
    return *this;
  }
  Arg& help(std::string text) {
    help_ = std::move(text);
    return *this;
  }
  Arg& long_help(std::string text) {
    long_help_ = std::move(text);
    return *this;
  }
  Arg& action(ArgAction action) {
    action_ = action;
    return *this;
  }
  Arg& required(bool on = true) {
    required_ = on;
    return *this;
  }
  // Accepted by every subcommand below the command that declares it, also after the
  // subcommand's own arguments.
  Arg& global(bool on = true) {
    global_ = on;
    return *this;
  }
  Arg& hide(bool on = true) {
    hidden_ = on;
    return *this;
  }
  Arg& default_value(std::string value) {
    default_values_.push_back(std::move(value));
    return *this;
  }
  Arg& conflicts_with(std::string id) {
    conflicts_.push_back(std::move(id));
    return *this;
  }
  Arg& requires_arg(std::string id) {
    requires_.push_back(std::move(id));
    return *this;
  }
  Arg& required_unless_present(std::string id) {
    required_unless_.push_back(std::move(id));
    return *this;
  }
  Arg& value_parser(ValueParser parser) {
    parser_ = std::move(parser);
    return *this;
  }
  Arg& display_order(std::size_t order) {
    display_order_ = order;
    return *this;
  }

  const std::string& id() const { return id_; }
  std::optional<char> short_name() const { return short_; }
  const std::string& long_name() const { return long_; }
  bool has_long() const { return !long_.empty(); }
  // The value name, or the id in capitals when none was set.
  std::string value_name() const;
  const std::optional<std::string>& help() const { return help_; }
  const std::optional<std::string>& long_help() const { return long_help_; }
  ArgAction action() const { return action_; }
  bool is_required() const { return required_; }
  bool is_global() const { return global_; }
  bool is_hidden() const { return hidden_; }
  bool is_positional() const { return !short_ && long_.empty(); }
  bool takes_value() const { return action_ == ArgAction::Set || action_ == ArgAction::Append; }
  // A positional that collects every remaining positional word.
  bool is_multiple() const { return action_ == ArgAction::Append; }
  const std::vector<std::string>& default_values() const { return default_values_; }
  const std::vector<std::string>& conflicts() const { return conflicts_; }
  const std::vector<std::string>& requirements() const { return requires_; }
  const std::vector<std::string>& required_unless() const { return required_unless_; }
  const ValueParser& parser() const { return parser_; }
  const std::vector<PossibleValue>& possible_values() const { return parser_.possible_values(); }
  std::optional<std::size_t> display_order() const { return display_order_; }
  // 1-based position among the positionals of a built command (0 for options).
  std::size_t index() const { return index_; }

  // As usage and messages show it: "--name <VALUE>", "-n", "--count...", "<FILE>", "[FILE]".
  std::string display() const;
  StyledText styled(std::optional<bool> required = std::nullopt) const;
  // The part after the name: " <VALUE>", "...", or the value name of a positional.
  StyledText styled_suffix(std::optional<bool> required = std::nullopt) const;

 private:
  friend class Command;
  friend struct Builder;

  std::string id_;
  std::optional<char> short_;
  std::string long_;
  std::string value_name_;
  std::optional<std::string> help_;
  std::optional<std::string> long_help_;
  ArgAction action_ = ArgAction::Set;
  bool required_ = false;
  bool global_ = false;
  bool hidden_ = false;
  std::vector<std::string> default_values_;
  std::vector<std::string> conflicts_;
  std::vector<std::string> requires_;
  std::vector<std::string> required_unless_;
  ValueParser parser_ = ValueParser::text();
  std::optional<std::size_t> display_order_;
  std::size_t index_ = 0;
};

// Arguments that belong together: a required group needs one of them; unless `multiple` is
// set, its members exclude each other.
class ArgGroup {
 public:
  explicit ArgGroup(std::string id) : id_(std::move(id)) {}

  ArgGroup& arg(std::string id) {
    args_.push_back(std::move(id));
    return *this;
  }
  ArgGroup& required(bool on = true) {
    required_ = on;
    return *this;
  }
  ArgGroup& multiple(bool on = true) {
    multiple_ = on;
    return *this;
  }

  const std::string& id() const { return id_; }
  const std::vector<std::string>& args() const { return args_; }
  bool is_required() const { return required_; }
  bool is_multiple() const { return multiple_; }

 private:
  std::string id_;
  std::vector<std::string> args_;
  bool required_ = false;
  bool multiple_ = false;
};

class Command {
 public:
  explicit Command(std::string name) : name_(std::move(name)) {}

  Command& version(std::string text) {
    version_ = std::move(text);
    return *this;
  }
  Command& about(std::string text) {
    about_ = std::move(text);
    return *this;
  }
  Command& long_about(std::string text) {
    long_about_ = std::move(text);
    return *this;
  }
  Command& after_help(std::string text) {
    after_help_ = std::move(text);
    return *this;
  }
  Command& after_long_help(std::string text) {
    after_long_help_ = std::move(text);
    return *this;
  }
  // Another accepted word for this subcommand, not listed in help.
  Command& alias(std::string name) {
    aliases_.push_back(std::move(name));
    return *this;
  }
  Command& arg(Arg arg);
  Command& group(ArgGroup group) {
    groups_.push_back(std::move(group));
    return *this;
  }
  Command& subcommand(Command command);
  Command& subcommand_required(bool on = true) {
    subcommand_required_ = on;
    return *this;
  }
  // Shows the short help page (as an error) when no argument at all follows the command.
  Command& arg_required_else_help(bool on = true) {
    arg_required_else_help_ = on;
    return *this;
  }
  // The first word names the subcommand to run instead of the program; the root then has
  // no name of its own in usage lines, no -h/--help and no -V/--version.
  Command& multicall(bool on = true) {
    multicall_ = on;
    return *this;
  }
  Command& disable_help_flag(bool on = true) {
    disable_help_flag_ = on;
    return *this;
  }
  Command& disable_version_flag(bool on = true) {
    disable_version_flag_ = on;
    return *this;
  }
  Command& disable_help_subcommand(bool on = true) {
    disable_help_subcommand_ = on;
    return *this;
  }
  Command& hide(bool on = true) {
    hidden_ = on;
    return *this;
  }
  // The program name shown in usage lines (normally the file name it was started under).
  Command& bin_name(std::string name) {
    bin_name_ = std::move(name);
    return *this;
  }
  Command& subcommand_value_name(std::string name) {
    subcommand_value_name_ = std::move(name);
    return *this;
  }

  const std::string& name() const { return name_; }
  const std::optional<std::string>& version() const { return version_; }
  const std::optional<std::string>& about() const { return about_; }
  const std::optional<std::string>& long_about() const { return long_about_; }
  const std::optional<std::string>& after_help() const { return after_help_; }
  const std::optional<std::string>& after_long_help() const { return after_long_help_; }
  const std::vector<std::string>& aliases() const { return aliases_; }
  const std::vector<Arg>& args() const { return args_; }
  const std::vector<ArgGroup>& groups() const { return groups_; }
  const std::vector<Command>& subcommands() const { return subcommands_; }
  bool is_subcommand_required() const { return subcommand_required_; }
  bool is_arg_required_else_help() const { return arg_required_else_help_; }
  bool is_multicall() const { return multicall_; }
  bool is_help_flag_disabled() const { return disable_help_flag_; }
  bool is_version_flag_disabled() const { return disable_version_flag_; }
  bool is_help_subcommand_disabled() const { return disable_help_subcommand_; }
  bool is_hidden() const { return hidden_; }
  // The `help` subcommand that building adds; its words name subcommands of its parent.
  bool is_generated_help() const { return generated_help_; }
  const std::string& subcommand_value_name() const { return subcommand_value_name_; }
  std::optional<std::size_t> display_order() const { return display_order_; }

  const Arg* find_arg(std::string_view id) const;
  const ArgGroup* find_group(std::string_view id) const;
  // By name or alias.
  const Command* find_subcommand(std::string_view word) const;
  const Arg* find_long(std::string_view name) const;
  const Arg* find_short(char name) const;
  bool has_subcommands() const { return !subcommands_.empty(); }
  bool has_visible_subcommands() const;
  bool has_positionals() const;

  // The grammar as the parser uses it: -h/--help (and -V/--version on a command with a
  // version) added, a `help` subcommand added to every command with subcommands, global
  // arguments copied into the subcommands, positionals numbered and the names that usage
  // lines show filled in. `bin_name` is the program name for usage lines (empty: the
  // command's name). Building twice changes nothing.
  Command built(std::string_view bin_name = {}) const;
  bool is_built() const { return built_; }
  // As shown in usage lines ("tool sub") and in messages ("'tool sub' requires ...").
  std::string usage_name() const;
  std::string bin_name_or_name() const;
  std::string display_name() const;
  bool long_help_exists() const { return long_help_exists_; }

  // Parses the words of a command line. The first word is the program path (its file name
  // becomes the name in usage lines), or with `multicall` the subcommand word. A grammar
  // parsed many times is best built once and kept: a built command is parsed as it stands
  // (and keeps the program name it was built with), any other is built for each parse.
  platform::Expected<Matches, Error> try_parse_from(const std::vector<std::string>& words) const;

  // On a built command: its help page (the long one when asked for and one exists), its
  // usage line ("Usage: ..."), its version line, and an error of one's own laid out like
  // the parser's ("error: " message, usage line, and where to find more information).
  StyledText render_help(bool use_long) const;
  StyledText render_usage() const;
  std::string render_version() const;
  Error error(ErrorKind kind, std::string_view message) const;

 private:
  friend struct Builder;

  std::string name_;
  std::optional<std::string> version_;
  std::optional<std::string> about_;
  std::optional<std::string> long_about_;
  std::optional<std::string> after_help_;
  std::optional<std::string> after_long_help_;
  std::vector<std::string> aliases_;
  std::vector<Arg> args_;
  std::vector<ArgGroup> groups_;
  std::vector<Command> subcommands_;
  bool subcommand_required_ = false;
  bool arg_required_else_help_ = false;
  bool multicall_ = false;
  bool disable_help_flag_ = false;
  bool disable_version_flag_ = false;
  bool disable_help_subcommand_ = false;
  bool hidden_ = false;
  std::optional<std::string> bin_name_;
  std::optional<std::string> usage_name_;
  std::optional<std::string> display_name_;
  std::string subcommand_value_name_ = "COMMAND";
  std::optional<std::size_t> display_order_;
  std::size_t next_display_order_ = 0;
  std::size_t next_subcommand_order_ = 0;
  bool built_ = false;
  bool long_help_exists_ = false;
  bool generated_help_ = false;
};

}  // namespace platform::cli
