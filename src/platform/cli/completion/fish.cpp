// fish: `complete -c <bin>` lines whose conditions ask three generated functions which
// subcommand the words before the cursor reached and how many positionals it was given.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/completion/generators.hpp"
#include "platform/cli/completion/quote.hpp"

namespace platform::cli::completion {

namespace {

// A word as a `case` pattern: wildcards matched literally, then single-quoted.
std::string pattern(std::string_view word) { return fish_quote(backslashed(word, "*?")); }

// A word bare when fish reads it unchanged, quoted otherwise.
std::string fish_word(std::string_view word) {
  // Only letters, digits and the listed punctuation stay bare: "--out" is written as is, "a b"
  // becomes 'a b', and an empty word is quoted as '' so it still counts as an argument.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '/' || c == ',' || c == '+' || c == '@' || c == ':' ||
           c == '=';
  });
  return plain ? std::string(word) : fish_quote(word);
}

// The argument list of `complete -a`: fish expands it again, so each word is quoted for
// that expansion before the whole list is quoted.
std::string word_list(const std::vector<std::string>& words) {
  // Example: words "fast" and "a b" build the list fast 'a b', which the final quoting turns into
  // 'fast \'a b\''.
  std::string list;
  for (const auto& word : words) {
    if (!list.empty()) list += ' ';
    list += fish_word(word);
  }
  return fish_quote(list);
}

// Builds the case arms of the child function: one arm per parent and child pair, matching "<parent
// id> <word>" for the name and each alias and echoing the child's id; node 0 with a child "build"
// of id 3 gives case '0 build' then echo 3.
std::string child_cases(const Tree& tree) {
  std::string out;
  for (const Node& node : tree.nodes) {
    for (std::size_t child_id : node.children) {
      const Node& child = tree.at(child_id);
      std::string patterns = pattern(std::to_string(node.id) + " " + child.name);
      for (const auto& alias : child.aliases) {
        patterns += " " + pattern(std::to_string(node.id) + " " + alias);
      }
      // The eight and twelve spaces indent the arms inside the template's switch.
      out += "        case " + patterns + "\n            echo " + std::to_string(child_id) + "\n";
    }
  }
  return out;
}

// Builds one case arm listing "<node id> <option word>" for every option word that takes a value,
// in any node; a match returns success, anything else reaches the template's return 1.
std::string value_cases(const Tree& tree) {
  std::string patterns;
  for (const Node& node : tree.nodes) {
    for (const auto& option : node.options) {
      if (!option.takes_value) continue;
      for (const auto& word : option.words()) {
        patterns += " " + pattern(std::to_string(node.id) + " " + word);
      }
    }
  }
  // With no value-taking option the arm is left out, so the switch has no case and the function
  // returns 1 for every word.
  if (patterns.empty()) return {};
  return "        case" + patterns + "\n            return 0\n";
}

struct Names {
  std::string at;   // the condition function
  std::string bin;  // the program, quoted
};

// Builds the -n test, for example "__fish_tool_at 2" for any point in node 2, or "__fish_tool_at 2
// 1+" after at least one of its positionals.
std::string condition(const Names& names, std::size_t id, std::string_view slots = {}) {
  std::string text = names.at + " " + std::to_string(id);
  if (!slots.empty()) text += " " + std::string(slots);
  return text;
}

