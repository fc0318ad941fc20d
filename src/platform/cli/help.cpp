// Help pages: about, usage line, commands, arguments, options and the text after the help.
//
// Columns are laid out for a 100-column page and texts are not wrapped, so a page reads the
// same on every terminal and in every pipe.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/cli/detail.hpp"
#include "platform/text/debug_string.hpp"

namespace platform::cli::detail {

namespace {

// `kTab` is the gap between columns, and `kNextLineIndent` is the extra indent for help placed
// under its argument.
constexpr std::size_t kTermWidth = 100;
constexpr std::size_t kTab = 2;
const std::string kNextLineIndent = "        ";

// Unlike the error lists, vertical tab and form feed also count as whitespace here.
bool has_whitespace(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

// Used for default and possible values, so a value like "a b" shows quoted and stays distinct from
// its neighbours.
std::string quoted_if_spaced(const std::string& text) {
  return has_whitespace(text) ? platform::text::debug_quoted(text) : text;
}

// Only visible values count. When any has help, long pages list values one per line with their
// help instead of the inline "[possible values: ...]" note.
bool values_have_help(const Arg& arg) {
  const auto& values = arg.possible_values();
  return std::any_of(values.begin(), values.end(),
                     [](const PossibleValue& pv) { return !pv.hidden && !pv.help.empty(); });
}

// Inserts `spaces` blanks after every line end, so continuation lines line up under the help
// column. The first line is not indented because the caller has already placed it.
std::string indent_lines(const std::string& text, std::size_t spaces) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out.append(spaces, ' ');
  }
  return out;
}

class HelpWriter {
 public:
  HelpWriter(const Command& cmd, bool use_long) : cmd_(cmd), use_long_(use_long) {}

  StyledText write() {
    const bool any_positional = std::any_of(cmd_.args().begin(), cmd_.args().end(), [](auto& a) {
      return a.is_positional() && !a.is_hidden();
    });
    const bool any_option = std::any_of(cmd_.args().begin(), cmd_.args().end(), [](auto& a) {
      return !a.is_positional() && !a.is_hidden();
    });
    write_about();
    out_.push("\n");
    out_.push(Style::Header, "Usage:");
    out_.push(" ");
    // An empty `used` list asks for the full usage line.
    out_.push(usage_no_title(cmd_, {}, nullptr));
    // The blank line and the argument sections appear only when something visible would fill them.
    if (any_positional || any_option || cmd_.has_visible_subcommands()) {
      out_.push("\n\n");
      write_all_args();
    }
    write_after_help();
    // After trimming, the page is closed with a single line end.
    out_.trim();
    out_.push("\n");
    return out_;
  }

 private:
  void write_about() {
    // Long pages use `long_about` when it is set; short pages always use `about`.
    // `write_after_help` chooses between its two texts the same way.
    const auto& about = use_long_ && cmd_.long_about() ? cmd_.long_about() : cmd_.about();
    if (about) {
      out_.push(*about);
      out_.push("\n");
    }
  }

  void write_after_help() {
    const auto& after =
        use_long_ && cmd_.after_long_help() ? cmd_.after_long_help() : cmd_.after_help();
    if (after) {
      out_.push("\n\n");
      out_.push(*after);
    }
  }

  // Hidden arguments are dropped, and sections appear as Commands, Arguments, Options. The
  // `heading` lambda puts a blank line between sections but none before the first.
  void write_all_args() {
    std::vector<const Arg*> positionals;
    std::vector<const Arg*> options;
    for (const auto& arg : cmd_.args()) {
      if (arg.is_hidden()) continue;
      (arg.is_positional() ? positionals : options).push_back(&arg);
    }
    bool first = true;
    const auto heading = [&](const std::string& title) {
      if (!first) out_.push("\n\n");
      first = false;
      out_.push(Style::Header, title + ":");
      out_.push("\n");
    };
    if (cmd_.has_visible_subcommands()) {
      heading("Commands");
      write_subcommands();
    }
    if (!positionals.empty()) {
      heading("Arguments");
      // Positionals are ordered by index, and the stable sort keeps declaration order for equal
      // indices.
      std::stable_sort(positionals.begin(), positionals.end(),
                       [](const Arg* a, const Arg* b) { return a->index() < b->index(); });
      write_args(positionals);
    }
    if (!options.empty()) {
      heading("Options");
      std::stable_sort(options.begin(), options.end(),
                       [](const Arg* a, const Arg* b) { return option_key(*a) < option_key(*b); });
      write_args(options);
    }
  }

