/*
 * Flattens a built command grammar into a Tree whose nodes vector holds the program and each
 * visible subcommand in depth-first preorder, each with its description, aliases, visible options
 * with the words they exclude, positional slots and child ids. Walker::add records a node, then
 * recurses into visible subcommands in display order; a help subcommand generated by building
 * instead gets word-only children mirroring its parent's subcommands, recursively. Each node's id
 * is its index in nodes.
 */
#include "platform/cli/completion/tree.hpp"

#include <algorithm>
#include <string_view>

namespace platform::cli::completion {

namespace {

// Sorts after every set display order; stable sorting keeps declaration order among equals.
constexpr std::size_t kUnordered = static_cast<std::size_t>(-1);

// Descriptions are shown on one line beside a candidate: the first line of the text.
std::string first_line(const std::optional<std::string>& text,
                       const std::optional<std::string>& fallback = std::nullopt) {
  const std::optional<std::string>& chosen = text ? text : fallback;
  if (!chosen) return {};
  const std::string_view view(*chosen);
  // "Build it.\nMore" gives "Build it."; without a line end, find gives npos and the whole text is
  // kept.
  return std::string(view.substr(0, view.find('\n')));
}

std::vector<std::string> visible_words(const std::vector<PossibleValue>& values) {
  std::vector<std::string> words;
  for (const auto& value : values) {
    if (!value.hidden) words.push_back(value.name);
  }
  return words;
}

std::vector<std::string> option_words(const Arg& arg) {
  std::vector<std::string> words;
  if (arg.short_name()) words.push_back(std::string("-") + *arg.short_name());
  if (arg.has_long()) words.push_back("--" + arg.long_name());
  return words;
}

// Whether the parser refuses `a` and `b` together: a conflict declared on either side, or
// membership of one group whose members exclude each other.
bool exclude_each_other(const Command& command, const Arg& a, const Arg& b) {
  const auto lists = [](const Arg& arg, const std::string& id) {
    return std::find(arg.conflicts().begin(), arg.conflicts().end(), id) != arg.conflicts().end();
  };
  if (lists(a, b.id()) || lists(b, a.id())) return true;
  return std::any_of(command.groups().begin(), command.groups().end(), [&](const ArgGroup& g) {
    // Groups that allow several members together never count.
    if (g.is_multiple()) return false;
    const auto& ids = g.args();
    return std::find(ids.begin(), ids.end(), a.id()) != ids.end() &&
           std::find(ids.begin(), ids.end(), b.id()) != ids.end();
  });
}

std::vector<OptionNode> options_of(const Command& command) {
  std::vector<const Arg*> visible;
  for (const auto& arg : command.args()) {
    if (!arg.is_positional() && !arg.is_hidden()) visible.push_back(&arg);
  }
  std::stable_sort(visible.begin(), visible.end(), [](const Arg* a, const Arg* b) {
    return a->display_order().value_or(kUnordered) < b->display_order().value_or(kUnordered);
  });

  std::vector<OptionNode> options;
  for (const Arg* arg : visible) {
    OptionNode option;
    option.short_name = arg->short_name();
    option.long_name = arg->long_name();
    option.help = first_line(arg->help(), arg->long_help());
    option.value_name = arg->value_name();
    option.takes_value = arg->takes_value();
    // Count and Append options may be given again, so only the others list their own words as
    // excluded.
    option.repeatable = arg->action() == ArgAction::Count || arg->action() == ArgAction::Append;
    option.exclusive = arg->action() == ArgAction::Help || arg->action() == ArgAction::Version;
    if (option.takes_value) option.values = visible_words(arg->possible_values());
    if (!option.repeatable) option.excludes = option_words(*arg);
    // Adds the words of every other visible option it cannot be used with: -q conflicting with -v
    // gets excludes -q --quiet -v --verbose.
    for (const Arg* other : visible) {
      if (other != arg && exclude_each_other(command, *arg, *other)) {
        for (auto& word : option_words(*other)) option.excludes.push_back(std::move(word));
      }
    }
    options.push_back(std::move(option));
  }
  return options;
}

std::vector<PositionalNode> positionals_of(const Command& command) {
  std::vector<const Arg*> positionals;
  for (const auto& arg : command.args()) {
    if (arg.is_positional() && !arg.is_hidden()) positionals.push_back(&arg);
  }
  // Ordered by index; equal indexes keep declaration order.
  std::stable_sort(positionals.begin(), positionals.end(),
                   [](const Arg* a, const Arg* b) { return a->index() < b->index(); });
  std::vector<PositionalNode> out;
  for (const Arg* arg : positionals) {
    out.push_back({arg->value_name(), first_line(arg->help(), arg->long_help()), arg->is_required(),
                   arg->is_multiple(), visible_words(arg->possible_values())});
  }
  return out;
}

class Walker {
 public:
  explicit Walker(Tree& tree) : tree_(tree) {}

