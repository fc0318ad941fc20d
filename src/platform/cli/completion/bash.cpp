// bash: one `_<bin>` function registered with `complete -F`, and three table functions
// generated from the grammar that it consults while it follows the words before the cursor.
#include <string>
#include <string_view>

#include "platform/cli/completion/generators.hpp"
#include "platform/cli/completion/quote.hpp"

namespace platform::cli::completion {

namespace {

// Builds a bash array literal, each element passed through sh_word: a list such as a, "b c" is
// written as (a 'b c') with quoting, and an empty list as ().
std::string array(const std::vector<std::string>& words) {
  std::string out = "(";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    out += sh_word(words[i]);
  }
  return out + ")";
}

// A case label for node `id` and the word `key`: '3 --output'.
std::string label(std::size_t id, std::string_view key) {
  // The whole "id key" text is quoted, so characters in the key stay literal in the case pattern
  // and match what "$1 $2" expands to.
  return sh_quote(std::to_string(id) + " " + std::string(key));
}

// Emits one case branch per child, with the child's name and aliases joined by "|", setting next
// to the child's node id. Nodes without children add nothing, so __child falls through to return
// 1.
std::string child_table(const Tree& tree) {
  std::string out;
  for (const Node& node : tree.nodes) {
    if (node.children.empty()) continue;
    out += "        # " + node.path_text() + "\n";
    for (std::size_t child_id : node.children) {
      const Node& child = tree.at(child_id);
      std::string labels = label(node.id, child.name);
      for (const auto& alias : child.aliases) labels += "|" + label(node.id, alias);
      out += "        " + labels + ") next=" + std::to_string(child_id) + " ;;\n";
    }
  }
  return out;
}

std::string words_table(const Tree& tree) {
  std::string out;
  for (const Node& node : tree.nodes) {
    std::vector<std::string> options;
    for (const auto& option : node.options) {
      // An option contributes every word it is written as, each becoming a candidate.
      for (auto& word : option.words()) options.push_back(std::move(word));
    }
    std::vector<std::string> subcommands;
    // Only names are offered as subcommand candidates; aliases are accepted by __child but not
    // suggested.
    for (std::size_t child_id : node.children) subcommands.push_back(tree.at(child_id).name);
    if (options.empty() && subcommands.empty()) continue;
    out += "        # " + node.path_text() + "\n";
    if (!options.empty()) {
      out += "        " + label(node.id, "options") + ") cands=" + array(options) + " ;;\n";
    }
    if (!subcommands.empty()) {
      out += "        " + label(node.id, "subcommands") + ") cands=" + array(subcommands) + " ;;\n";
    }
  }
  return out;
}

std::string value_action(const std::vector<std::string>& values) {
  // No listed values means any text (status 1). Otherwise cands is filled and the status is 0.
  return values.empty() ? "return 1 ;;" : "cands=" + array(values) + "; return 0 ;;";
}

std::string values_table(const Tree& tree) {
  std::string out;
  for (const Node& node : tree.nodes) {
    std::string lines;
    for (const auto& option : node.options) {
      // Flags get no branch, so __values reaches its final return 2 for them, meaning no value.
      if (!option.takes_value) continue;
      std::string labels;
      for (const auto& word : option.words()) {
        labels += (labels.empty() ? "" : "|") + label(node.id, word);
      }
      lines += "        " + labels + ") " + value_action(option.values) + "\n";
    }
    for (std::size_t i = 0; i < node.positionals.size(); ++i) {
      const PositionalNode& positional = node.positionals[i];
      // A positional that takes every remaining word serves all later slots too.
      const std::string slot = "@" + std::to_string(i);
      // The multiple slot uses an unquoted trailing "*", so '3 @'* also matches @1, @2 and so on.
      // Earlier slots are listed first, and case takes the first match, so their own branches
      // still win.
      const std::string labels =
          positional.multiple ? label(node.id, "@") + "*" : label(node.id, slot);
      lines += "        " + labels + ") " + value_action(positional.values) + "\n";
      // Positionals after a multiple one can never receive a word, so they get no branch.
      if (positional.multiple) break;
    }
    if (!lines.empty()) out += "        # " + node.path_text() + "\n" + lines;
  }
  return out;
}

constexpr std::string_view kTemplate = R"SH(# bash completion for @BIN@
#
# Load it into the running shell with
#     source <(@BIN@ completion bash)
# or save it as "@BIN@" in bash-completion's directory of completions
# (~/.local/share/bash-completion/completions).

# Sets `next` to the node that subcommand word $2 leads to from node $1 (node 0 is the
# program itself); fails when node $1 has no such subcommand.
@F@__child() {
    case "$1 $2" in
@CHILDREN@        *) return 1 ;;
    esac
}

# Sets `cands` to the option words ($2 = options) or the subcommand words
# ($2 = subcommands) of node $1.
@F@__words() {
    case "$1 $2" in
@WORDS@        *) cands=() ;;
    esac
}

