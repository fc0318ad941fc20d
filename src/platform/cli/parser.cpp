// The parse itself: words to values, level by level down the chosen subcommands.
//
// Each command level keeps the arguments written at that level in the order they were
// first met; values are converted when the option is complete, and a level is checked
// (conflicts, requirements) once its subcommand, if any, has been parsed. Global arguments
// written at several levels are combined at the end: counts add up.
#include <algorithm>
#include <deque>
#include <limits>

#include "platform/cli/detail.hpp"
#include "platform/cli/suggest.hpp"

namespace platform::cli {

namespace {

using detail::ErrorContext;
using detail::IdList;

// Records which spelling met an argument: Short selects the short help for the help action, Index
// marks a positional, and None marks values supplied as defaults.
enum class Ident { Short, Long, Index, None };

// One argument or group recorded at a level; values and raw grow together, one parsed value per
// accepted word, while a group entry lists the ids of its members that were written.
struct Entry {
  std::string id;
  ValueSource source = ValueSource::CommandLine;
  std::vector<Value> values;
  std::vector<std::string> raw;
  std::uint8_t count = 0;
  bool is_group = false;
  std::size_t word_index = 0;  // where it was first written
};

// An option or positional whose words are still being collected; it becomes an Entry only when
// resolved, at the next option, at a different positional or at the end of the level.
struct Pending {
  std::string id;
  Ident ident = Ident::None;
  std::vector<std::string> raw;
  std::size_t word_index = 0;
};

// The parse state of one command on the chosen path; entries keep the order in which arguments
// were first recorded, and conflict checks and usage lines follow that order.
struct Level {
  const Command* cmd = nullptr;
  std::vector<Entry> entries;
  std::optional<Pending> pending;
  std::string subcommand;  // empty when none was chosen

  Entry* find(std::string_view id) {
    for (auto& entry : entries) {
      if (entry.id == id) return &entry;
    }
    return nullptr;
  }
  const Entry* find(std::string_view id) const {
    for (const auto& entry : entries) {
      if (entry.id == id) return &entry;
    }
    return nullptr;
  }
  // Erasing shifts later entries, so a pointer into entries taken before the call no longer refers
  // to the same entry.
  bool remove(std::string_view id) {
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const Entry& entry) { return entry.id == id; });
    if (it == entries.end()) return false;
    entries.erase(it);
    return true;
  }
  bool is_explicit(const std::string& id) const {
    const auto* entry = find(id);
    return entry != nullptr && entry->source == ValueSource::CommandLine;
  }
  IdList explicit_ids() const {
    IdList out;
    for (const auto& entry : entries) {
      if (entry.source == ValueSource::CommandLine) out.push_back(entry.id);
    }
    return out;
  }
};

// ValuesDone means nothing waits; Opt means the option just met takes the next word as its value;
// Pos means a positional that accepts many values is being filled.
enum class State { ValuesDone, Opt, Pos };

enum class LongResult { ValuesDone, Opt, NoMatchingArg, UnneededAttachedValue };

class Parser {
 public:
  // The words are held by reference, so they must outlive the parser; cursor_ is shared by all
  // levels, each subcommand continuing where its parent stopped.
  explicit Parser(const std::vector<std::string>& words) : words_(words) {}

  // Every level is parsed and validated before globals are combined, so each level's checks see
  // only what was written at that level.
  platform::Expected<Matches, Error> run(const Command& root, std::size_t first_word) {
    cursor_ = first_word;
    levels_.push_back(Level{&root, {}, {}, {}});
    if (auto parsed = parse_level(0); !parsed) return platform::unexpected(parsed.error());
    if (auto merged = merge_globals(); !merged) return platform::unexpected(merged.error());
    return to_matches(0);
  }

 private:
  using Result = platform::Expected<void, Error>;

  const Command& cmd(std::size_t depth) const { return *levels_[depth].cmd; }

  // ---- the word loop of one level ----