  std::size_t add(const Command& command, std::vector<std::string> path) {
    const std::size_t id = new_node(std::move(path));
    {
      // The reference lives only in this block: the recursive calls below push onto tree_.nodes
      // and may reallocate it, so later steps index by id again.
      Node& node = tree_.nodes[id];
      node.about = first_line(command.about(), command.long_about());
      node.aliases = command.aliases();
      node.options = options_of(command);
      node.positionals = positionals_of(command);
    }
    for (const Command* sub : visible_subcommands(command)) {
      std::vector<std::string> child_path = tree_.nodes[id].path;
      child_path.push_back(sub->name());
      // A help subcommand added by building gets its parent's subcommand words instead of its own
      // grammar.
      const std::size_t child = sub->is_generated_help() ? add_help(*sub, command, child_path)
                                                         : add(*sub, std::move(child_path));
      // Pushed after the child's whole subtree is added, so child ids rise in order but are not
      // consecutive.
      tree_.nodes[id].children.push_back(child);
    }
    return id;
  }

 private:
  static std::vector<const Command*> visible_subcommands(const Command& command) {
    std::vector<const Command*> subs;
    for (const auto& sub : command.subcommands()) {
      if (!sub.is_hidden()) subs.push_back(&sub);
    }
    std::stable_sort(subs.begin(), subs.end(), [](const Command* a, const Command* b) {
      return a->display_order().value_or(kUnordered) < b->display_order().value_or(kUnordered);
    });
    return subs;
  }

  // `help` takes subcommand words of its parent, then of theirs, and nothing else.
  std::size_t add_help(const Command& help, const Command& parent, std::vector<std::string> path) {
    // The node gets no options or positionals.
    const std::size_t id = new_node(std::move(path));
    tree_.nodes[id].about = first_line(help.about(), help.long_about());
    add_word_children(id, parent);
    return id;
  }

  void add_word_children(std::size_t id, const Command& command) {
    for (const Command* sub : visible_subcommands(command)) {
      // Help is skipped at every level, so help offers neither itself nor nested help words.
      if (sub->is_generated_help()) continue;
      std::vector<std::string> path = tree_.nodes[id].path;
      path.push_back(sub->name());
      const std::size_t child = new_node(std::move(path));
      // These children copy only description and aliases; their own subtrees are word nodes as
      // well.
      tree_.nodes[child].about = first_line(sub->about(), sub->long_about());
      tree_.nodes[child].aliases = sub->aliases();
      tree_.nodes[id].children.push_back(child);
      add_word_children(child, *sub);
    }
  }

  std::size_t new_node(std::vector<std::string> path) {
    Node node;
    // The id is the index the node is about to take, keeping id equal to position.
    node.id = tree_.nodes.size();
    node.name = path.back();
    node.path = std::move(path);
    tree_.nodes.push_back(std::move(node));
    return tree_.nodes.back().id;
  }

  Tree& tree_;
};

}  // namespace

std::vector<std::string> OptionNode::words() const {
  std::vector<std::string> out;
  if (short_name) out.push_back(std::string("-") + *short_name);
  if (!long_name.empty()) out.push_back("--" + long_name);
  return out;
}

// Path words joined by spaces, for example: tool remote add.
std::string Node::path_text() const {
  std::string text;
  for (const auto& word : path) {
    if (!text.empty()) text += ' ';
    text += word;
  }
  return text;
}

Tree walk(const Command& command, const std::string& bin_name) {
  Tree tree;
  tree.bin_name = bin_name;
  // The root path is just the bin name, so node 0 is named after the program; the grammar is built
  // here before walking.
  Walker(tree).add(command.built(bin_name), {bin_name});
  return tree;
}

}  // namespace platform::cli::completion