// Emits the complete lines for one node, each guarded by a test that the cursor is at that node.
std::string node_lines(const Tree& tree, const Node& node, const Names& names) {
  std::string out = "\n# " + node.path_text() + "\n";
  const auto line = [&](std::string_view slots, const std::string& rest) {
    out += "complete -c " + names.bin + " -n " + fish_quote(condition(names, node.id, slots)) +
           rest + "\n";
  };
  for (const auto& option : node.options) {
    std::string rest;
    if (option.short_name) rest += " -s " + fish_word(std::string(1, *option.short_name));
    if (!option.long_name.empty()) rest += " -l " + fish_word(option.long_name);
    if (option.takes_value) {
      // -r alone: the option needs a value and file names are offered for it; with fixed words, -x
      // also turns file names off and -a offers those words.
      rest += option.values.empty() ? " -r" : " -x -a " + word_list(option.values);
    }
    if (!option.help.empty()) rest += " -d " + fish_quote(option.help);
    // No slot count: options are offered at any point within the node.
    line({}, rest);
  }
  for (std::size_t child_id : node.children) {
    const Node& child = tree.at(child_id);
    std::string rest = " -f -a " + word_list({child.name});
    if (!child.about.empty()) rest += " -d " + fish_quote(child.about);
    // Slot "0": subcommand words come only before any positional, as the state function follows a
    // subcommand only while no positional was counted.
    line("0", rest);
  }
  // A positional slot offers its words, or file names when it takes any text (fish's
  // default); past the last slot nothing may be typed, so file names are switched off.
  bool open_ended = false;
  // Stops after the first slot that takes many words, since that slot takes every word after it.
  for (std::size_t i = 0; i < node.positionals.size() && !open_ended; ++i) {
    const PositionalNode& positional = node.positionals[i];
    open_ended = positional.multiple;
    // A slot without fixed words gets no line, leaving fish's file names there.
    if (positional.values.empty()) continue;
    std::string rest = " -f -a " + word_list(positional.values);
    if (!positional.help.empty()) rest += " -d " + fish_quote(positional.help);
    // Example: slots a (words x, y) then b (many, no words) give one line at "0" offering x y; b
    // sets open_ended, adds nothing and ends the loop, so no closing -f line follows and file
    // names stay on from one positional onward.
    line(std::to_string(i) + (open_ended ? "+" : ""), rest);
  }
  // With single slots a and b this line reads "2+" with -f: once two positionals are given, file
  // names are no longer offered.
  if (!open_ended) line(std::to_string(node.positionals.size()) + "+", " -f");
  return out;
}

// @F@ is the bin name reduced to an identifier for function names; @BIN@ stays raw in comments;
// the other markers take the generated case arms and complete lines.
constexpr std::string_view kTemplate = R"FISH(# fish completion for @BIN@
#
# Save it as ~/.config/fish/completions/@BIN@.fish, or load it into the running shell with
#     @BIN@ completion fish | source

# Prints the node that subcommand word $argv[2] leads to from node $argv[1] (node 0 is the
# program itself); fails when node $argv[1] has no such subcommand.
function __fish_@F@_child
    switch "$argv[1] $argv[2]"
@CHILDREN@        case '*'
            return 1
    end
end

# Succeeds when option $argv[2] of node $argv[1] takes a value.
function __fish_@F@_takes_value
    switch "$argv[1] $argv[2]"
@VALUES@    end
    return 1
end

# Prints the node that the words before the cursor reached, then the number of positional
# arguments given to it.
function __fish_@F@_state
    set -l words (commandline -opc)
    set -e words[1]
    set -l node 0
    set -l npos 0
    set -l pending 0
    set -l dashes 0
    set -l next
    for w in $words
        if test $pending -eq 1
            set pending 0
        else if test $dashes -eq 0; and string match -q -- '-?*' $w
            if test $w = --
                set dashes 1
            else if string match -q -- '--*' $w
                if not string match -q -- '*=*' $w; and __fish_@F@_takes_value $node $w
                    set pending 1
                end
            else
                # Short options share a word; the first that takes a value takes the rest
                # of the word, or the next word when nothing follows it.
                set -l letters (string sub -s 2 -- $w | string split '')
                for j in (seq (count $letters))
                    if __fish_@F@_takes_value $node -$letters[$j]
                        test $j -eq (count $letters); and set pending 1
                        break
                    end
                end
            end
        else if test $dashes -eq 0 -a $npos -eq 0; and set next (__fish_@F@_child $node $w)
            set node $next
        else
            set npos (math $npos + 1)
        end
    end
    echo $node
    echo $npos
end

# Succeeds when the cursor is at node $argv[1] and, when $argv[2] is given, after exactly
# that many positional arguments ("N+": N or more).
function __fish_@F@_at
    set -l state (__fish_@F@_state)
    test $state[1] -eq $argv[1]; or return 1
    set -q argv[2]; or return 0
    if string match -q -- '*+' $argv[2]
        test $state[2] -ge (string trim -r -c + -- $argv[2])
    else
        test $state[2] -eq $argv[2]
    end
end
@LINES@)FISH";

}  // namespace

std::string fish_script(const Tree& tree) {
  // "my-tool" becomes my_tool, giving functions such as __fish_my_tool_at.
  const std::string fn = identifier(tree.bin_name);
  const Names names{"__fish_" + fn + "_at", fish_word(tree.bin_name)};
  std::string lines;
  // Lines follow tree order, so each subcommand's block comes after its parent's.
  for (const Node& node : tree.nodes) lines += node_lines(tree, node, names);
  return expand(kTemplate, {{"F", fn},
                            {"BIN", tree.bin_name},
                            {"CHILDREN", child_cases(tree)},
                            {"VALUES", value_cases(tree)},
                            {"LINES", lines}});
}

}  // namespace platform::cli::completion