  Result parse_level(std::size_t depth) {
    const Command& command = cmd(depth);
    State state = State::ValuesDone;
    std::string state_id;
    // Positional indices start at 1 and advance only past single-value positionals; a multi-value
    // positional takes every later positional word of this level.
    std::size_t pos_counter = 1;
    // Set by '--': afterwards every word, a second '--' included, is read as a positional.
    bool trailing = false;
    const Command* chosen = nullptr;

    while (cursor_ < words_.size()) {
      const std::string& word = words_[cursor_];
      const std::size_t word_index = cursor_;
      ++cursor_;

      if (!trailing) {
        if (state == State::ValuesDone) {
          // Subcommands are recognised only when nothing waits, so a subcommand name right after a
          // value-taking option becomes that option's value.
          if (const auto* sub = command.find_subcommand(word)) {
            if (sub->name() == "help" && !command.is_help_subcommand_disabled()) {
              return help_subcommand(command);
            }
            // The loop stops here; the subcommand is parsed after this level with the same cursor,
            // which already points past its name.
            chosen = sub;
            break;
          }
        }

        if (word == "--") {
          trailing = true;
          continue;
        }
        if (state == State::Opt && word.size() > 1 && word[0] == '-') {
          // A word that looks like an option is never taken as the value of the option
          // before it (a negative number has to be joined with '='): that option lacks
          // its value, whatever the word turns out to be.
          if (auto resolved = resolve_pending(depth); !resolved) return resolved;
          state = State::ValuesDone;
        }
        // Splits at the first '=', so '--out=a=b' gives name 'out' with value 'a=b', and '--out='
        // gives an attached empty value rather than none.
        if (word.size() > 2 && word.starts_with("--")) {
          const std::string body = word.substr(2);
          const auto eq = body.find('=');
          const std::string name = body.substr(0, eq);
          std::optional<std::string> attached;
          if (eq != std::string::npos) attached = body.substr(eq + 1);

          const Arg* arg = command.find_long(name);
          // Resolving the waiting option before reporting lets it appear in the usage line when it
          // has its value; its own result is dropped so the unknown-option error is the one
          // returned.
          if (arg == nullptr) {
            (void)resolve_pending(depth);
            return platform::unexpected(unknown_long(depth, name, trailing));
          }
          if (arg->takes_value()) {
            auto opened = parse_opt_value(depth, Ident::Long, attached, *arg, word_index);
            if (!opened) return platform::unexpected(opened.error());
            // state_id is remembered so that validate can name the option if the words end while
            // it still waits.
            state = *opened ? State::Opt : State::ValuesDone;
            state_id = arg->id();
            continue;
          }
          // A flag written with '=value': the usage shown lists the visible, not required
          // arguments given so far, followed by this flag.
          if (attached) {
            IdList used;
            const IdList required = detail::required_graph(command);
            for (const auto& id : levels_[depth].explicit_ids()) {
              const auto* a = command.find_arg(id);
              if (a != nullptr && (a->is_hidden() || std::find(required.begin(), required.end(),
                                                               id) != required.end())) {
                continue;
              }
              used.push_back(id);
            }
            used.push_back(arg->id());
            (void)resolve_pending(depth);
            ErrorContext c{ErrorKind::TooManyValues};
            c.invalid_arg = arg->display();
            c.invalid_value = *attached;
            c.usage = detail::usage_with_title(command, used);
            return platform::unexpected(detail::make_error(command, c));
          }
          if (auto reacted =
                  react(depth, Ident::Long, ValueSource::CommandLine, *arg, {}, word_index);
              !reacted) {
            return reacted;
          }
          state = State::ValuesDone;
          continue;
        }
        // A lone '-' has size 1 and falls through to positional handling. Example: '-vo out'
        // counts v, then o waits for 'out'; '-ofile' and '-o=file' both give o the value 'file'.
        if (word.size() > 1 && word[0] == '-') {
          // A cluster of short flags, the last of which may take the rest as its value.
          bool opened_option = false;
          // Bytes are matched one at a time against short names; the first value-taking option
          // ends the cluster and takes the rest of the word.
          for (std::size_t i = 1; i < word.size(); ++i) {
            const char c = word[i];
            const Arg* arg = command.find_short(c);
            if (arg == nullptr) {
              (void)resolve_pending(depth);
              ErrorContext context{ErrorKind::UnknownArgument};
              // The message shows the whole UTF-8 character, although the lookup was by a single
              // byte.
              context.invalid_arg = std::string("-") + short_flag_text(word, i);
              if (!trailing && command.has_positionals()) {
                context.suggestions.push_back(trailing_tip(context.invalid_arg));
              }
              context.usage = detail::usage_with_title(command, {});
              return platform::unexpected(detail::make_error(command, context));
            }
            if (!arg->takes_value()) {
              if (auto reacted =
                      react(depth, Ident::Short, ValueSource::CommandLine, *arg, {}, word_index);
                  !reacted) {
                return reacted;
              }
              continue;
            }
            std::optional<std::string> attached;
            if (i + 1 < word.size()) {
              std::string rest = word.substr(i + 1);
              // Only one leading '=' is dropped, so '-o==x' gives the value '=x'.
              if (rest.starts_with('=')) rest.erase(0, 1);
              attached = rest;
            }
            auto opened = parse_opt_value(depth, Ident::Short, attached, *arg, word_index);
            if (!opened) return platform::unexpected(opened.error());
            // False when the value was attached, so the next word is not taken as a value.
            opened_option = *opened;
            state_id = arg->id();
            break;
          }
          state = opened_option ? State::Opt : State::ValuesDone;
          continue;
        }

        if (state == State::Opt) {
          // The value of the option written just before.
          auto& pending = levels_[depth].pending;
          // Only one word is taken per option; it is collected here and converted when the pending
          // option is resolved.
          pending->raw.push_back(word);
          state = State::ValuesDone;
          continue;
        }
      }

      const Arg* positional = nullptr;
      // The loop keeps the last declared positional with this index.
      for (const auto& arg : command.args()) {
        if (arg.is_positional() && arg.index() == pos_counter) positional = &arg;
      }
      // No positional is left at this index; match_arg_error chooses between subcommand and
      // unknown-argument messages.
      if (positional == nullptr) {
        (void)resolve_pending(depth);
        return platform::unexpected(match_arg_error(depth, word, trailing));
      }
      auto& pending = levels_[depth].pending;
      // A further word for the same multi-value positional joins its pending list; any other case
      // first resolves what was waiting. Example: with positional 1 multiple, 'a b c' collects [a,
      // b, c] and is converted once at the end.
      if (!pending || pending->id != positional->id() || !positional->is_multiple()) {
        if (auto resolved = resolve_pending(depth); !resolved) return resolved;
      }
      if (!pending) pending = Pending{positional->id(), Ident::Index, {}, word_index};
      pending->raw.push_back(word);
      if (!positional->is_multiple()) {
        ++pos_counter;
        state = State::ValuesDone;
      } else {
        state = State::Pos;
        state_id = positional->id();
      }
    }

    // The subcommand is parsed and validated before this level's pending words, defaults and
    // checks, so an error of the inner level is reported first.
    if (chosen != nullptr) {
      levels_[depth].subcommand = chosen->name();
      levels_.push_back(Level{chosen, {}, {}, {}});
      if (auto parsed = parse_level(depth + 1); !parsed) return parsed;
    }
    if (auto resolved = resolve_pending(depth); !resolved) return resolved;
    if (auto defaults = add_defaults(depth); !defaults) return defaults;
    // A waiting option is passed only when the words ended while a value-taking option still
    // waited.
    return validate(depth, state == State::Opt ? state_id : std::string());
  }

