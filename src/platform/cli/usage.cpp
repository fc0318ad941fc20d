// Usage lines and the requirement bookkeeping they share with the parser.
#include <algorithm>

#include "platform/cli/detail.hpp"

namespace platform::cli::detail {

// Linear search; the list keeps the order of first insertion.
void insert_unique(IdList& list, const std::string& id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

namespace {

void insert_unique_styled(std::vector<StyledText>& list, const StyledText& text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
}

bool contains(const IdList& list, const std::string& id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

// Required arguments with everything they require, each after its requirements.
IdList unrolled_requirements(const Command& cmd, const IdList& required) {
  // Requirements come before the id they belong to; the same id can appear more than once, and
  // callers deduplicate as they render.
  IdList out;
  for (const auto& id : required) {
    for (const auto& requirement : unroll_arg_requires(cmd, id)) out.push_back(requirement);
    out.push_back(id);
  }
  return out;
}

// True at the first named argument that is optional, visible, neither help nor version, and in no
// required group; such arguments are not spelled out, so "[OPTIONS]" stands for them.
bool needs_options_tag(const Command& cmd) {
  for (const auto& arg : cmd.args()) {
    if (arg.is_positional()) continue;
    if (arg.long_name() == "help" || arg.long_name() == "version") continue;
    if (arg.action() == ArgAction::Help || arg.action() == ArgAction::Version) continue;
    if (arg.is_hidden() || arg.is_required()) continue;
    bool in_required_group = false;
    for (const auto& group_id : groups_for_arg(cmd, arg.id())) {
      const auto* group = cmd.find_group(group_id);
      if (group != nullptr && group->is_required()) in_required_group = true;
    }
    if (in_required_group) continue;
    return true;
  }
  return false;
}

// The arguments a usage line names: required options, required groups, then positionals.
std::vector<StyledText> usage_args(const Command& cmd, const IdList& incls, bool force_optional,
                                   const IdList* required_in) {
  // Without an explicit list, the required arguments and groups come from required_graph.
  const IdList required = required_in != nullptr ? *required_in : required_graph(cmd);
  IdList all = unrolled_requirements(cmd, required);
  all.insert(all.end(), incls.begin(), incls.end());

  // Groups are handled first so their members can be left out of the option and positional passes
  // below.
  IdList group_members_seen;
  std::vector<StyledText> groups;
  for (const auto& id : all) {
    if (cmd.find_group(id) == nullptr) continue;
    for (const auto& member : group_members(cmd, id)) insert_unique(group_members_seen, member);
    insert_unique_styled(groups, format_group(cmd, id));
  }

  std::vector<StyledText> options;
  std::vector<std::optional<StyledText>> positionals;
  for (const auto& id : all) {
    const auto* arg = cmd.find_arg(id);
    if (arg == nullptr || contains(group_members_seen, id)) continue;
    // The flag passed to styled is !force_optional here and false for the positionals filled in
    // further down.
    auto styled = arg->styled(!force_optional);
    if (arg->is_positional()) {
      // Positionals are slotted by index, so they print in index order whatever order the ids came
      // in, and a later id with the same index replaces an earlier one.
      if (positionals.size() < arg->index() + 1) positionals.resize(arg->index() + 1);
      positionals[arg->index()] = std::move(styled);
    } else {
      insert_unique_styled(options, styled);
    }
  }
  // Visible positionals that nothing named yet are filled into empty slots, so every positional
  // shows in the usage line.
  for (const auto& pos : cmd.args()) {
    if (!pos.is_positional() || pos.is_hidden() || contains(group_members_seen, pos.id())) {
      continue;
    }
    if (positionals.size() < pos.index() + 1) positionals.resize(pos.index() + 1);
    if (!positionals[pos.index()]) positionals[pos.index()] = pos.styled(false);
  }

  std::vector<StyledText> out;
  // With force_optional only positionals are kept; options and groups are dropped.
  if (!force_optional) {
    out.insert(out.end(), options.begin(), options.end());
    out.insert(out.end(), groups.begin(), groups.end());
  }
  for (auto& pos : positionals) {
    if (pos) out.push_back(std::move(*pos));
  }
  return out;
}

StyledText help_usage(const Command& cmd) {
  StyledText out;
  out.push(Style::Literal, cmd.usage_name());
  if (needs_options_tag(cmd)) out.push(Style::Placeholder, " [OPTIONS]");
  for (const auto& arg : usage_args(cmd, {}, false, nullptr)) {
    out.push(" ");
    out.push(arg);
  }
  if (cmd.has_visible_subcommands()) {
    const auto& name = cmd.subcommand_value_name();
    out.push(Style::Placeholder,
             cmd.is_subcommand_required() ? " <" + name + ">" : " [" + name + "]");
  }
  // Removes the leading or trailing blanks that an empty usage name or an empty argument list
  // would leave.
  out.trim();
  return out;
}

// Unlike help_usage there is no "[OPTIONS]" tag and no trim, and the subcommand placeholder
// appears only when a subcommand is required.
StyledText smart_usage(const Command& cmd, const IdList& used, const IdList* required) {
  StyledText out;
  out.push(Style::Literal, cmd.usage_name());
  for (const auto& arg : usage_args(cmd, used, false, required)) {
    out.push(" ");
    out.push(arg);
  }
  if (cmd.is_subcommand_required()) {
    out.push(Style::Placeholder, " <" + cmd.subcommand_value_name() + ">");
  }
  return out;
}

}  // namespace

// Arguments come first, then groups, each in declaration order.
IdList required_graph(const Command& cmd) {
  IdList out;
  for (const auto& arg : cmd.args()) {
    if (arg.is_required()) insert_unique(out, arg.id());
  }
  for (const auto& group : cmd.groups()) {
    if (group.is_required()) insert_unique(out, group.id());
  }
  return out;
}

// Walks requirements depth first; processed stops cycles, and only requirements that themselves
// require something are queued. The result lists every direct and indirect requirement, possibly
// with repeats, and normally not id itself.
IdList unroll_arg_requires(const Command& cmd, const std::string& id) {
  IdList processed;
  IdList pending{id};
  IdList out;
  while (!pending.empty()) {
    const std::string current = pending.back();
    pending.pop_back();
    if (contains(processed, current)) continue;
    processed.push_back(current);
    const auto* arg = cmd.find_arg(current);
    if (arg == nullptr) continue;
    for (const auto& requirement : arg->requirements()) {
      const auto* next = cmd.find_arg(requirement);
      if (next != nullptr && !next->requirements().empty()) pending.push_back(requirement);
      out.push_back(requirement);
    }
  }
  return out;
}

IdList groups_for_arg(const Command& cmd, const std::string& id) {
  IdList out;
  for (const auto& group : cmd.groups()) {
    if (contains(group.args(), id)) out.push_back(group.id());
  }
  return out;
}

// Expands nested groups breadth first; seen stops cycles. Ids that are not groups, including
// unknown ones, are collected once each in the order first met.
IdList group_members(const Command& cmd, const std::string& id) {
  IdList out;
  IdList pending{id};
  IdList seen;
  while (!pending.empty()) {
    const std::string current = pending.front();
    pending.erase(pending.begin());
    if (contains(seen, current)) continue;
    seen.push_back(current);
    const auto* group = cmd.find_group(current);
    if (group == nullptr) continue;
    for (const auto& member : group->args()) {
      if (cmd.find_group(member) != nullptr) {
        pending.push_back(member);
      } else {
        insert_unique(out, member);
      }
    }
  }
  return out;
}

// Members are joined with '|' inside angle brackets, positionals by their value name and others by
// display(), so members a and b give "<a|b>"; ids with no argument are skipped.
StyledText format_group(const Command& cmd, const std::string& id) {
  std::string joined;
  for (const auto& member : group_members(cmd, id)) {
    const auto* arg = cmd.find_arg(member);
    if (arg == nullptr) continue;
    if (!joined.empty()) joined += '|';
    joined += arg->is_positional() ? arg->value_name() : arg->display();
  }
  StyledText out;
  out.push(Style::Placeholder, "<" + joined + ">");
  return out;
}

StyledText usage_no_title(const Command& cmd, const IdList& used, const IdList* required) {
  // With nothing used yet the full usage line is shown; otherwise only what the used and required
  // ids call for.
  return used.empty() ? help_usage(cmd) : smart_usage(cmd, used, required);
}

StyledText usage_with_title(const Command& cmd, const IdList& used, const IdList* required) {
  StyledText out;
  out.push(Style::Header, "Usage:");
  out.push(" ");
  out.push(usage_no_title(cmd, used, required));
  return out;
}

std::vector<StyledText> required_usage_from(const Command& cmd, const IdList& incls,
                                            const IsPresent* present, bool incl_last,
                                            const IdList* required_in) {
  (void)incl_last;  // no argument of ours is "last"; every positional counts
  // Builds the same ordering as usage_args but leaves out whatever is already present.
  const IdList required = required_in != nullptr ? *required_in : required_graph(cmd);
  IdList all = unrolled_requirements(cmd, required);
  all.insert(all.end(), incls.begin(), incls.end());
  // A null present means nothing counts as present.
  const auto is_present = [&](const std::string& id) {
    return present != nullptr && (*present)(id);
  };

  IdList group_members_seen;
  std::vector<StyledText> groups;
  for (const auto& id : all) {
    if (cmd.find_group(id) == nullptr) continue;
    const auto members = group_members(cmd, id);
    // A group with any present member is satisfied and left out entirely; its members are not
    // marked as seen, so any of them named on its own can still appear below.
    if (std::any_of(members.begin(), members.end(), is_present)) continue;
    insert_unique_styled(groups, format_group(cmd, id));
    for (const auto& member : members) insert_unique(group_members_seen, member);
  }

  std::vector<StyledText> options;
  std::vector<std::optional<StyledText>> positionals;
  for (const auto& id : all) {
    const auto* arg = cmd.find_arg(id);
    if (arg == nullptr || contains(group_members_seen, id) || is_present(id)) continue;
    auto styled = arg->styled(true);
    if (arg->is_positional()) {
      if (positionals.size() < arg->index() + 1) positionals.resize(arg->index() + 1);
      positionals[arg->index()] = std::move(styled);
    } else {
      insert_unique_styled(options, styled);
    }
  }

  // Only ids reached through required and incls are listed; unlike usage_args, no positionals are
  // filled in from the command.
  std::vector<StyledText> out = options;
  out.insert(out.end(), groups.begin(), groups.end());
  for (auto& pos : positionals) {
    if (pos) out.push_back(std::move(*pos));
  }
  return out;
}

}  // namespace platform::cli::detail
