// The layout of every parser error: "error: " and the reason, tips, usage line, and where
// to find more information.
#include "platform/cli/detail.hpp"
#include "platform/text/debug_string.hpp"

namespace platform::cli::detail {

namespace {

// The two-space indent used for list items, conflicting arguments, missing arguments and tips.
const std::string kTab = "  ";

// A value containing a blank, tab, CR or LF is quoted with `debug_quoted` so its separators stay
// visible inside a comma-separated list; any other value is shown verbatim.
std::string escape(const std::string& value) {
  for (char c : value) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return platform::text::debug_quoted(value);
  }
  return value;
}

// Writes nothing for an absent or empty list. Otherwise it writes a new indented line such as
// "[possible values: json, yaml]".
void write_values_list(StyledText& out, const std::string& list_name,
                       const std::optional<std::vector<std::string>>& values) {
  if (!values || values->empty()) return;
  out.push("\n" + kTab + "[" + list_name + ": ");
  bool first = true;
  for (const auto& value : *values) {
    if (!first) out.push(", ");
    first = false;
    out.push(Style::Valid, escape(value));
  }
  out.push("]");
}

void write_reason(StyledText& out, const ErrorContext& c) {
  switch (c.kind) {
    case ErrorKind::ArgumentConflict: {
      // A conflict whose only prior argument is the argument itself is reported as repeated use,
      // not as a conflict between two arguments.
      const bool self = c.prior_args.size() == 1 && c.prior_args.front() == c.invalid_arg;
      out.push("the argument '");
      out.push(Style::Invalid, c.invalid_arg);
      if (self) {
        out.push("' cannot be used multiple times");
        break;
      }
      out.push("' cannot be used with");
      // There are three shapes: one prior argument is quoted inline, none gives the generic
      // phrase, and several are listed one per indented line after a colon.
      if (c.prior_args.size() == 1) {
        out.push(" '");
        out.push(Style::Invalid, c.prior_args.front());
        out.push("'");
      } else if (c.prior_args.empty()) {
        out.push(" one or more of the other specified arguments");
      } else {
        out.push(":");
        for (const auto& other : c.prior_args) {
          out.push("\n" + kTab);
          out.push(Style::Invalid, other);
        }
      }
      break;
    }
    case ErrorKind::InvalidValue:
      // An absent value and an empty value both read as a missing value. For example, "--level"
      // with nothing after it gives "a value is required for '--level' but none was supplied".
      if (c.invalid_value.value_or("").empty()) {
        out.push("a value is required for '");
        out.push(Style::Invalid, c.invalid_arg);
        out.push("' but none was supplied");
      } else {
        out.push("invalid value '");
        out.push(Style::Invalid, *c.invalid_value);
        out.push("' for '");
        out.push(Style::Literal, c.invalid_arg);
        out.push("'");
      }
      // The accepted values are listed under both wordings.
      write_values_list(out, "possible values", c.valid_values);
      break;
    case ErrorKind::InvalidSubcommand:
      out.push("unrecognized subcommand '");
      out.push(Style::Invalid, c.invalid_subcommand.value_or(""));
      out.push("'");
      break;
    case ErrorKind::MissingRequiredArgument:
      out.push("the following required arguments were not provided:");
      for (const auto& missing : c.missing) {
        out.push("\n" + kTab);
        out.push(Style::Valid, missing);
      }
      break;
    case ErrorKind::MissingSubcommand:
      out.push("'");
      out.push(Style::Invalid, c.invalid_subcommand.value_or(""));
      out.push("' requires a subcommand but one was not provided");
      write_values_list(out, "subcommands", c.valid_subcommands);
      break;
    case ErrorKind::TooManyValues:
      out.push("unexpected value '");
      out.push(Style::Invalid, c.invalid_value.value_or(""));
      out.push("' for '");
      out.push(Style::Literal, c.invalid_arg);
      out.push("' found; no more were expected");
      break;
    case ErrorKind::ValueValidation:
      out.push("invalid value '");
      out.push(Style::Invalid, c.invalid_value.value_or(""));
      out.push("' for '");
      out.push(Style::Literal, c.invalid_arg);
      out.push("'");
      // `source` carries the reason from the conversion or check and is appended after a colon
      // only when set.
      if (c.source) out.push(": " + *c.source);
      break;
    case ErrorKind::UnknownArgument:
      out.push("unexpected argument '");
      out.push(Style::Invalid, c.invalid_arg);
      out.push("' found");
      break;
    // These kinds carry no reason text.
    case ErrorKind::DisplayHelp:
    case ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand:
    case ErrorKind::DisplayVersion:
      break;
  }
}

// With `quoted_single` only `found.front()` is shown; callers pass one-element vectors for that.
// Otherwise wording follows the count: {"run", "rm"} gives "tip: some similar subcommands exist:
// 'run', 'rm'".
void write_tip(StyledText& out, const std::string& kind, const std::vector<std::string>& found,
               bool quoted_single) {
  out.push(kTab);
  out.push(Style::Valid, "tip:");
  if (quoted_single) {
    out.push(" a similar " + kind + " exists: '");
    out.push(Style::Valid, found.front());
    out.push("'");
    return;
  }
  out.push(found.size() == 1 ? " a similar " + kind + " exists: "
                             : " some similar " + kind + "s exist: ");
  bool first = true;
  for (const auto& candidate : found) {
    if (!first) out.push(", ");
    first = false;
    out.push("'");
    out.push(Style::Valid, candidate);
    out.push("'");
  }
}

}  // namespace