  static std::string short_flag_text(const std::string& word, std::size_t i) {
    // One code point of the cluster.
    std::size_t length = 1;
    // The lead byte of a UTF-8 sequence gives its length: 0xC3, the lead byte of 'é', is at least
    // 0xC0, so two bytes are taken; substr stops at the word's end if the sequence is cut short.
    const auto lead = static_cast<unsigned char>(word[i]);
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    return word.substr(i, length);
  }

  // Builds the hint to put '--' before a word so it is read as a positional value, for example '--
  // -x'.
  static StyledText trailing_tip(const std::string& arg) {
    StyledText tip;
    tip.push("to pass '");
    tip.push(Style::Invalid, arg);
    tip.push("' as a value, use '");
    tip.push(Style::Valid, "-- " + arg);
    tip.push("'");
    return tip;
  }

  // Starts an option: with its value attached it is complete; otherwise the next word is
  // its value. Returns true when the option now waits for its value.
  platform::Expected<bool, Error> parse_opt_value(std::size_t depth, Ident ident,
                                                  const std::optional<std::string>& attached,
                                                  const Arg& arg, std::size_t word_index) {
    if (attached) {
      if (auto reacted =
              react(depth, ident, ValueSource::CommandLine, arg, {*attached}, word_index);
          !reacted) {
        return platform::unexpected(reacted.error());
      }
      return false;
    }
    // A single pending slot exists per level, so any earlier waiting argument is resolved before
    // this option replaces it.
    if (auto resolved = resolve_pending(depth); !resolved) {
      return platform::unexpected(resolved.error());
    }
    levels_[depth].pending = Pending{arg.id(), ident, {}, word_index};
    return true;
  }

  Result resolve_pending(std::size_t depth) {
    auto& slot = levels_[depth].pending;
    if (!slot) return {};
    // The slot is emptied before react runs, since react resolves pending words itself and would
    // otherwise handle this one a second time.
    Pending pending = std::move(*slot);
    slot.reset();
    const Arg* arg = cmd(depth).find_arg(pending.id);
    return react(depth, pending.ident, ValueSource::CommandLine, *arg, pending.raw,
                 pending.word_index);
  }

  // ---- what an argument does when met ----

