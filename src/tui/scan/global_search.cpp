#include "tui/scan/global_search.hpp"
#include "tui/scan/line_split.hpp"

#include <charconv>
#include <memory>
#include <utility>

#include "platform/async/interrupt.hpp"
#include "platform/log/log.hpp"
#include "platform/process/process.hpp"
#include "platform/text/text.hpp"

namespace tavik::tui::scan {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::global_search";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Lines of rg's output as they arrive; stops rg once 500 hits are kept and one more line came.
struct HitCollector {
  async::InterruptSignal stop;
  std::string partial;
  std::vector<SearchHit> hits;
  std::size_t lines = 0;

  void line(std::string_view l) {
    if (hits.size() >= kMaxSearchHits) {
      ++lines;
      stop.raise();
      return;
    }
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    ++lines;
    const std::string valid = text::to_valid_utf8(l);
    // The path stays as rg printed it: the preview reads the file and opening or inserting the hit
    // names it, and a backslash is a byte of a file's name here, so turning it into "/" would name
    // a file that does not exist (or another one).
    if (auto hit = parse_match_line(valid)) hits.push_back(std::move(*hit));
  }

  void chunk(std::string_view bytes) {
    split_arriving_lines(
        partial, bytes, [this](std::string_view l) { line(l); }, [] { return false; });
  }
};

GlobalSearchResult unavailable(std::uint64_t generation, std::string message) {
  GlobalSearchResult r;
  r.generation = generation;
  r.message = std::move(message);
  return r;
}

}  // namespace

std::optional<SearchHit> parse_match_line(std::string_view line) {
  std::size_t from = 0;
  while (true) {
    const std::size_t colon = line.find(':', from);
    if (colon == std::string_view::npos) return std::nullopt;
    std::size_t end = colon + 1;
    while (end < line.size() && is_digit(line[end])) ++end;
    if (end == colon + 1 || end >= line.size() || line[end] != ':') {
      from = colon + 1;
      continue;
    }
    if (colon == 0) return std::nullopt;
    std::uint64_t number = 0;
    const auto [ptr, ec] = std::from_chars(line.data() + colon + 1, line.data() + end, number);
    if (ec != std::errc() || ptr != line.data() + end) return std::nullopt;
    return SearchHit{std::string(line.substr(0, colon)), std::string(line.substr(end + 1)), number};
  }
}

std::vector<std::string> global_search_args(const std::string& query) {
  return {"-n", "--no-heading", "-i", "-m", "10", "-F", "-e", query, "."};
}

async::Task<GlobalSearchResult> run_global_search(std::string query, std::filesystem::path cwd,
                                                  std::uint64_t generation, RipgrepEnvironment env) {
  RipgrepLookup rg = resolve_ripgrep_path(env);
  if (!rg) {
    const std::string why = fmt_ripgrep_not_found(rg.error());
    log::warn(kTarget, "tavik-cli: global search rg not found", {{"error", why}, {"query", query}});
    co_return unavailable(generation, "Search unavailable: " + why +
                                          " Global text search requires rg; install ripgrep or set "
                                          "TAVIK_RIPGREP_PATH.");
  }
  log::debug(kTarget, "tavik-cli: global search using ripgrep",
             {{"program", rg->path.string()}, {"mode", ripgrep_source_name(rg->source)}});
  auto collector = std::make_shared<HitCollector>();
  process::Command cmd;
  cmd.program = rg->path.string();
  cmd.args = global_search_args(query);
  cmd.cwd = cwd;
  cmd.interrupt = collector->stop;
  cmd.kill_grace = std::chrono::milliseconds(200);
  cmd.output_cap = 256;
  cmd.on_output = [collector](process::Stream stream, std::string_view chunk) {
    if (stream == process::Stream::out) collector->chunk(chunk);
  };
  auto outcome = co_await process::run(std::move(cmd));
  if (!outcome) {
    // The platform's own words ("Permission denied"): the text around them names rg already.
    const std::string& why = outcome.error().reason();
    log::warn(kTarget, "tavik-cli: global search spawn failed", {{"error", why}, {"query", query}});
    co_return unavailable(generation,
                          "Search unavailable: failed to start rg (" + why + "). Install ripgrep or set TAVIK_RIPGREP_PATH.");
  }
  // Hits read short, or an exit nobody could read (its -1 would pass for "no error"), are no
  // search result.
  if (!outcome->cancelled && outcome->wait_error) {
    const std::string& why = *outcome->wait_error;
    log::warn(kTarget, "tavik-cli: global search lost rg's results", {{"error", why}, {"query", query}});
    co_return unavailable(generation, "Search unavailable: could not read rg's results (" + why + ").");
  }
  HitCollector& c = *collector;
  if (!outcome->cancelled && !c.partial.empty()) {
    std::string last = std::exchange(c.partial, {});
    c.line(last);
  }
  if (!outcome->cancelled && outcome->status > 1) {
    log::warn(kTarget, "tavik-cli: global search rg exited with error",
              {{"status", std::to_string(outcome->status)}, {"query", query}});
    co_return unavailable(generation,
                          "Search unavailable: rg exited with an error. Install ripgrep or set TAVIK_RIPGREP_PATH "
                          "if rg is missing or broken.");
  }
  GlobalSearchResult r;
  r.generation = generation;
  r.truncated = c.hits.size() >= kMaxSearchHits || c.lines > c.hits.size();
  r.hits = std::move(c.hits);
  co_return r;
}

}  // namespace tavik::tui::scan