// Falls through in order: the built-in "--help" unless disabled, then the first user argument with
// the Help action (long name preferred, else its short name, which must then exist), then "help"
// when subcommands exist and that subcommand is enabled.
std::optional<std::string> help_flag(const Command& cmd) {
  if (!cmd.is_help_flag_disabled()) return std::string("--help");
  for (const auto& arg : cmd.args()) {
    if (arg.action() == ArgAction::Help) {
      return arg.has_long() ? "--" + arg.long_name() : std::string("-") + *arg.short_name();
    }
  }
  if (cmd.has_subcommands() && !cmd.is_help_subcommand_disabled()) return std::string("help");
  return std::nullopt;
}

Error make_error(const Command& cmd, const ErrorContext& c) {
  StyledText out;
  out.push(Style::Error, "error:");
  out.push(" ");
  write_reason(out, c);

  bool suggested = false;
  // The first tip is preceded by a blank line and later tips by a single line end, so all tips
  // form one block under the reason.
  const auto start_tip = [&] {
    out.push("\n");
    if (!suggested) out.push("\n");
    suggested = true;
  };
  if (c.suggested_subcommands) {
    start_tip();
    write_tip(out, "subcommand", *c.suggested_subcommands, false);
  }
  if (c.suggested_arg) {
    start_tip();
    write_tip(out, "argument", {*c.suggested_arg}, true);
  }
  if (c.suggested_value) {
    start_tip();
    write_tip(out, "value", {*c.suggested_value}, true);
  }
  if (!c.suggestions.empty()) {
    // Free-form suggestions push their own line end before each tip, so this adds only the
    // blank-line separator, and only when no tip came first.
    if (!suggested) out.push("\n");
    for (const auto& suggestion : c.suggestions) {
      out.push("\n" + kTab);
      out.push(Style::Valid, "tip:");
      out.push(" ");
      out.push(suggestion);
    }
  }
  if (c.usage) {
    out.push("\n\n");
    out.push(*c.usage);
  }
  // Both branches finish with a line end, which keeps the promise of `Error::message` that the
  // text ends with one.
  if (auto flag = help_flag(cmd)) {
    out.push("\n\nFor more information, try '");
    out.push(Style::Literal, *flag);
    out.push("'.\n");
  } else {
    out.push("\n");
  }
  return Error(c.kind, std::move(out));
}

}  // namespace platform::cli::detail