  Result react(std::size_t depth, Ident ident, ValueSource source, const Arg& arg,
               const std::vector<std::string>& raw, std::size_t word_index) {
    // Resolving first records any earlier waiting argument before this one, which keeps entries in
    // the order the words were written.
    if (auto resolved = resolve_pending(depth); !resolved) return resolved;
    const Command& command = cmd(depth);
    Level& level = levels_[depth];

    if (source == ValueSource::CommandLine) {
      // Only command-line uses demand a value, since defaults arrive with their own list; '--out'
      // followed by another option or by nothing reaches here with raw empty.
      if (arg.takes_value() && raw.empty()) {
        ErrorContext c{ErrorKind::InvalidValue};
        c.invalid_arg = arg.display();
        c.invalid_value = std::string();
        c.valid_values = visible_values(arg);
        return platform::unexpected(detail::make_error(command, c));
      }
    }

    // An argument given twice is reported as a conflict with itself.
    const auto multiple_times = [&] {
      ErrorContext c{ErrorKind::ArgumentConflict};
      c.invalid_arg = arg.display();
      c.prior_args = {arg.display()};
      c.usage = detail::usage_with_title(command, {});
      return platform::unexpected(detail::make_error(command, c));
    };

    switch (arg.action()) {
      case ArgAction::Set:
        // Set accepts one occurrence: a second one finds the existing entry, removes it and fails.
        if (level.remove(arg.id())) return multiple_times();
        start_arg(depth, arg, source, word_index);
        return push_values(depth, arg, raw);
      case ArgAction::Append:
        // Append keeps adding to the existing entry, so '--tag a --tag b' gives the values [a, b].
        start_arg(depth, arg, source, word_index);
        return push_values(depth, arg, raw);
      case ArgAction::SetTrue:
        if (level.remove(arg.id())) return multiple_times();
        start_arg(depth, arg, source, word_index).values.push_back(Value{true});
        return {};
      // Count keeps the first word index but re-adds the entry at the end of the list, and stops
      // at 255. Example: '-vvv' goes 1, 2, 3 and values holds the single number 3.
      case ArgAction::Count: {
        std::uint8_t count = 0;
        std::size_t first = word_index;
        if (const auto* existing = level.find(arg.id())) {
          count = existing->count;
          first = existing->word_index;
        }
        level.remove(arg.id());
        Entry& entry = start_arg(depth, arg, source, first);
        entry.count = count == std::numeric_limits<std::uint8_t>::max() ? count : count + 1;
        entry.values = {Value{static_cast<std::uint64_t>(entry.count)}};
        return {};
      }
      // '-h' gives the short help and any other spelling the long one; help and version leave the
      // parse through the error path, told apart by their kinds.
      case ArgAction::Help: {
        const bool use_long = ident != Ident::Short;
        return platform::unexpected(Error(ErrorKind::DisplayHelp, command.render_help(use_long)));
      }
      case ArgAction::Version: {
        StyledText text(command.render_version());
        return platform::unexpected(Error(ErrorKind::DisplayVersion, std::move(text)));
      }
    }
    return {};
  }

  // Creates the entry when absent and, for command-line use only, adds the arg id to the entry of
  // each group the argument belongs to, creating that group entry if needed.
  Entry& start_arg(std::size_t depth, const Arg& arg, ValueSource source, std::size_t word_index) {
    Level& level = levels_[depth];
    Entry* entry = level.find(arg.id());
    if (entry == nullptr) {
      level.entries.push_back(Entry{arg.id(), source, {}, {}, 0, false, word_index});
      entry = &level.entries.back();
    }
    entry->source = source;
    if (source == ValueSource::CommandLine) {
      for (const auto& group : detail::groups_for_arg(cmd(depth), arg.id())) {
        if (level.find(group) == nullptr) {
          level.entries.push_back(Entry{group, source, {}, {}, 0, true, word_index});
        }
        level.find(group)->values.push_back(Value{arg.id()});
      }
      // Pushing group entries can reallocate the vector, so the entry is looked up again before
      // its reference is returned.
      entry = level.find(arg.id());
    }
    return *entry;
  }

  Result push_values(std::size_t depth, const Arg& arg, const std::vector<std::string>& raw) {
    const Command& command = cmd(depth);
    for (const auto& word : raw) {
      // Each word is converted by the argument's value parser; values and raw are appended
      // together only on success, so they stay aligned index by index.
      auto parsed = arg.parser().parse(word);
      if (!parsed) {
        // NotPossible means the word is not one of the possible values: the error lists the
        // visible ones and proposes the last of the similar candidates.
        if (parsed.error().kind() == ValueError::Kind::NotPossible) {
          ErrorContext c{ErrorKind::InvalidValue};
          c.invalid_arg = arg.display();
          c.invalid_value = word;
          c.valid_values = visible_values(arg);
          auto similar = similar_candidates(word, *c.valid_values);
          if (!similar.empty()) c.suggested_value = similar.back();
          return platform::unexpected(detail::make_error(command, c));
        }
        // Any other failure is reported with the value parser's own message.
        ErrorContext c{ErrorKind::ValueValidation};
        c.invalid_arg = arg.display();
        c.invalid_value = word;
        c.source = parsed.error().message();
        return platform::unexpected(detail::make_error(command, c));
      }
      // Looked up for each word because no reference to the entry created by start_arg is kept
      // across calls.
      Entry* entry = levels_[depth].find(arg.id());
      entry->values.push_back(std::move(parsed).value());
      entry->raw.push_back(word);
    }
    return {};
  }

  // Hidden possible values are left out of the lists shown in errors.
  static std::vector<std::string> visible_values(const Arg& arg) {
    std::vector<std::string> out;
    for (const auto& pv : arg.possible_values()) {
      if (!pv.hidden) out.push_back(pv.name);
    }
    return out;
  }

  // Runs after the level's words, so a default applies only to an argument with no entry; it is
  // recorded as DefaultValue with word index 0 and joins no group.
  Result add_defaults(std::size_t depth) {
    for (const auto& arg : cmd(depth).args()) {
      if (arg.default_values().empty() || levels_[depth].find(arg.id()) != nullptr) continue;
      if (auto reacted =
              react(depth, Ident::None, ValueSource::DefaultValue, arg, arg.default_values(), 0);
          !reacted) {
        return reacted;
      }
    }
    return {};
  }

