/*
 * Implements how arguments are shown, the lookups over a command's arguments and subcommands, and
 * the build step that turns a declared grammar into the form used for parsing and help.
 * Builder::build adds the generated help and version flags and the help subcommand, copies global
 * arguments down, numbers positionals and fills in the names shown in usage lines. Only after that
 * does it recurse into each subcommand, and built_ makes a second run do nothing. Command::built
 * builds a copy, so the declaration itself stays unbuilt. The rendering methods hand off to detail
 * functions and rely on those filled-in fields.
 */
#include "platform/cli/command.hpp"

#include <algorithm>

#include "platform/cli/detail.hpp"

namespace platform::cli {

namespace {

// Placed after the orders that declared arguments and subcommands get automatically, which count
// up from 0.
constexpr std::size_t kLastDisplayOrder = 999;

// Only ASCII a–z change; every other byte is kept.
std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// "/usr/bin/tool" gives "tool"; a path without a slash comes back whole; a trailing slash gives
// empty text.
std::string file_name(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

// ---- Arg ----

std::string Arg::value_name() const { return value_name_.empty() ? upper(id_) : value_name_; }

StyledText Arg::styled_suffix(std::optional<bool> required) const {
  StyledText out;
  if (takes_value() && !is_positional()) out.push(Style::Placeholder, " ");
  if (takes_value() || is_positional()) {
    // An explicit `required` overrides the argument's own flag. Then a positional shows as
    // "<FILE>" when required and "[FILE]" when optional, and an option value always shows as
    // "<NAME>".
    const bool is_required = required.value_or(required_);
    std::string rendered =
        is_positional() && !is_required ? "[" + value_name() + "]" : "<" + value_name() + ">";
    if (is_positional() && is_multiple()) rendered += "...";
    out.push(Style::Placeholder, rendered);
  } else if (action_ == ArgAction::Count) {
    out.push(Style::Placeholder, "...");
  }
  return out;
}

StyledText Arg::styled(std::optional<bool> required) const {
  StyledText out;
  // The long name wins when both are set; a positional has neither and shows only its suffix.
  if (!long_.empty()) {
    out.push(Style::Literal, "--" + long_);
  } else if (short_) {
    out.push(Style::Literal, std::string("-") + *short_);
  }
  out.push(styled_suffix(required));
  return out;
}

std::string Arg::display() const { return styled().plain(); }

// ---- Command: declaration ----

Command& Command::arg(Arg arg) {
  // Only options get an automatic order, taken from declaration order; an order set explicitly is
  // kept, and positionals stay unordered.
  if (!arg.is_positional() && !arg.display_order_) arg.display_order_ = next_display_order_++;
  args_.push_back(std::move(arg));
  return *this;
}

Command& Command::subcommand(Command command) {
  // Subcommands use their own counter, so their orders are independent of the argument orders.
  if (!command.display_order_) command.display_order_ = next_subcommand_order_++;
  subcommands_.push_back(std::move(command));
  return *this;
}

const Arg* Command::find_arg(std::string_view id) const {
  for (const auto& arg : args_) {
    if (arg.id() == id) return &arg;
  }
  return nullptr;
}

const ArgGroup* Command::find_group(std::string_view id) const {
  for (const auto& group : groups_) {
    if (group.id() == id) return &group;
  }
  return nullptr;
}

const Command* Command::find_subcommand(std::string_view word) const {
  for (const auto& sub : subcommands_) {
    // The first subcommand in declaration order whose name or alias matches is returned.
    if (sub.name_ == word) return &sub;
    if (std::find(sub.aliases_.begin(), sub.aliases_.end(), word) != sub.aliases_.end()) {
      return &sub;
    }
  }
  return nullptr;
}

const Arg* Command::find_long(std::string_view name) const {
  for (const auto& arg : args_) {
    // The empty check stops an empty name from matching positionals, whose long name is empty.
    if (!arg.long_name().empty() && arg.long_name() == name) return &arg;
  }
  return nullptr;
}

const Arg* Command::find_short(char name) const {
  for (const auto& arg : args_) {
    // Positionals have no short name, and an empty optional never equals a char.
    if (arg.short_name() == name) return &arg;
  }
  return nullptr;
}

bool Command::has_visible_subcommands() const {
  return std::any_of(subcommands_.begin(), subcommands_.end(),
                     [](const Command& sub) { return !sub.hidden_; });
}

bool Command::has_positionals() const {
  return std::any_of(args_.begin(), args_.end(), [](const Arg& a) { return a.is_positional(); });
}

std::string Command::bin_name_or_name() const { return bin_name_ ? *bin_name_ : name_; }

std::string Command::usage_name() const {
  if (usage_name_) return *usage_name_;
  return bin_name_or_name();
}

std::string Command::display_name() const { return display_name_ ? *display_name_ : name_; }

// ---- Command: building ----

struct Builder {
  static bool compute_long_help_exists(const Command& cmd) {
    // Long help exists only if something would differ from the short page: long_about,
    // after_long_help, a visible argument's long help, or help text on a visible possible value.
    if (cmd.long_about_ || cmd.after_long_help_) return true;
    return std::any_of(cmd.args_.begin(), cmd.args_.end(), [](const Arg& arg) {
      if (arg.is_hidden()) return false;
      if (arg.long_help()) return true;
      return std::any_of(arg.possible_values().begin(), arg.possible_values().end(),
                         [](const PossibleValue& pv) { return !pv.hidden && !pv.help.empty(); });
    });
  }

  static void build(Command& cmd) {
    // Making build idempotent keeps already-built subcommands from getting a second help flag or
    // help subcommand.
    if (cmd.built_) return;
    if (cmd.multicall_) {
      cmd.subcommand_required_ = true;
      cmd.disable_help_flag_ = true;
      cmd.disable_version_flag_ = true;
    }
    if (cmd.subcommands_.empty()) cmd.disable_help_subcommand_ = true;

    // This is computed before the generated -h/--help is added, so that flag's own long help never
    // counts.
    cmd.long_help_exists_ = compute_long_help_exists(cmd);
    if (!cmd.disable_help_flag_) {
      Arg help("help");
      help.short_name('h').long_name("help").action(ArgAction::Help);
      if (cmd.long_help_exists_) {
        help.help("Print help (see more with '--help')")
            .long_help("Print help (see a summary with '-h')");
      } else {
        help.help("Print help");
      }
      help.display_order(kLastDisplayOrder);
      // It is appended after the declared arguments. find_short and find_long return the first
      // match, so a declared argument using 'h' or "help" is found before this one.
      cmd.args_.push_back(std::move(help));
    }
    // The version flag is added only when a version text was set.
    if (cmd.version_ && !cmd.disable_version_flag_) {
      Arg version("version");
      version.short_name('V').long_name("version").action(ArgAction::Version).help("Print version");
      version.display_order(kLastDisplayOrder);
      cmd.args_.push_back(std::move(version));
    }
    if (!cmd.disable_help_subcommand_) {
      Command help("help");
      help.about("Print this message or the help of the given subcommand(s)");
      help.arg(Arg("subcommand")
                   .action(ArgAction::Append)
                   .value_name("COMMAND")
                   .help("Print help for the subcommand(s)"));
      // The generated help subcommand gets no flags of its own, is skipped by the global copy
      // below, and sorts last among subcommands.
      help.disable_help_flag_ = true;
      help.disable_version_flag_ = true;
      help.generated_help_ = true;
      help.display_order_ = kLastDisplayOrder;
      cmd.subcommands_.push_back(std::move(help));
    }

    // Global arguments reach every subcommand but the generated `help`.
    for (auto& sub : cmd.subcommands_) {
      if (sub.generated_help_) continue;
      for (const auto& arg : cmd.args_) {
        // A subcommand's own argument with the same id wins. Because build(sub) runs later, the
        // copied globals pass further down on its own build, reaching every level.
        if (arg.is_global() && sub.find_arg(arg.id()) == nullptr) sub.args_.push_back(arg);
      }
    }

    // Numbering runs in declaration order starting at 1. It happens after the parent copied in any
    // globals, so positional globals get a slot too.
    std::size_t index = 1;
    for (auto& arg : cmd.args_) {
      if (arg.is_positional()) arg.index_ = index++;
    }

    // Usage lines of subcommands start with this command's name and its required arguments.
    std::string mid = " ";
    // For "tool" with a required <FILE>, mid becomes " <FILE> ", so subcommand "run" gets the
    // usage name "tool <FILE> run". With no required arguments it gets "tool run".
    for (const auto& required : detail::required_usage_from(cmd, {}, nullptr, true, nullptr)) {
      mid += required.plain();
      mid += ' ';
    }
    const std::string own_bin = cmd.bin_name_or_name();
    for (auto& sub : cmd.subcommands_) {
      if (!sub.usage_name_) {
        // A multicall root shows no name, so its subcommands start their usage lines with their
        // own word.
        sub.usage_name_ = cmd.multicall_ ? sub.name_ : own_bin + mid + sub.name_;
      }
      if (!sub.bin_name_) {
        // Program names chain ("tool" then "tool run"). A parent without one leaves just the
        // subcommand's name.
        sub.bin_name_ = cmd.bin_name_ ? *cmd.bin_name_ + " " + sub.name_ : sub.name_;
      }
      if (!sub.display_name_) {
        const std::string parent =
            cmd.multicall_ ? cmd.display_name_.value_or("") : cmd.display_name_.value_or(cmd.name_);
        sub.display_name_ = parent.empty() ? sub.name_ : parent + "-" + sub.name_;
      }
      // The recursion comes after the names are set, so the subcommand's own children build on
      // them.
      build(sub);
    }
    cmd.built_ = true;
  }
};

Command Command::built(std::string_view bin_name) const {
  Command copy = *this;
  // An already-built command comes back unchanged; bin_name is ignored then.
  if (copy.built_) return copy;
  if (copy.multicall_) {
    // The root stands for no program: usage lines start with the subcommand word.
    copy.name_.clear();
    copy.bin_name_.reset();
  } else if (!bin_name.empty() && !copy.bin_name_) {
    // Only the file name of the program path is used, and an explicitly set bin_name is kept.
    copy.bin_name_ = file_name(bin_name);
  }
  Builder::build(copy);
  return copy;
}

// ---- Command: rendering ----

StyledText Command::render_help(bool use_long) const {
  // Asking for the long page when none exists falls back to the short one.
  return detail::help_page(*this, use_long && long_help_exists_);
}

StyledText Command::render_usage() const { return detail::usage_with_title(*this, {}); }

std::string Command::render_version() const {
  // Without a version text the line is the display name followed by a space.
  return display_name() + " " + version_.value_or("") + "\n";
}

Error Command::error(ErrorKind kind, std::string_view message) const {
  StyledText text;
  text.push(Style::Error, "error:");
  text.push(" ");
  text.push(message);
  text.push("\n\n");
  text.push(render_usage());
  // When detail::help_flag gives no flag, the hint is left out and the text ends after the usage
  // line.
  if (auto flag = detail::help_flag(*this)) {
    text.push("\n\nFor more information, try '");
    text.push(Style::Literal, *flag);
    text.push("'.\n");
  } else {
    text.push("\n");
  }
  return Error(kind, std::move(text));
}

}  // namespace platform::cli