  // Sorts by `display_order` first, with 999 for unset so ordered entries lead. Short letters fold
  // case and add '0' for lowercase and '1' for uppercase: -a → "a0", -A → "a1", "--all" → "all",
  // giving -a, -A, --all. A '{' key sorts after lowercase letters, so arguments with neither name
  // come last.
  static std::pair<std::size_t, std::string> option_key(const Arg& arg) {
    std::string key;
    if (auto s = arg.short_name()) {
      const bool lower = *s >= 'a' && *s <= 'z';
      char c = *s;
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      key = std::string(1, c) + (lower ? '0' : '1');
    } else if (arg.has_long()) {
      key = arg.long_name();
    } else {
      key = "{" + arg.id();
    }
    return {arg.display_order().value_or(999), key};
  }

  std::string spec_vals(const Arg& arg) const {
    std::vector<std::string> notes;
    // A default is shown only for value-taking arguments, and several defaults are joined with
    // blanks.
    if (arg.takes_value() && !arg.default_values().empty()) {
      std::string joined;
      for (const auto& value : arg.default_values()) {
        if (!joined.empty()) joined += ' ';
        joined += quoted_if_spaced(value);
      }
      notes.push_back("[default: " + joined + "]");
    }
    const auto& values = arg.possible_values();
    // Multiple notes are joined by a blank on short pages and by a line end on long pages.
    if (!values.empty() && !(use_long_ && values_have_help(arg))) {
      std::string joined;
      for (const auto& pv : values) {
        if (pv.hidden) continue;
        if (!joined.empty()) joined += ", ";
        joined += quoted_if_spaced(pv.name);
      }
      notes.push_back("[possible values: " + joined + "]");
    }
    std::string out;
    for (const auto& note : notes) {
      if (!out.empty()) out += use_long_ ? "\n" : " ";
      out += note;
    }
    return out;
  }

  // Long pages always put help on the next line. Short pages do so only when the name column takes
  // over 40% of the width and the help would not fit beside it. With longest 40, an option takes
  // 48 and 60 columns of help exceed 52, so help moves; with longest 30, taking 38, it never
  // moves.
  bool arg_next_line_help(const Arg& arg, std::size_t longest) const {
    if (use_long_) return true;
    const std::size_t help_width = text_width(arg.help().value_or("")) + text_width(spec_vals(arg));
    const std::size_t taken = longest + kTab * 2 + (arg.is_positional() ? 0 : 4);
    return kTermWidth >= taken &&
           static_cast<double>(taken) / static_cast<double>(kTermWidth) > 0.40 &&
           help_width > kTermWidth - taken;
  }

  void write_args(const std::vector<const Arg*>& args) {
    std::size_t longest = 2;
    for (const auto* arg : args) {
      // A short-only flag without a value fits the fixed two-column "-x" slot, so it does not
      // widen the column; hence the minimum of 2.
      if (arg->takes_value() || arg->has_long() || !arg->short_name()) {
        longest = std::max(longest, text_width(arg->display()));
      }
    }
    // The decision is made once per section: if any argument needs the next line, all of them use
    // it, so the columns stay consistent.
    const bool next_line = std::any_of(args.begin(), args.end(), [&](const Arg* arg) {
      return arg_next_line_help(*arg, longest);
    });
    bool first = true;
    for (const auto* arg : args) {
      if (!first) {
        out_.push("\n");
        if (next_line && use_long_) out_.push("\n");
      }
      first = false;
      write_arg(*arg, next_line, longest);
    }
  }

  void write_arg(const Arg& arg, bool next_line, std::size_t longest) {
    out_.push("  ");
    if (auto s = arg.short_name()) {
      out_.push(Style::Literal, std::string("-") + *s);
    } else if (arg.has_long()) {
      // A long-only option is pushed four columns so its "--" lines up with the "--" that follows
      // "-x, " on other lines.
      out_.push("    ");
    }
    if (arg.has_long()) {
      if (arg.short_name()) out_.push(", ");
      out_.push(Style::Literal, "--" + arg.long_name());
    }
    out_.push(arg.styled_suffix());
    if (!use_long_ && !next_line) {
      const std::size_t self = text_width(arg.display());
      // The padding brings help to column longest+8 for options and longest+4 for positionals, the
      // same indent `write_help` gives continuation lines. A short-only option has no "-x, " or
      // four-blank prefix, so it gets those four columns back as padding.
      const std::size_t padding = arg.is_positional() ? kTab : arg.has_long() ? kTab : kTab + 4;
      out_.push(std::string(longest + padding - self, ' '));
    }
    // Long pages prefer `long_help` and short pages prefer `help`; each falls back to the other
    // text.
    const auto& about = use_long_ ? (arg.long_help() ? arg.long_help() : arg.help())
                                  : (arg.help() ? arg.help() : arg.long_help());
    write_help(&arg, about.value_or(""), spec_vals(arg), next_line, longest);
  }

