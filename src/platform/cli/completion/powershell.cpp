// PowerShell: one `Register-ArgumentCompleter -Native` script block holding the grammar as a
// table of nodes, which it follows over the words before the cursor.
#include <string>
#include <string_view>
#include <vector>

#include "platform/cli/completion/generators.hpp"
#include "platform/cli/completion/quote.hpp"

namespace platform::cli::completion {

namespace {

// Renders a PowerShell array literal of quoted words: "a" and "it's" give @('a', 'it''s'); no
// words give @().
std::string list(const std::vector<std::string>& words) {
  std::string out = "@(";
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ", ";
    out += ps_quote(words[i]);
  }
  return out + ")";
}

// Written as $true or $false, read by the script's option[1] and Rest tests.
std::string boolean(bool value) { return value ? "$true" : "$false"; }

// Rows of a table, each kept whole: `,@(...)` stops PowerShell from flattening them.
std::string rows(const std::vector<std::string>& items, std::string_view indent) {
  // An empty table stays @() so its Count is 0 in the script.
  if (items.empty()) return "@()";
  std::string out = "@(\n";
  // The comma also keeps a row that is empty or holds a single item as one element of the outer
  // array.
  for (const auto& item : items) out += std::string(indent) + "    ," + item + "\n";
  return out + std::string(indent) + ")";
}

// Writes one node as a hashtable literal; entries are appended in tree order and ids equal
// indexes, so $nodes[$node] in the script finds the node that a child id names, index 0 being the
// program.
std::string node_entry(const Tree& tree, const Node& node) {
  // Twelve spaces place the keys inside the hashtable that opens at eight.
  constexpr std::string_view kIndent = "            ";
  std::vector<std::string> commands;
  std::vector<std::string> aliases;
  // Children in the order the walker added them, which is display order.
  for (std::size_t child_id : node.children) {
    const Node& child = tree.at(child_id);
    // Command rows: word, child id, description; these are what the script offers as subcommand
    // words.
    commands.push_back("@(" + ps_quote(child.name) + ", " + std::to_string(child_id) + ", " +
                       ps_quote(child.about) + ")");
    for (const auto& alias : child.aliases) {
      // Alias rows point at the same child id but are only looked up by findChild, never offered.
      aliases.push_back("@(" + ps_quote(alias) + ", " + std::to_string(child_id) + ")");
    }
  }
  std::vector<std::string> options;
  for (const auto& option : node.options) {
    // One row per option word, so -o and --output are separate rows sharing the value flag,
    // accepted words and description; findOption matches either exactly.
    for (const auto& word : option.words()) {
      options.push_back("@(" + ps_quote(word) + ", " + boolean(option.takes_value) + ", " +
                        list(option.values) + ", " + ps_quote(option.help) + ")");
    }
  }
  std::vector<std::string> positionals;
  // Slots are copied up to and including the first that takes many words; Rest then tells the
  // script to reuse that last slot. Example: slots src, then files (many) give two rows and Rest
  // $true; after five positionals, npos 5 is past Count 2, so slot 1 is offered.
  bool rest = false;
  for (const auto& positional : node.positionals) {
    // A slot without fixed words gives an empty row, for which the script offers nothing.
    positionals.push_back(list(positional.values));
    if (positional.multiple) {
      rest = true;
      break;
    }
  }
  std::string out = "        # " + node.path_text() + "\n        @{\n";
  // Every key is written for every node, an empty table as @(), so the script can read each key of
  // any node.
  out += std::string(kIndent) + "Commands = " + rows(commands, kIndent) + "\n";
  out += std::string(kIndent) + "Aliases = " + rows(aliases, kIndent) + "\n";
  out += std::string(kIndent) + "Options = " + rows(options, kIndent) + "\n";
  out += std::string(kIndent) + "Positionals = " + rows(positionals, kIndent) + "\n";
  out += std::string(kIndent) + "Rest = " + boolean(rest) + "\n";
  return out + "        }\n";
}

// @QBIN@ is the bin name quoted for -CommandName; @BIN@ is raw in comments; @NODES@ takes the node
// entries.
constexpr std::string_view kTemplate = R"PS(# PowerShell completion for @BIN@
#
# Load it into the running session with
#     @BIN@ completion powershell | Out-String | Invoke-Expression
# or add that line to your profile ($PROFILE).

Register-ArgumentCompleter -Native -CommandName @QBIN@ -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    # One entry per subcommand node, node 0 being the program itself: its subcommand words
    # (word, node it leads to, description), other accepted words for them, its options
    # (word, whether it takes a value, accepted words, description) and its positional
    # slots (accepted words; none: any text), the last taking every remaining word when Rest
    # is set. Words are matched case-sensitively, as the program reads them.
    $nodes = @(
@NODES@    )