# What option $2 of node $1, or its positional slot @N (counted from 0), takes: status 0
# with `cands` set to the accepted words, 1 for any text, 2 when it takes no value.
@F@__values() {
    cands=()
    case "$1 $2" in
@VALUES@    esac
    return 2
}

@F@() {
    local node=0 npos=0 pending="" dashes=0 glue=0 next="" status=0 i j n w cur raw strip
    local -a words=() cands=() found=()

    # bash splits words at the characters of COMP_WORDBREAKS, "=" and ":" among them;
    # join the pieces again so that "--name=host:port" is read as one word.
    for ((i = 0; i <= COMP_CWORD; i++)); do
        w="${COMP_WORDS[i]}"
        n=${#words[@]}
        if ((n > 0)) && [[ -n "$w" && -z "${w//[=:]/}" ]]; then
            words[n - 1]+="$w"
            glue=1
        elif ((n > 0 && glue)) && [[ -n "$w" ]]; then
            words[n - 1]+="$w"
            glue=0
        else
            words+=("$w")
            glue=0
        fi
    done
    n=${#words[@]}
    cur="${words[n - 1]}"
    # The part of the word that the shell replaces: what follows the last break character.
    raw="${COMP_WORDS[COMP_CWORD]}"
    [[ -z "${raw//[=:]/}" ]] && raw=""
    strip="${cur:0:${#cur}-${#raw}}"

    # Follow the words before the cursor: option values, "--", subcommands, positionals.
    for ((i = 1; i < n - 1; i++)); do
        w="${words[i]}"
        if [[ -n "$pending" ]]; then
            pending=""
        elif ((!dashes)) && [[ "$w" == -?* ]]; then
            if [[ "$w" == -- ]]; then
                dashes=1
            elif [[ "$w" == --* ]]; then
                if [[ "$w" != *=* ]]; then
                    @F@__values "$node" "$w"
                    (($? < 2)) && pending="$w"
                fi
            else
                # Short options share a word; the first that takes a value takes the rest
                # of the word, or the next word when nothing follows it.
                for ((j = 1; j < ${#w}; j++)); do
                    @F@__values "$node" "-${w:j:1}"
                    if (($? < 2)); then
                        ((j == ${#w} - 1)) && pending="-${w:j:1}"
                        break
                    fi
                done
            fi
        elif ((!dashes && npos == 0)) && @F@__child "$node" "$w"; then
            node=$next
        else
            npos=$((npos + 1))
        fi
    done

    if [[ -n "$pending" ]]; then
        @F@__values "$node" "$pending"
        status=$?
    elif ((!dashes)) && [[ "$cur" == --*=* ]]; then
        @F@__values "$node" "${cur%%=*}"
        status=$?
        for ((j = 0; j < ${#cands[@]}; j++)); do
            cands[j]="${cur%%=*}=${cands[j]}"
        done
    elif ((!dashes)) && [[ "$cur" == -* ]]; then
        @F@__words "$node" options
        status=0
    else
        @F@__values "$node" "@$npos"
        status=$?
        found=("${cands[@]}")
        cands=()
        ((!dashes && npos == 0)) && @F@__words "$node" subcommands
        cands+=("${found[@]}")
        # Where no word is expected, the options are what may come next.
        if ((status == 2 && ${#cands[@]} == 0 && !dashes)); then
            @F@__words "$node" options
        elif ((status == 1 && ${#cands[@]} > 0)); then
            mapfile -t -O ${#cands[@]} cands < <(compgen -f -- "$cur")
        fi
    fi

    COMPREPLY=()
    for w in "${cands[@]}"; do
        [[ "$w" == "$cur"* ]] && COMPREPLY+=("${w#"$strip"}")
    done
    # Any text may go here: an empty reply lets the shell complete file names. Otherwise
    # only the words offered are right.
    if ((status != 1)); then
        compopt +o default +o bashdefault 2>/dev/null
    fi
    return 0
}

if [[ ${BASH_VERSINFO[0]} -gt 4 || (${BASH_VERSINFO[0]} -eq 4 && ${BASH_VERSINFO[1]} -ge 4) ]]; then
    complete -F @F@ -o nosort -o bashdefault -o default @QBIN@
else
    complete -F @F@ -o bashdefault -o default @QBIN@
fi
)SH";

}  // namespace

std::string bash_script(const Tree& tree) {
  // F is the function name built from the program name, QBIN the program name quoted for
  // `complete`, and BIN the unquoted name used in the comments. Each table follows the order of
  // tree.nodes.
  return expand(kTemplate, {{"F", "_" + identifier(tree.bin_name)},
                            {"QBIN", sh_word(tree.bin_name)},
                            {"BIN", tree.bin_name},
                            {"CHILDREN", child_table(tree)},
                            {"WORDS", words_table(tree)},
                            {"VALUES", values_table(tree)}});
}

}  // namespace platform::cli::completion
