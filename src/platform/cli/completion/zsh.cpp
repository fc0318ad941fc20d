// zsh: one function per subcommand node built on `_arguments`; a node with subcommands
// offers their words in the `command` state and hands the remaining words to the chosen
// subcommand's function in the `argument` state.
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/completion/generators.hpp"
#include "platform/cli/completion/quote.hpp"

namespace platform::cli::completion {

namespace {

// Characters that `_arguments` reads in an option's explanation, a message and a value list.
constexpr std::string_view kExplanationSpecial = "[]:";
constexpr std::string_view kMessageSpecial = ":";
// Each character listed here is passed to `backslashed` wherever it appears in an enumerated
// value, because blanks separate the words of the "(a b c)" action and the others are shell
// metacharacters.
constexpr std::string_view kValueSpecial = " \t:()[]{}'\"$`&;|<>*?#~=";

std::string join(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (const auto& word : words) {
    if (!out.empty()) out += separator;
    out += word;
  }
  return out;
}

// Yields one name per node in node order, and `node_function` reads it as `names[node.id]`, so ids
// must equal positions in `tree.nodes`. With identifier-safe words, a node whose path is {"tool",
// "run", "fast"} becomes "_tool__run__fast".
std::vector<std::string> function_names(const Tree& tree) {
  const std::string root = "_" + identifier(tree.bin_name);
  std::vector<std::string> names;
  for (const Node& node : tree.nodes) {
    std::string name = root;
    // Starts at 1 because path[0] is the bin name, which is already in `root`.
    for (std::size_t i = 1; i < node.path.size(); ++i) name += "__" + identifier(node.path[i]);
    // Names that only differ in punctuation would meet; the node number keeps them apart.
    for (const auto& taken : names) {
      // Each earlier name is compared in turn. On a match the node id is appended, so a later node
      // 7 colliding with "_tool__x" becomes "_tool__x_7", and comparison continues with the new
      // name.
      if (taken == name) name += "_" + std::to_string(node.id);
    }
    names.push_back(std::move(name));
  }
  return names;
}

// With no enumerated values the word falls back to `_default`. Otherwise each value becomes one
// word of a parenthesized list, so {"json", "yaml"} gives "(json yaml)".
std::string action(const std::vector<std::string>& values) {
  if (values.empty()) return "_default";
  std::string out = "(";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ' ';
    out += backslashed(values[i], kValueSpecial);
  }
  return out + ")";
}

// Yields "FILE -- path to read" for a value name and a help text, or just the value name when help
// is empty. Colons are escaped so the message cannot end its field early.
std::string message(std::string_view value_name, std::string_view help) {
  std::string text(value_name);
  if (!help.empty()) text += " -- " + std::string(help);
  return backslashed(text, kMessageSpecial);
}

// Returns one clause per spelling the option has, all sharing one prefix and tail. For example,
// short 'o', long "output", a value named FILE, help "Write here" and no values give "-o+[Write
// here]:FILE:_default" and "--output=[Write here]:FILE:_default".
std::vector<std::string> option_clauses(const OptionNode& option) {
  std::string prefix;
  if (option.exclusive) {
    prefix = "(- : *)";  // after help or version nothing else is read
  } else if (!option.excludes.empty()) {
    prefix = "(" + join(option.excludes, " ") + ")";
  }
  // The repeat marker goes after the exclusion list, which is where `_arguments` expects it.
  if (option.repeatable) prefix += "*";
  std::string tail;
  if (!option.help.empty()) tail = "[" + backslashed(option.help, kExplanationSpecial) + "]";
  // The value part is ":message:action". Help is passed empty here because the option's help
  // already sits in the bracketed explanation.
  if (option.takes_value)
    tail += ":" + message(option.value_name, "") + ":" + action(option.values);

  std::vector<std::string> clauses;
  if (option.short_name) {
    // "+": the value directly attached or in the next word.
    clauses.push_back(prefix + "-" + *option.short_name + (option.takes_value ? "+" : "") + tail);
  }
  if (!option.long_name.empty()) {
    // "=": the value after "=" or in the next word.
    clauses.push_back(prefix + "--" + option.long_name + (option.takes_value ? "=" : "") + tail);
  }
  return clauses;
}

std::string positional_clause(const PositionalNode& positional) {
  // "*:" takes every remaining word, ":" is one required word and "::" is one optional word.
  const std::string head = positional.multiple ? "*:" : positional.required ? ":" : "::";
  return head + message(positional.value_name, positional.help) + ":" + action(positional.values);
}

// All specs are emitted as a single `_arguments` call. The lone ":" ends `_arguments`' own flags,
// and each clause is shell-quoted so it reaches `_arguments` as one word. `ret` becomes 0 only
// when `_arguments` succeeds.
std::string arguments_call(const std::vector<std::string>& clauses) {
  std::string out = "  _arguments -s -S -C :";
  for (const auto& clause : clauses) out += " \\\n    " + sh_quote(clause);
  return out + " \\\n    && ret=0\n";
}

std::string node_function(const Tree& tree, const Node& node,
                          const std::vector<std::string>& names) {
  std::vector<std::string> clauses;
  for (const auto& option : node.options) {
    for (auto& clause : option_clauses(option)) clauses.push_back(std::move(clause));
  }
  const bool has_children = !node.children.empty();
  if (has_children) {
    // Options stand before the subcommand word; what follows it is the subcommand's.
    clauses.push_back("(-): :->command");
    // With "*::", `_arguments` narrows `words` to the remaining words, so `${words[1]}` in the
    // argument state is the subcommand word itself.
    clauses.push_back("(-)*:: :->argument");
  } else {
    // A node with subcommands never lists positional clauses here. Its positionals are reached
    // through the command state and the `(*)` branch below.
    for (const auto& positional : node.positionals)
      clauses.push_back(positional_clause(positional));
  }

  std::string out = "# " + node.path_text() + "\n" + names[node.id] + "() {\n";
  // These locals are what `_arguments -C` and its states write into. `opt_args` must be an
  // associative array, and `ret` stays 1 unless some completion succeeds.
  out += "  local curcontext=\"$curcontext\" state state_descr line ret=1\n";
  out += "  typeset -A opt_args\n\n";
  out += arguments_call(clauses);
  if (has_children) {
    out += "\n  case $state in\n";
    out += "    (command)\n";
    out += "      local -a commands\n";
    out += "      commands=(\n";
    for (std::size_t child_id : node.children) {
      const Node& child = tree.at(child_id);
      // Each entry is "name:about", which `_describe` splits at the first unescaped colon. Only
      // the name is escaped, and aliases are left out, so only primary names are offered.
      out += "        " + sh_quote(backslashed(child.name, ":") + ":" + child.about) + "\n";
    }
    out += "      )\n";
    out += "      _describe -t commands " + sh_quote(node.path_text() + " commands") +
           " commands && ret=0\n";
    // The "(-): :->command" clause occupies the first positional slot. When that first positional
    // has a fixed word list, its words are therefore offered next to the subcommand names.
    if (!node.positionals.empty() && !node.positionals.front().values.empty()) {
      out += "      local -a words_here\n";
      out += "      words_here=(";
      for (const auto& value : node.positionals.front().values) out += " " + sh_quote(value);
      out += " )\n";
      out += "      _describe -t values " + sh_quote(node.positionals.front().value_name) +
             " words_here && ret=0\n";
    }
    out += "      ;;\n";
    out += "    (argument)\n";
    // `%:*:*` drops the last two fields of the context, and the node path plus the typed word is
    // appended. At the root of "tool" with "run" typed, the context gains "tool-run".
    out += "      curcontext=\"${curcontext%:*:*}:" + join(node.path, "-") + "-${words[1]}:\"\n";
    out += "      case ${words[1]} in\n";
    for (std::size_t child_id : node.children) {
      const Node& child = tree.at(child_id);
      std::string pattern = sh_quote(child.name);
      // Aliases are added to the case pattern, so a typed alias dispatches to the same function
      // even though it is never offered.
      for (const auto& alias : child.aliases) pattern += "|" + sh_quote(alias);
      out += "        (" + pattern + ") " + names[child_id] + " && ret=0 ;;\n";
    }
    // A `(*)` branch is written only when positionals remain after the first word. If the first
    // positional is multiple it keeps its own clause. Otherwise it is skipped: with FILE and OUT,
    // "tool x.txt " completes OUT.
    if (node.positionals.size() > 1 ||
        (!node.positionals.empty() && node.positionals.front().multiple)) {
      // Not a subcommand: the first positional was given; the words after it fill the rest.
      std::vector<std::string> rest;
      const bool first_multiple = node.positionals.front().multiple;
      for (std::size_t i = first_multiple ? 0 : 1; i < node.positionals.size(); ++i) {
        rest.push_back(positional_clause(node.positionals[i]));
      }
      out += "        (*)\n";
      out += "          _arguments -S :";
      for (const auto& clause : rest) out += " " + sh_quote(clause);
      out += " && ret=0\n";
      out += "          ;;\n";
    }
    out += "      esac\n";
    out += "      ;;\n";
    out += "  esac\n";
  }
  out += "  return ret\n}\n";
  return out;
}

}  // namespace