    $findOption = {
        param($node, $word)
        foreach ($option in $nodes[$node].Options) {
            if ($option[0] -ceq $word) { return ,$option }
        }
        return $null
    }
    $findChild = {
        param($node, $word)
        foreach ($command in $nodes[$node].Commands) {
            if ($command[0] -ceq $word) { return $command[1] }
        }
        foreach ($alias in $nodes[$node].Aliases) {
            if ($alias[0] -ceq $word) { return $alias[1] }
        }
        return $null
    }

    # The words before the one being completed; the first names the program.
    $words = @(
        foreach ($element in $commandAst.CommandElements) {
            if ($element.Extent.EndOffset -lt $cursorPosition) {
                if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
                    $element.Value
                } else {
                    $element.Extent.Text
                }
            }
        }
    )

    # Follow them: option values, "--", subcommands, positionals.
    $node = 0
    $npos = 0
    $pending = $null
    $dashes = $false
    for ($i = 1; $i -lt $words.Count; $i++) {
        $word = [string]$words[$i]
        if ($null -ne $pending) {
            $pending = $null
        } elseif (-not $dashes -and $word.Length -gt 1 -and $word.StartsWith('-')) {
            if ($word -ceq '--') {
                $dashes = $true
            } elseif ($word.StartsWith('--')) {
                if (-not $word.Contains('=')) {
                    $option = & $findOption $node $word
                    if ($null -ne $option -and $option[1]) { $pending = $option }
                }
            } else {
                # Short options share a word; the first that takes a value takes the rest
                # of the word, or the next word when nothing follows it.
                for ($j = 1; $j -lt $word.Length; $j++) {
                    $option = & $findOption $node ('-' + $word[$j])
                    if ($null -ne $option -and $option[1]) {
                        if ($j -eq $word.Length - 1) { $pending = $option }
                        break
                    }
                }
            }
        } else {
            $next = $null
            if (-not $dashes -and $npos -eq 0) { $next = & $findChild $node $word }
            if ($null -ne $next) { $node = $next } else { $npos++ }
        }
    }

    $results = [System.Collections.Generic.List[System.Management.Automation.CompletionResult]]::new()
    $offer = {
        param($text, $type, $tip)
        if (-not $tip) { $tip = $text }
        $results.Add([System.Management.Automation.CompletionResult]::new($text, $text, $type, $tip))
    }
    $offerValues = {
        param($values, $prefix)
        foreach ($value in $values) {
            & $offer ($prefix + $value) ([System.Management.Automation.CompletionResultType]::ParameterValue) $value
        }
    }
    $offerOptions = {
        foreach ($option in $nodes[$node].Options) {
            & $offer $option[0] ([System.Management.Automation.CompletionResultType]::ParameterName) $option[3]
        }
    }

    $current = [string]$wordToComplete
    if ($null -ne $pending) {
        & $offerValues $pending[2] ''
    } elseif (-not $dashes -and $current.StartsWith('--') -and $current.Contains('=')) {
        $name = $current.Substring(0, $current.IndexOf('='))
        $option = & $findOption $node $name
        if ($null -ne $option -and $option[1]) { & $offerValues $option[2] ($name + '=') }
    } elseif (-not $dashes -and $current.StartsWith('-')) {
        & $offerOptions
    } else {
        if (-not $dashes -and $npos -eq 0) {
            foreach ($command in $nodes[$node].Commands) {
                & $offer $command[0] ([System.Management.Automation.CompletionResultType]::ParameterValue) $command[2]
            }
        }
        $slots = $nodes[$node].Positionals
        $slot = $null
        if ($npos -lt $slots.Count) {
            $slot = $npos
        } elseif ($nodes[$node].Rest) {
            $slot = $slots.Count - 1
        }
        if ($null -ne $slot) {
            & $offerValues $slots[$slot] ''
        } elseif ($results.Count -eq 0 -and -not $dashes) {
            # Where no word is expected, the options are what may come next.
            & $offerOptions
        }
    }

    # Nothing offered where any text may go: PowerShell completes file names itself.
    $results | Where-Object { $_.CompletionText.StartsWith($current, [System.StringComparison]::Ordinal) }
}
)PS";

}  // namespace

std::string powershell_script(const Tree& tree) {
  std::string nodes;
  for (const Node& node : tree.nodes) nodes += node_entry(tree, node);
  return expand(kTemplate,
                {{"BIN", tree.bin_name}, {"QBIN", ps_quote(tree.bin_name)}, {"NODES", nodes}});
}

}  // namespace platform::cli::completion
