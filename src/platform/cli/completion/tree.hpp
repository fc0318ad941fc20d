// The part of a grammar that completion needs, flattened into numbered nodes: one node per
// command that can be reached by subcommand words, with what may be typed there.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/cli/command.hpp"

namespace platform::cli::completion {

struct OptionNode {
  std::optional<char> short_name;
  std::string long_name;  // empty when the option has only a short name
  std::string help;       // one line, possibly empty
  std::string value_name;
  bool takes_value = false;
  bool repeatable = false;            // may be given more than once
  bool exclusive = false;             // help and version: nothing else is read after them
  std::vector<std::string> values;    // accepted words; empty: any text
  std::vector<std::string> excludes;  // option words that cannot be given with this one

  // "-p" and "--pretty", in that order, as far as they exist.
  std::vector<std::string> words() const;
};

struct PositionalNode {
  std::string value_name;
  std::string help;
  bool required = false;
  bool multiple = false;            // takes every remaining positional word
  std::vector<std::string> values;  // accepted words; empty: any text
};

struct Node {
  std::size_t id = 0;
  std::vector<std::string> path;     // bin name, then the subcommand words leading here
  std::string name;                  // the last word of the path
  std::string about;                 // one line, possibly empty
  std::vector<std::string> aliases;  // other accepted words for this node, not offered
  std::vector<OptionNode> options;   // in help order
  std::vector<PositionalNode> positionals;
  std::vector<std::size_t> children;  // ids of the subcommand nodes, in offering order

  // The path joined with blanks: "tool run".
  std::string path_text() const;
};

// Nodes in depth-first order; node 0 is the program itself.
struct Tree {
  std::string bin_name;
  std::vector<Node> nodes;

  const Node& root() const { return nodes.front(); }
  const Node& at(std::size_t id) const { return nodes[id]; }
};

// Walks the built grammar. The `help` subcommand gets the subcommand words of its parent as
// a tree of word-only nodes, so that `tool help run` completes like `tool run`'s path.
Tree walk(const Command& command, const std::string& bin_name);

}  // namespace platform::cli::completion
