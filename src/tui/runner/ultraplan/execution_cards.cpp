/*
 * Reads the step cards out of an approved Markdown plan, remembers a SHA-256 for each file they
 * name that can be read, and later reports which of those files changed or went missing. The run
 * state carries the cards and hashes from one call to the next, and the drift check compares
 * against them before replacing them with fresh ones. The remaining functions append the cards and
 * the drift findings as sections to a text the caller owns.
 */
#include "tui/runner/ultraplan/execution_cards.hpp"

#include <filesystem>

#include "platform/fs/files.hpp"
#include "platform/text/join.hpp"
#include "platform/text/sha256.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::runner::ultraplan_cmd {
namespace {

// The value of a "- key:" or "* key:" line, or none.
std::optional<std::string_view> field_value(std::string_view line, std::string_view key) {
  // The length test makes the two index reads below valid. For "- files: a.cpp" and the key
  // "files:" the result is " a.cpp", its leading space left for the callers to trim.
  if (line.size() < key.size() + 2) return std::nullopt;
  if ((line[0] != '-' && line[0] != '*') || line[1] != ' ') return std::nullopt;
  if (line.substr(2, key.size()) != key) return std::nullopt;
  return line.substr(2 + key.size());
}

// "2 Wire parser [COVERS:T1]" gives the step "2 Wire parser" and covers "T1". With no marker,
// `marker` is npos and the whole heading becomes the step; an empty marker leaves `covers` unset.
ultraplan::ExecutionCard start_card(std::string_view heading) {
  constexpr std::string_view kMarker = "[COVERS:";
  const std::string_view rest = text::trim(heading);
  ultraplan::ExecutionCard card;
  const std::size_t marker = rest.find(kMarker);
  if (marker != std::string_view::npos) {
    const std::size_t close = rest.find(']', marker + kMarker.size());
    if (close != std::string_view::npos) {
      const std::string_view covers = text::trim(rest.substr(marker + kMarker.size(), close - marker - kMarker.size()));
      if (!covers.empty()) card.covers = std::string(covers);
    }
  }
  card.step = std::string(text::trim(rest.substr(0, marker)));
  return card;
}

// Entries are added to those already there, so several files lines in one card accumulate, whereas
// a repeated change or verify line replaces the earlier one. "a.cpp; b.cpp, None" adds two
// entries.
void add_files(ultraplan::ExecutionCard& card, std::string_view list) {
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = list.find_first_of(";,", start);
    const std::string_view piece = text::trim(list.substr(start, end == std::string_view::npos ? end : end - start));
    if (!piece.empty() && text::ascii_lower(piece) != "none") card.files.emplace_back(piece);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// The path a files entry names: its first word, before any ":line-range", without backticks.
std::optional<std::string> entry_path(std::string_view entry) {
  // "`src/a.cpp:10-20` (new)" is cut to its first word, then at the colon to "`src/a.cpp", and the
  // leftover backtick is stripped last, giving "src/a.cpp".
  entry = text::trim(entry);
  const std::size_t space = entry.find_first_of(" \t");
  std::string_view word = entry.substr(0, space);
  word = text::trim(word.substr(0, word.find(':')));
  if (word.empty() || word == "`" || word == "``") return std::nullopt;
  while (!word.empty() && word.front() == '`') word.remove_prefix(1);
  while (!word.empty() && word.back() == '`') word.remove_suffix(1);
  if (word.empty()) return std::nullopt;
  return std::string(word);
}

}  // namespace

std::vector<ultraplan::ExecutionCard> parse_execution_cards(std::string_view plan) {
  std::vector<ultraplan::ExecutionCard> cards;
  std::optional<ultraplan::ExecutionCard> current;
  for (std::string_view raw : text::split_lines(plan)) {
    const std::string_view line = text::trim(raw);
    // The line is already trimmed, so a bare "### Step" has lost its trailing space and does not
    // open a card.
    if (line.size() >= 9 && line.starts_with("### Step ")) {
      if (current) cards.push_back(std::move(*current));
      current = start_card(line.substr(9));
      continue;
    }
    // Fields ahead of the first step heading belong to no card. Once open, a card takes fields
    // until the next step heading or the end of the plan; other headings do not close it.
    if (!current) continue;
    if (auto files = field_value(line, "files:")) {
      add_files(*current, *files);
    } else if (auto change = field_value(line, "change:")) {
      current->change = std::string(text::trim(*change));
    } else if (auto verify = field_value(line, "verify:")) {
      current->verify = std::string(text::trim(*verify));
    }
  }
  if (current) cards.push_back(std::move(*current));
  return cards;
}

void refresh_execution_cards(const std::string& cwd, std::string_view plan, ultraplan::RunState& state) {
  state.execution_cards = parse_execution_cards(plan);
  state.file_hashes.clear();
  for (const auto& card : state.execution_cards) {
    for (const auto& entry : card.files) {
      const auto word = entry_path(entry);
      if (!word) continue;
      std::filesystem::path path(*word);
      if (!path.is_absolute()) path = std::filesystem::path(cwd) / path;
      auto bytes = fs::read_file(path);
      // A file that cannot be read, such as one the plan has yet to create, gets no hash, so the
      // drift check does not look at it.
      if (!bytes) continue;
      // The key is the path already joined with `cwd`, which is why the drift check can open it as
      // it stands.
      state.file_hashes[path.string()] = text::sha256_hex(*bytes);
    }
  }
}

// The order matters: refreshing clears the stored hashes, so the comparison has to come first. The
// fresh hashes are then the baseline for the next call, and a change reported once is not reported
// again unless the file changes further.
void check_hash_drift(const std::string& cwd, std::string_view plan, ultraplan::RunState& state,
                      ultraplan::RuntimePolicy& policy) {
  std::vector<ultraplan::HashDriftEntry> drift;
  for (const auto& [path, stored] : state.file_hashes) {
    auto bytes = fs::read_file(path);
    // Any failed read counts as missing, with no current hash to show.
    if (!bytes) {
      drift.push_back({path, stored, std::nullopt, true});
      continue;
    }
    std::string current = text::sha256_hex(*bytes);
    if (current != stored) drift.push_back({path, stored, std::move(current), false});
  }
  refresh_execution_cards(cwd, plan, state);
  policy.execution_cards = state.execution_cards;
  policy.hash_drift = std::move(drift);
}

// Writes the same heading and field layout that parse_execution_cards reads, so a change to one
// side needs the matching change in the other.
void append_execution_cards(std::string& text, const std::vector<ultraplan::ExecutionCard>& cards) {
  if (cards.empty()) {
    text +=
        "\n\n## Execution Cards\n\nNo parseable Execution Cards were found in the approved plan; obey the plan "
        "fidelity contract and declare DEVIATION before any repository re-exploration.\n";
    return;
  }
  text += "\n\n## Execution Cards\n";
  for (const auto& card : cards) {
    text += "\n### Step " + card.step;
    if (card.covers) text += " [COVERS:" + *card.covers + "]";
    text += "\n- files: " + text::join(card.files, ", ") + "\n- change: " + card.change + "\n- verify: " +
            card.verify + "\n";
  }
}

void append_hash_drift_guard(std::string& text, const std::vector<ultraplan::HashDriftEntry>& drift) {
  text += "\n\n## Hash Drift Guard\n";
  // Also the outcome when no hashes were stored, since there was nothing to compare.
  if (drift.empty()) {
    text += "No file hash drift detected for stored Execution Card files.\n";
    return;
  }
  text +=
      "DEVIATION: File hashes changed after plan approval. Before editing, inspect each listed file and reconcile the "
      "approved Execution Cards with current contents.\n";
  for (const auto& entry : drift) {
    if (entry.missing) {
      text += "- DEVIATION missing: " + entry.path + " (stored " + entry.stored_hash + ")\n";
    } else {
      text += "- DEVIATION changed: " + entry.path + " (stored " + entry.stored_hash + ", current " +
              entry.current_hash.value_or("unknown") + ")\n";
    }
  }
}

}  // namespace tavik::tui::runner::ultraplan_cmd