  // ---- errors of unknown words ----

  Error unknown_long(std::size_t depth, const std::string& name, bool trailing) {
    const Command& command = cmd(depth);
    std::vector<std::string> longs;
    for (const auto& arg : command.args()) {
      if (arg.has_long()) longs.push_back(arg.long_name());
    }
    std::optional<std::string> suggested_arg;
    std::optional<StyledText> in_subcommand;
    // The last of the similar candidates is the one proposed, for example '--verbose' for
    // '--verbos'.
    auto similar = similar_candidates(name, longs);
    if (!similar.empty()) {
      suggested_arg = similar.back();
    } else {
      // An option of a subcommand written later on the line.
      std::optional<std::size_t> best_position;
      // Otherwise subcommands whose options resemble the name are tried; only those named later on
      // the line count, and the earliest of them supplies the tip.
      for (const auto& sub_raw : command.subcommands()) {
        // An unbuilt subcommand is built into a copy so that its arguments can be listed.
        const Command sub = sub_raw.is_built() ? sub_raw : sub_raw.built();
        std::vector<std::string> sub_longs;
        for (const auto& arg : sub.args()) {
          if (arg.has_long()) sub_longs.push_back(arg.long_name());
        }
        auto sub_similar = similar_candidates(name, sub_longs);
        if (sub_similar.empty()) continue;
        // Only the subcommand's name is searched, not its aliases, starting at the word after the
        // unknown option.
        auto it = std::find(words_.begin() + static_cast<std::ptrdiff_t>(cursor_), words_.end(),
                            sub.name());
        if (it == words_.end()) continue;
        const auto position = static_cast<std::size_t>(it - words_.begin());
        if (!best_position || position < *best_position) {
          best_position = position;
          StyledText tip;
          tip.push("'");
          tip.push(Style::Valid, sub.name() + " --" + sub_similar.back());
          tip.push("' exists");
          in_subcommand = tip;
        }
      }
    }

    if (suggested_arg) {
      // The usage line then shows the option that was probably meant.
      const Arg* meant = command.find_long(*suggested_arg);
      // The meant option is recorded at this level only to shape the usage line of the error.
      if (meant != nullptr) start_arg(depth, *meant, ValueSource::CommandLine, cursor_);
    }
    IdList used;
    for (const auto& entry : levels_[depth].entries) {
      if (entry.source != ValueSource::CommandLine) continue;
      const auto* arg = command.find_arg(entry.id);
      if (arg != nullptr && arg->is_hidden()) continue;
      used.push_back(entry.id);
    }
    const IdList required = detail::required_graph(command);

    ErrorContext c{ErrorKind::UnknownArgument};
    c.invalid_arg = "--" + name;
    // The '--' tip is offered only when no closer suggestion exists and the command takes
    // positionals.
    if (!suggested_arg && !in_subcommand && !trailing && command.has_positionals()) {
      c.suggestions.push_back(trailing_tip(c.invalid_arg));
    }
    if (in_subcommand) c.suggestions.push_back(*in_subcommand);
    if (suggested_arg) c.suggested_arg = "--" + *suggested_arg;
    c.usage = detail::usage_with_title(command, used, &required);
    return detail::make_error(command, c);
  }

  // Names and aliases alike, so suggestions and missing-subcommand lists include aliases.
  static std::vector<std::string> all_subcommand_names(const Command& command) {
    std::vector<std::string> names;
    for (const auto& sub : command.subcommands()) {
      names.push_back(sub.name());
      for (const auto& alias : sub.aliases()) names.push_back(alias);
    }
    return names;
  }

  Error match_arg_error(std::size_t depth, const std::string& word, bool trailing) {
    const Command& command = cmd(depth);
    const auto usage = detail::usage_with_title(command, {});
    // After '--' a subcommand name is read as a positional; the tip explains that removing '--'
    // would select the subcommand.
    if (trailing && command.find_subcommand(word) != nullptr) {
      ErrorContext c{ErrorKind::UnknownArgument};
      c.invalid_arg = word;
      StyledText tip;
      tip.push("subcommand '");
      tip.push(Style::Valid, word);
      tip.push("' exists; to use it, remove the '");
      tip.push(Style::Invalid, "--");
      tip.push("' before it");
      c.suggestions.push_back(tip);
      c.usage = usage;
      return detail::make_error(command, c);
    }
    // A word close to a subcommand name or alias is reported as a misspelt subcommand with those
    // candidates.
    auto candidates = similar_candidates(word, all_subcommand_names(command));
    if (!candidates.empty()) {
      ErrorContext c{ErrorKind::InvalidSubcommand};
      c.invalid_subcommand = word;
      c.suggested_subcommands = candidates;
      c.usage = usage;
      return detail::make_error(command, c);
    }
    // With subcommands and no positionals, a stray word is reported as an unknown subcommand.
    if (command.has_subcommands() && !command.has_positionals()) {
      ErrorContext c{ErrorKind::InvalidSubcommand};
      c.invalid_subcommand = word;
      c.usage = usage;
      return detail::make_error(command, c);
    }
    ErrorContext c{ErrorKind::UnknownArgument};
    c.invalid_arg = word;
    const bool flag_like = word.size() > 1 && word[0] == '-';
    if (!trailing && command.has_positionals() && flag_like) {
      c.suggestions.push_back(trailing_tip(word));
    }
    c.usage = usage;
    return detail::make_error(command, c);
  }

