/*
 * Renders the `/hooks` reply as plain text: a missing or empty argument gives the list of events,
 * a known event name gives that event's details, and another argument gives a message that lists
 * the known names. The metadata table is built anew on each call from the session's inputs and
 * handed to the chosen renderer, which treats an absent entry as missing metadata and not as an
 * error.
 */
#include "commands/hooks_summary.hpp"

#include "hooks/events.hpp"
#include "platform/text/join.hpp"

namespace tavik::commands {
namespace {

constexpr std::string_view kNoBrowser = "This build does not include a local hook config browser.";

std::string summary(const hooks::HookEventTable& table) {
  std::string out = "Hooks\nRead-only hook event summary.\nKnown hook events: " +
                    std::to_string(hooks::all_hook_events().size()) + "\n";
  // The loop runs over the known events and not over the table, so an event without a table entry
  // still gets its line.
  for (hooks::HookEvent event : hooks::all_hook_events()) {
    out += "- ";
    out += hooks::hook_event_name(event);
    auto it = table.find(event);
    if (it == table.end()) {
      out += " \u2014 matcher metadata: no; metadata unavailable\n";
      continue;
    }
    out += " \u2014 matcher metadata: ";
    out += it->second.matcher_metadata ? "yes" : "no";
    out += "; " + it->second.summary + "\n";
  }
  out += kNoBrowser;
  return out;
}

std::string detail(const hooks::HookEventTable& table, hooks::HookEvent event) {
  std::string out = "Hooks: " + std::string(hooks::hook_event_name(event)) + "\n";
  auto it = table.find(event);
  // Stays null both when the table has no entry and when the entry has no matcher, so the two
  // cases share the "no" line below. It points into the table, which the caller keeps alive.
  const hooks::MatcherMetadata* matcher = nullptr;
  if (it == table.end()) {
    out += "metadata: unavailable\n";
  } else {
    out += "summary: " + it->second.summary + "\n";
    out += "description: " + it->second.description + "\n";
    if (it->second.matcher_metadata) matcher = &*it->second.matcher_metadata;
  }
  if (matcher) {
    out += "matcher metadata: yes\nfield: " + matcher->field + "\n";
    out += "known values: " + (matcher->values.empty() ? std::string("none") : text::join(matcher->values, ", ")) + "\n";
  } else {
    out += "matcher metadata: no\n";
  }
  out += "\n";
  out += kNoBrowser;
  return out;
}

}  // namespace

std::string hooks_summary(const HooksSummaryInputs& inputs, std::optional<std::string_view> argument) {
  // The MCP server names stay empty here: the view lists what the session itself knows.
  const hooks::HookEventTable table = hooks::event_metadata({inputs.tool_names, inputs.agent_types, {}});
  if (!argument || argument->empty()) return summary(table);
  if (auto event = hooks::hook_event_from_name(*argument)) return detail(table, *event);
  std::vector<std::string_view> names;
  for (hooks::HookEvent event : hooks::all_hook_events()) names.push_back(hooks::hook_event_name(event));
  return "Unknown hook event: " + std::string(*argument) + "\nKnown hook events: " + text::join(names, ", ") +
         "\nRun `/hooks` for the full read-only summary.";
}

}  // namespace tavik::commands
