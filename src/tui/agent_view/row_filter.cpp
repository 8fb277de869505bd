/*
 * Decides which agent rows a typed filter keeps, whether a typed line is a filter at all, and how
 * a pull request's state reads in one line. A filter is split into words that are tested one by
 * one against the row, and the first miss rejects it. The scan for pull-request numbers serves
 * both the matching and the test for a filter line, so a change to what counts as a reference
 * alters both.
 */
#include "tui/agent_view/row_filter.hpp"

#include <algorithm>

#include "platform/text/text.hpp"

namespace tavik::tui::agent_view {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the "#" at `hash`, with its digits up to `end`, is the number of a pasted image's
// marker ("[Image #1]", lower-cased here): a prompt that pasted a picture refers to no pull request.
bool is_image_marker(std::string_view lower, std::size_t hash, std::size_t end) {
  // For "[image #12]" the "#" sits at 7, exactly the length of the opening, and `end` is 10, where
  // the bracket must stand. The length test comes first so that the subtraction cannot wrap.
  constexpr std::string_view kOpen = "[image ";
  return hash >= kOpen.size() && lower.substr(hash - kOpen.size(), kOpen.size()) == kOpen && end < lower.size() &&
         lower[end] == ']';
}

void push_unique(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view w : text::split_white_space(text)) out.emplace_back(w);
  return out;
}

namespace {

bool word_matches(const AgentRow& row, const std::string& word) {
  if (word.size() >= 2 && word.starts_with("s:")) {
    std::string v = word.substr(2);
    // Aliases are mapped before an exact comparison, so "s:blocked" finds the needs-input group
    // while a partial state name such as "s:need" does not.
    if (v == "ready" || v == "review") v = "ready-for-review";
    if (v == "blocked") v = "needs-input";
    return v == group_state_name(row.group);
  }
  if (word.size() >= 2 && word.starts_with("a:")) {
    const std::string needle = text::ascii_lower(word.substr(2));
    return text::ascii_lower(row.agent_type.value_or(row.name)).find(needle) != std::string::npos;
  }
  const std::string haystack = text::ascii_lower(row.id + " " + row.name + " " + row.status_line);
  const std::vector<std::string> refs = pull_request_refs(word);
  // A reference is reduced to its bare digits, so "#42" looks for "42" anywhere in the id, name or
  // status line, and also finds a row that mentions 142.
  const std::string needle = refs.empty() ? text::ascii_lower(word) : refs.front();
  return haystack.find(needle) != std::string::npos;
}

}  // namespace

bool row_matches_filter(const AgentRow& row, std::string_view filter) {
  for (const std::string& word : words(filter)) {
    if (!word_matches(row, word)) return false;
  }
  return true;
}

bool is_filter_query(std::string_view text) {
  const std::vector<std::string> list = words(text);
  // Needed because all_of holds for an empty list, which would make a blank line a filter.
  if (list.empty()) return false;
  return std::all_of(list.begin(), list.end(), [](const std::string& w) {
    if ((w.starts_with("a:") || w.starts_with("s:")) && w.size() > 2) return true;
    return !pull_request_refs(w).empty();
  });
}

std::vector<std::string> pull_request_refs(std::string_view text) {
  const std::string lower = text::ascii_lower(text);
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = lower.find("/pull/", pos)) != std::string::npos) {
    // Six is the length of "/pull/". Moving `pos` on to `end` gets past the match even when no
    // digits follow, so the loop ends.
    std::size_t end = pos + 6;
    while (end < lower.size() && is_digit(lower[end])) ++end;
    if (end > pos + 6) push_unique(out, lower.substr(pos + 6, end - pos - 6));
    pos = end;
  }
  // The second scan starts over from the beginning: "#7 /pull/42" gives 42 and then 7, and
  // word_matches uses just the first.
  pos = 0;
  while ((pos = lower.find('#', pos)) != std::string::npos) {
    std::size_t end = pos + 1;
    while (end < lower.size() && is_digit(lower[end])) ++end;
    if (end > pos + 1 && !is_image_marker(lower, pos, end)) push_unique(out, lower.substr(pos + 1, end - pos - 1));
    pos = end;
  }
  return out;
}

std::optional<std::string> pull_request_status_line(const background::PullRequestStatus& status) {
  std::vector<std::string> parts;
  if (status.dot) parts.push_back(*status.dot);
  auto trimmed = [](const std::optional<std::string>& v) { return v ? std::string(text::trim(*v)) : std::string(); };
  if (auto s = trimmed(status.state); !s.empty()) parts.push_back(text::ascii_lower(s));
  if (auto s = trimmed(status.checks_summary); !s.empty()) parts.push_back(s);
  if (auto s = trimmed(status.review_decision); !s.empty()) parts.push_back("review " + text::ascii_lower(s));
  if (auto s = trimmed(status.error); !s.empty()) parts.push_back("unavailable: " + s);
  // The number alone is not worth a line; at least one known part is required.
  if (parts.empty()) return std::nullopt;
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : " \u00b7 ") + part;
  return "pr status: #" + std::to_string(status.number) + " " + joined;
}

}  // namespace tavik::tui::agent_view