  // `help` followed by command words: the long help page of the command they name.
  Result help_subcommand(const Command& command) {
    // Every remaining word is consumed and must name a subcommand of the previous one, as in 'help
    // remote add'; the first that does not is reported against the command reached so far.
    const Command* current = &command;
    while (cursor_ < words_.size()) {
      const std::string& word = words_[cursor_++];
      const Command* next = current->find_subcommand(word);
      if (next == nullptr) {
        ErrorContext c{ErrorKind::InvalidSubcommand};
        c.invalid_subcommand = word;
        c.usage = detail::usage_with_title(*current, {});
        return platform::unexpected(detail::make_error(*current, c));
      }
      current = next;
    }
    // With no further words the result is the long help of the command reached.
    return platform::unexpected(Error(ErrorKind::DisplayHelp, current->render_help(true)));
  }

  // ---- checks of a finished level ----

  IdList direct_conflicts(const Command& command, const std::string& id) const {
    // An argument conflicts with its declared conflicts and with the other members of each group
    // of it that allows only one member; an id that is not an argument, such as a group id, gets
    // an empty list.
    IdList out;
    if (const auto* arg = command.find_arg(id)) {
      out = arg->conflicts();
      for (const auto& group_id : detail::groups_for_arg(command, id)) {
        const auto* group = command.find_group(group_id);
        if (group == nullptr || group->is_multiple()) continue;
        for (const auto& member : group->args()) {
          if (member != id) out.push_back(member);
        }
      }
    }
    return out;
  }

  // The present arguments that conflict with `id`, in the order they were given.
  IdList gather_conflicts(const Command& command, const Level& level, const std::string& id) const {
    const IdList own = direct_conflicts(command, id);
    IdList out;
    for (const auto& entry : level.entries) {
      // Checked both ways, since a conflict may be declared on either side; an id found both ways
      // is listed twice, and conflict_error drops the repeat.
      if (entry.source != ValueSource::CommandLine || entry.id == id) continue;
      if (std::find(own.begin(), own.end(), entry.id) != own.end()) out.push_back(entry.id);
      const IdList theirs = direct_conflicts(command, entry.id);
      if (std::find(theirs.begin(), theirs.end(), id) != theirs.end()) out.push_back(entry.id);
    }
    return out;
  }

  Error conflict_error(const Command& command, const Level& level, const std::string& id,
                       const IdList& conflicting, const IdList* required) const {
    IdList seen;
    std::vector<std::string> others;
    for (const auto& other : conflicting) {
      // A conflicting group is shown as its members, each display name appearing once.
      IdList members = command.find_group(other) != nullptr ? detail::group_members(command, other)
                                                            : IdList{other};
      for (const auto& member : members) {
        if (std::find(seen.begin(), seen.end(), member) != seen.end()) continue;
        seen.push_back(member);
        if (const auto* arg = command.find_arg(member)) others.push_back(arg->display());
      }
    }
    // The usage line keeps the given visible arguments that do not conflict, preceded by their
    // requirements that are neither given nor conflicting.
    IdList used;
    for (const auto& entry : level.entries) {
      if (entry.source != ValueSource::CommandLine) continue;
      const auto* arg = command.find_arg(entry.id);
      if (arg == nullptr || arg->is_hidden()) continue;
      if (std::find(conflicting.begin(), conflicting.end(), entry.id) != conflicting.end()) {
        continue;
      }
      used.push_back(entry.id);
    }
    IdList shown;
    for (const auto& used_id : used) {
      for (const auto& requirement : command.find_arg(used_id)->requirements()) {
        if (std::find(used.begin(), used.end(), requirement) == used.end() &&
            std::find(conflicting.begin(), conflicting.end(), requirement) == conflicting.end()) {
          shown.push_back(requirement);
        }
      }
    }
    shown.insert(shown.end(), used.begin(), used.end());

    ErrorContext c{ErrorKind::ArgumentConflict};
    c.invalid_arg = command.find_arg(id)->display();
    c.prior_args = others;
    c.usage = detail::usage_with_title(command, shown, required);
    return detail::make_error(command, c);
  }

  // An absent required argument is excused when something given conflicts with it or with one of
  // its groups.
  bool missing_is_ok(const Command& command, const Level& level, const std::string& id) const {
    if (!gather_conflicts(command, level, id).empty()) return true;
    for (const auto& group : detail::groups_for_arg(command, id)) {
      if (!gather_conflicts(command, level, group).empty()) return true;
    }
    return false;
  }