std::string zsh_script(const Tree& tree) {
  // Names are computed once and shared, so each `case` branch calls exactly the function defined
  // for that child.
  const std::vector<std::string> names = function_names(tree);
  std::string functions;
  for (const Node& node : tree.nodes) functions += "\n" + node_function(tree, node, names);
  constexpr std::string_view kTemplate = R"ZSH(#compdef @BIN@

# zsh completion for @BIN@
#
# Save it as "@ROOT@" in a directory listed in $fpath, or load it into the running shell
# (after compinit) with
#     source <(@BIN@ completion zsh)
@FUNCTIONS@
if [[ "${funcstack[1]}" == @ROOT@ ]]; then
  @ROOT@ "$@"
else
  compdef @ROOT@ @QBIN@
fi
)ZSH";
  // BIN goes raw into the `#compdef` line and the comments, while QBIN is the shell-quoted word
  // given to `compdef`. When the file is autoloaded under the ROOT name, `funcstack[1]` equals
  // ROOT and completion runs at once; when sourced, it only registers.
  return expand(kTemplate, {{"BIN", tree.bin_name},
                            {"QBIN", sh_word(tree.bin_name)},
                            {"ROOT", names.front()},
                            {"FUNCTIONS", functions}});
}

}  // namespace platform::cli::completion