  void write_help(const Arg* arg, const std::string& about, const std::string& notes,
                  bool next_line, std::size_t longest) {
    if (next_line) {
      out_.push("\n  ");
      out_.push(kNextLineIndent);
    }
    // Continuation lines are indented 10 columns under next-line help, otherwise to the inline
    // help column, where subcommands (null `arg`) count like positionals.
    const std::size_t spaces = next_line ? kTab + kNextLineIndent.size()
                               : (arg == nullptr || arg->is_positional()) ? longest + kTab * 2
                                                                          : longest + kTab * 2 + 4;
    std::string help = about;
    if (!notes.empty()) {
      // On long argument pages the help and notes are separated by a blank line; subcommands and
      // short pages use one blank.
      if (!help.empty()) help += (use_long_ && arg != nullptr) ? "\n\n" : " ";
      help += notes;
    }
    const bool help_empty = help.empty();
    out_.push(indent_lines(help, spaces));
    if (arg != nullptr && use_long_ && values_have_help(*arg))
      write_possible_values(*arg, spaces, help_empty);
  }

  // Value help is aligned after the longest visible name. Its continuation lines are indented past
  // the "- " marker, that name width and ": ".
  void write_possible_values(const Arg& arg, std::size_t spaces, bool help_empty) {
    const auto& values = arg.possible_values();
    std::size_t longest = 0;
    for (const auto& pv : values) {
      if (!pv.hidden) longest = std::max(longest, text_width(quoted_if_spaced(pv.name)));
    }
    // With no help text above, "Possible values:" continues directly on the current line instead
    // of after a blank line.
    if (!help_empty) {
      out_.push("\n\n");
      out_.push(std::string(spaces, ' '));
    }
    out_.push("Possible values:");
    const std::size_t indent = spaces + kTab - 2;
    for (const auto& pv : values) {
      if (pv.hidden) continue;
      out_.push("\n");
      out_.push(std::string(indent, ' '));
      out_.push("- ");
      out_.push(Style::Literal, pv.name);
      if (!pv.help.empty()) {
        out_.push(": ");
        out_.push(std::string(longest - text_width(pv.name), ' '));
        out_.push(indent_lines(pv.help, indent + 2 + longest + 2));
      }
    }
  }

  void write_subcommands() {
    std::vector<const Command*> subs;
    std::size_t longest = 2;
    for (const auto& sub : cmd_.subcommands()) {
      if (sub.is_hidden()) continue;
      subs.push_back(&sub);
      longest = std::max(longest, text_width(sub.name()));
    }
    // Hidden subcommands are skipped. The rest are ordered by display order, with 999 for unset,
    // then by name.
    std::stable_sort(subs.begin(), subs.end(), [](const Command* a, const Command* b) {
      return std::make_pair(a->display_order().value_or(999), a->name()) <
             std::make_pair(b->display_order().value_or(999), b->name());
    });
    // Subcommands are listed with their short texts on long pages too.
    const bool next_line = std::any_of(subs.begin(), subs.end(), [&](const Command* sub) {
      // Only `about` is measured here, and the 40% rule matches the one used for arguments, minus
      // the option offset.
      const std::size_t help_width = text_width(sub->about().value_or(""));
      const std::size_t taken = longest + kTab * 2;
      return kTermWidth >= taken &&
             static_cast<double>(taken) / static_cast<double>(kTermWidth) > 0.40 &&
             help_width > kTermWidth - taken;
    });
    bool first = true;
    for (const auto* sub : subs) {
      if (!first) out_.push("\n");
      first = false;
      out_.push("  ");
      out_.push(Style::Literal, sub->name());
      // The padding puts help at column longest+4, matching the `longest + kTab * 2` indent that
      // `write_help` uses when `arg` is null.
      if (!next_line) out_.push(std::string(longest + kTab - text_width(sub->name()), ' '));
      // Here `about` is preferred and `long_about` is only a fallback, on short and long pages
      // alike.
      const auto& about = sub->about() ? sub->about() : sub->long_about();
      // `use_long_` is cleared for this call so `write_help` applies the short layout to command
      // rows, then restored for the sections that follow.
      const bool saved = use_long_;
      use_long_ = false;
      write_help(nullptr, about.value_or(""), "", next_line, longest);
      use_long_ = saved;
    }
  }

  const Command& cmd_;
  bool use_long_;
  StyledText out_;
};

}  // namespace

StyledText help_page(const Command& cmd, bool use_long) {
  return HelpWriter(cmd, use_long).write();
}

}  // namespace platform::cli::detail