  Result validate(std::size_t depth, const std::string& waiting_option) {
    const Command& command = cmd(depth);
    const Level& level = levels_[depth];
    const bool has_subcommand = !level.subcommand.empty();
    IdList required = detail::required_graph(command);

    // Reached only when the words ended while a value-taking option still waited.
    if (!waiting_option.empty()) {
      const auto* entry = level.find(waiting_option);
      if (entry == nullptr || entry->values.empty()) {
        const Arg* arg = command.find_arg(waiting_option);
        ErrorContext c{ErrorKind::InvalidValue};
        c.invalid_arg = arg->display();
        c.invalid_value = std::string();
        c.valid_values = visible_values(*arg);
        return platform::unexpected(detail::make_error(command, c));
      }
    }
    // With nothing written and no subcommand, the short help is shown instead of an error about
    // missing arguments.
    if (!has_subcommand && command.is_arg_required_else_help() && level.explicit_ids().empty()) {
      return platform::unexpected(
          Error(ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand, command.render_help(false)));
    }
    // Checked before conflicts and requirements, so a missing subcommand is reported first.
    if (!has_subcommand && command.is_subcommand_required()) {
      ErrorContext c{ErrorKind::MissingSubcommand};
      c.invalid_subcommand = command.bin_name_or_name();
      c.valid_subcommands = all_subcommand_names(command);
      c.usage = detail::usage_with_title(command, {}, &required);
      return platform::unexpected(detail::make_error(command, c));
    }

    // The first entry in recorded order that has a conflict is the one reported; group entries are
    // skipped because their members are checked themselves.
    for (const auto& entry : level.entries) {
      if (entry.source != ValueSource::CommandLine || entry.is_group) continue;
      const IdList conflicting = gather_conflicts(command, level, entry.id);
      if (!conflicting.empty()) {
        return platform::unexpected(
            conflict_error(command, level, entry.id, conflicting, &required));
      }
    }

    // Requirements of the arguments given.
    for (const auto& entry : level.entries) {
      if (entry.source != ValueSource::CommandLine) continue;
      // Requirements of the given arguments are added transitively and without repeats to the
      // statically required ones.
      for (const auto& requirement : detail::unroll_arg_requires(command, entry.id)) {
        detail::insert_unique(required, requirement);
      }
    }
    IdList missing;
    std::size_t highest_index = 0;
    for (const auto& id : required) {
      // Only command-line presence satisfies a requirement; a default does not.
      if (level.is_explicit(id)) continue;
      if (const auto* arg = command.find_arg(id)) {
        if (missing_is_ok(command, level, id)) continue;
        missing.push_back(id);
        highest_index = std::max(highest_index, arg->index());
      } else if (command.find_group(id) != nullptr) {
        const auto members = detail::group_members(command, id);
        if (std::none_of(members.begin(), members.end(),
                         [&](const std::string& m) { return level.is_explicit(m); })) {
          missing.push_back(id);
        }
      }
    }
    // An argument with a required_unless list is missing when none of the listed arguments was
    // written.
    for (const auto& arg : command.args()) {
      if (level.is_explicit(arg.id()) || arg.required_unless().empty()) continue;
      const bool any_present =
          std::any_of(arg.required_unless().begin(), arg.required_unless().end(),
                      [&](const std::string& other) { return level.is_explicit(other); });
      if (!any_present) {
        missing.push_back(arg.id());
        highest_index = std::max(highest_index, arg.index());
      }
    }
    // Positionals before the highest missing index are listed too: when positional 3 is missing
    // and positional 1 is absent, both appear.
    for (const auto& arg : command.args()) {
      if (arg.is_positional() && !level.is_explicit(arg.id()) && arg.index() < highest_index) {
        missing.push_back(arg.id());
      }
    }
    if (missing.empty()) return {};

    // The usage line shows what was given followed by what is missing.
    const detail::IsPresent present = [&](const std::string& id) { return level.is_explicit(id); };
    ErrorContext c{ErrorKind::MissingRequiredArgument};
    for (const auto& text :
         detail::required_usage_from(command, missing, &present, true, &required)) {
      c.missing.push_back(text.plain());
    }
    IdList used;
    for (const auto& entry : level.entries) {
      if (entry.source != ValueSource::CommandLine) continue;
      const auto* arg = command.find_arg(entry.id);
      if (arg == nullptr || arg->is_hidden()) continue;
      used.push_back(entry.id);
    }
    used.insert(used.end(), missing.begin(), missing.end());
    c.usage = detail::usage_with_title(command, used, &required);
    return platform::unexpected(detail::make_error(command, c));
  }

  // ---- global arguments across levels ----

  struct GlobalUse {
    std::size_t depth;
    const Entry* entry;
  };

  Result merge_globals() {
    // Global arguments are declared (and shown in usage) by the outermost command.
    for (std::size_t top = 0; top < levels_.size(); ++top) {
      // A global already declared global by an outer command is left to that outer owner for the
      // conflict check.
      const Command& owner = cmd(top);
      std::vector<std::pair<std::string, GlobalUse>> first_uses;
      for (const auto& arg : owner.args()) {
        if (!arg.is_global()) continue;
        bool declared_above = false;
        for (std::size_t d = 0; d < top; ++d) {
          const auto* above = cmd(d).find_arg(arg.id());
          if (above != nullptr && above->is_global()) declared_above = true;
        }
        if (declared_above) continue;
        // Only the outermost level where the global was written is kept for that check.
        for (std::size_t d = top; d < levels_.size(); ++d) {
          const auto* entry = levels_[d].find(arg.id());
          if (entry == nullptr || entry->source != ValueSource::CommandLine) continue;
          first_uses.emplace_back(arg.id(), GlobalUse{d, entry});
          break;
        }
      }
      // Sorted by where each was first written, so the earliest conflicting global is the one
      // reported.
      std::stable_sort(first_uses.begin(), first_uses.end(), [](const auto& a, const auto& b) {
        return a.second.entry->word_index < b.second.entry->word_index;
      });
      // Conflicts between global arguments written at different levels; those written at
      // one level were checked with that level.
      for (const auto& [id, use] : first_uses) {
        IdList conflicting;
        const Arg* arg = owner.find_arg(id);
        for (const auto& [other_id, other_use] : first_uses) {
          if (other_id == id) continue;
          const Arg* other = owner.find_arg(other_id);
          // A conflict declared on either of the two arguments counts.
          const bool conflict = std::find(arg->conflicts().begin(), arg->conflicts().end(),
                                          other_id) != arg->conflicts().end() ||
                                std::find(other->conflicts().begin(), other->conflicts().end(),
                                          id) != other->conflicts().end();
          if (conflict && other_use.depth != use.depth) conflicting.push_back(other_id);
        }
        if (!conflicting.empty()) {
          const IdList required = detail::required_graph(owner);
          return platform::unexpected(
              conflict_error(owner, levels_[top], id, conflicting, &required));
        }
      }
      for (const auto& arg : owner.args()) {
        if (arg.is_global()) merge_one(top, arg);
      }
    }
    return {};
  }

  // Walks from the owner's level inward: the first entry found, default or not, is the base; later
  // command-line entries replace it, except that counts add up when the base also came from the
  // command line.
  void merge_one(std::size_t top, const Arg& arg) {
    std::optional<Entry> merged;
    for (std::size_t d = top; d < levels_.size(); ++d) {
      const auto* entry = levels_[d].find(arg.id());
      if (entry == nullptr) continue;
      if (!merged) {
        merged = *entry;
        continue;
      }
      if (entry->source != ValueSource::CommandLine) continue;
      if (arg.action() == ArgAction::Count && merged->source == ValueSource::CommandLine) {
        const unsigned sum = static_cast<unsigned>(merged->count) + entry->count;
        // The sum stops at 255: 200 at the outer level and 100 inside give 255; the earliest word
        // index is kept.
        merged->count = static_cast<std::uint8_t>(std::min(sum, 255U));
        merged->values = {Value{static_cast<std::uint64_t>(merged->count)}};
        merged->word_index = std::min(merged->word_index, entry->word_index);
      } else {
        merged = *entry;  // the innermost occurrence wins
      }
    }
    if (!merged) return;
    // The merged entry is copied into every level whose command declares the argument, so each of
    // those levels reports the same result.
    for (std::size_t d = top; d < levels_.size(); ++d) {
      if (levels_[d].cmd->find_arg(arg.id()) == nullptr) continue;
      if (auto* entry = levels_[d].find(arg.id())) {
        *entry = *merged;
      } else {
        levels_[d].entries.push_back(*merged);
      }
    }
  }

  // Group entries exist only for the checks and are dropped; the chosen subcommand's level becomes
  // the nested Matches.
  Matches to_matches(std::size_t depth) const {
    Matches out;
    for (const auto& entry : levels_[depth].entries) {
      if (entry.is_group) continue;
      out.mutable_args().push_back(
          MatchedArg{entry.id, entry.source, entry.values, entry.raw, entry.count});
    }
    if (!levels_[depth].subcommand.empty() && depth + 1 < levels_.size()) {
      out.set_subcommand(levels_[depth].subcommand, to_matches(depth + 1));
    }
    return out;
  }

  const std::vector<std::string>& words_;
  std::size_t cursor_ = 0;
  // A deque keeps references to existing levels valid when a subcommand level is pushed.
  std::deque<Level> levels_;
};

}  // namespace

// The first word is skipped as the program name unless the grammar is multicall or there are no
// words, in which case parsing starts at word 0.
platform::Expected<Matches, Error> Command::try_parse_from(
    const std::vector<std::string>& words) const {
  // A grammar built once and kept is parsed in place: copying it would cost more than the
  // parse itself.
  if (built_) return Parser(words).run(*this, multicall_ || words.empty() ? 0 : 1);
  // In multicall mode the first word itself is parsed, on a built copy of the grammar.
  if (multicall_) {
    const Command root = built();
    return Parser(words).run(root, 0);
  }
  // Otherwise the copy is built with the first word when there is one, and parsing starts after
  // it.
  const Command root = built(words.empty() ? std::string_view{} : std::string_view(words.front()));
  return Parser(words).run(root, words.empty() ? 0 : 1);
}

}  // namespace platform::cli
