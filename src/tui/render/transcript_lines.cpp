#include "tui/render/transcript_lines.hpp"

#include <algorithm>
#include <set>

#include "platform/text/text.hpp"
#include "protocol/tagged_union.hpp"
#include "term/paragraph.hpp"
#include "tui/render/agent_group.hpp"
#include "tui/render/message_items.hpp"
#include "tui/render/overlay.hpp"
#include "tui/render/tool_group.hpp"
#include "tui/render/projection.hpp"
#include "tui/render/rows.hpp"
#include "tui/state/tool_class.hpp"
#include "tui/state/user_text.hpp"

namespace tavik::tui {

namespace {

using namespace protocol;

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;
constexpr std::uint16_t kScratchRows = 500;

std::uint64_t fnv(std::string_view s, std::uint64_t h = kFnvOffset) {
  for (unsigned char c : s) h = (h ^ c) * kFnvPrime;
  return h;
}

// Measures by drawing with `draw(area)` into `scratch`. A drawing stops at its area's bottom, so
// one that fills the area may have been cut there: it is drawn again into a taller area, the
// scratch grown to hold it, until it ends inside one. A reply taller than the scratch is then
// measured, and so scrolled to, at its whole height rather than at the scratch's, which cut its
// end off the screen without a mark. Rows are 16-bit, so 65535 is the last height there is.
template <class Draw>
std::uint16_t whole_height(const Draw& draw, term::Rect area, term::Buffer& scratch) {
  std::uint16_t h = draw(area);
  while (!area.is_empty() && h >= area.height && area.height < 0xFFFF) {
    area.height = std::uint16_t(std::min<std::uint32_t>(std::uint32_t(std::max(area.height, h)) * 2, 0xFFFF));
    if (scratch.area().intersection(area) != area) scratch.resize(scratch.area().union_with(area));
    h = draw(area);
  }
  return h;
}

// A row the program wrote for the model alone. A background task's report is the program's too,
// but it gets a segment: without it a finished background command would end unseen by the user,
// and the reply after it would read as the model speaking unasked (see `is_shown_meta`).
bool is_meta_user(const Message& m) {
  const auto* u = m.get_if<UserMessage>();
  return u && u->is_meta.value_or(false) && !transcript::is_shown_meta(*u);
}

using transcript_segments::is_thinking_only;

bool is_side_channel(std::string_view text) {
  auto c = user_text::classify_user_text(text);
  return c == UserTextClass::Teammate || c == UserTextClass::TaskNotification;
}

bool has_visible_content(const Message& m) {
  if (const auto* a = m.get_if<AssistantMessage>()) {
    for (const auto& b : a->message.content)
      if (b.is<AssistantTextBlock>() || b.is<AssistantGeneratedImageBlock>() || b.is<AssistantOtherBlock>())
        return true;
    return false;
  }
  if (const auto* u = m.get_if<UserMessage>()) {
    for (const auto& b : u->message.content)
      if (const auto* t = b.get_if<UserTextBlock>(); t && is_side_channel(t->text)) return true;
  }
  return false;
}

bool is_real_input(const Message& m) {
  const auto* u = m.get_if<UserMessage>();
  if (!u) return false;
  for (const auto& b : u->message.content) {
    if (b.is<UserImageBlock>()) return true;
    if (const auto* t = b.get_if<UserTextBlock>(); t && !is_side_channel(t->text)) return true;
  }
  return false;
}

// The tool uses of an assistant entry that shows nothing but them (blank texts, thinking and
// blocks of other kinds aside); none for any other entry.
std::vector<const AssistantToolUseBlock*> tool_uses_only(const Message& m) {
  std::vector<const AssistantToolUseBlock*> uses;
  const auto* a = m.get_if<AssistantMessage>();
  if (!a) return uses;
  for (const auto& b : a->message.content) {
    if (const auto* u = b.get_if<AssistantToolUseBlock>())
      uses.push_back(u);
    else if (const auto* t = b.get_if<AssistantTextBlock>(); t && !text::is_blank(t->text))
      return {};
  }
  return uses;
}

// Every one of the uses may fold into a group's activity line (a failed one too: the group's
// bullet then turns red).
bool all_collapsible(const std::vector<const AssistantToolUseBlock*>& uses) {
  static const json::Value kNull;
  for (const AssistantToolUseBlock* u : uses)
    if (messages::collapse_grouping::classify_tool_use(u->name, u->input.is_object() ? u->input : kNull, {}, false)
            .tag == messages::collapse_grouping::CollapseTag::NotCollapsible)
      return false;
  return !uses.empty();
}

bool tool_results_only(const Message& m) {
  const auto* u = m.get_if<UserMessage>();
  if (!u || u->is_meta.value_or(false) || u->message.content.empty()) return false;
  for (const auto& b : u->message.content)
    if (!b.is<UserToolResultBlock>()) return false;
  return true;
}

std::span<const std::size_t> indices_of(const TranscriptSegment& seg) {
  return std::visit(protocol::Overloaded{
                        [](const SingleSegment& s) { return std::span<const std::size_t>(&s.index, 1); },
                        [](const auto& group) { return std::span<const std::size_t>(group.indices); },
                    },
                    seg);
}

// The group's calls as tool segments, each failed when its own status or a tool result says so.
// A call that failed during this session is sealed with its failed status and no result row of
// its own (only a resumed transcript has those): read from the results alone, its failure would
// be drawn as a success.
std::vector<ToolSegment> group_calls(std::span<const Message> entries, const ToolGroupSegment& group) {
  std::set<std::string, std::less<>> failed;
  for (std::size_t i : group.indices) {
    if (!tool_results_only(entries[i])) continue;
    for (const auto& b : entries[i].get_if<UserMessage>()->message.content)
      if (const auto* r = b.get_if<UserToolResultBlock>(); r && r->is_error.value_or(false))
        failed.insert(r->tool_use_id);
  }
  std::vector<ToolSegment> calls;
  for (std::size_t i : group.indices)
    for (const AssistantToolUseBlock* u : tool_uses_only(entries[i])) {
      // Only what the activity line reads: a call's output can be megabytes.
      ToolSegment t;
      t.id = u->id;
      t.name = u->name;
      if (u->input.is_object()) t.raw_input = u->input;
      t.status = failed.contains(u->id) ? ToolSegmentStatus::Failed : u->status.value_or(ToolSegmentStatus::Completed);
      calls.push_back(std::move(t));
    }
  return calls;
}

// A row of results joins a run of calls only when every result answers a call of the run: the
// result of a call kept out of the transcript (one that failed before it could run) is drawn on
// a row of its own, and folded into the run's activity line its failure would vanish without a
// trace.
bool answers_run(const Message& m, std::span<const Message> entries, const std::vector<std::size_t>& run) {
  if (!tool_results_only(m)) return false;
  for (const auto& b : m.get_if<UserMessage>()->message.content) {
    const auto& id = b.get_if<UserToolResultBlock>()->tool_use_id;
    const bool answered = std::any_of(run.begin(), run.end(), [&](std::size_t i) {
      const auto uses = tool_uses_only(entries[i]);
      return std::any_of(uses.begin(), uses.end(), [&](const AssistantToolUseBlock* u) { return u->id == id; });
    });
    if (!answered) return false;
  }
  return true;
}

// The position of the last non-blank thinking block of an assistant entry.
std::optional<std::size_t> last_thinking(const Message& m) {
  const auto* a = m.get_if<AssistantMessage>();
  if (!a) return std::nullopt;
  std::optional<std::size_t> at;
  for (std::size_t i = 0; i < a->message.content.size(); ++i)
    if (const auto* t = a->message.content[i].get_if<AssistantThinkingBlock>(); t && !text::is_blank(t->thinking))
      at = i;
  return at;
}

void copy_rows(const term::Buffer& from, std::uint16_t skip, std::uint16_t n, term::Buffer& to, std::uint16_t x,
               std::uint16_t y, std::uint16_t width) {
  for (std::uint16_t r = 0; r < n; ++r)
    for (std::uint16_t c = 0; c < width; ++c) {
      const term::Cell* src = from.cell(c, std::uint16_t(skip + r));
      term::Cell* dst = to.cell(std::uint16_t(x + c), std::uint16_t(y + r));
      if (src && dst) *dst = *src;
    }
}

void draw_divider(term::Rect area, std::uint16_t y, const ThemeStyles& styles, term::Buffer& buf) {
  const std::size_t w = area.width;
  const std::size_t h = (w > 5 ? w - 5 : 0) / 2;
  const std::size_t left = std::max<std::size_t>(h, 1);
  const std::size_t right = std::max<std::size_t>(w > h + 5 ? w - h - 5 : 0, 1);
  std::string t;
  for (std::size_t i = 0; i < left; ++i) t += "\u2500";
  t += " new ";
  for (std::size_t i = 0; i < right; ++i) t += "\u2500";
  const char* spec = styles.theme == ThemeName::LightAnsi ? "ansi:blueBright" : "rgb(106,155,204)";
  term::Style s = term::fg(theme::parse_theme_color(spec)).bold();
  term::Paragraph(term::Text(term::Line(term::Span(std::move(t), s)))).render({area.x, y, area.width, 1}, buf);
}

struct Builder {
  const TranscriptSlice& st;
  const ThemeStyles& styles;
  std::uint8_t verbose;
  const std::optional<std::string>& key;
  const TranscriptRenderOptions& options;
  TranscriptRenderCache& cache;
  // The last segment when it is the tool group of the running turn: it names what it works on.
  const TranscriptSegment* live_group = nullptr;

  // A folded group: an empty row for the gap, then its activity line.
  std::uint16_t draw_group(const TranscriptSegment& seg, bool gap, term::Rect area, term::Buffer& buf) {
    const auto& g = std::get<ToolGroupSegment>(seg);
    if (area.is_empty() || g.indices.empty()) return 0;
    std::uint16_t used = 0;
    if (gap) {
      if (area.height == 1) return 1;
      used = 1;
    }
    const std::vector<ToolSegment> calls = group_calls(st.entries, g);
    std::vector<const ToolSegment*> tools;
    for (const ToolSegment& t : calls) tools.push_back(&t);
    const term::Rect rest{area.x, term::sat_add(area.y, used), area.width, term::sat_sub(area.height, used)};
    return term::sat_add(used,
                         transcript::render_tool_group(tools, rest, buf, styles, &seg == live_group));
  }

  std::uint16_t measure(const TranscriptSegment& seg, bool gap, term::Rect scratch_area, term::Buffer& scratch) {
    if (const auto* s = std::get_if<SingleSegment>(&seg))
      return measure_render::measure_entry(st.entries, st.revisions, s->index, scratch_area, scratch, styles, verbose,
                                           gap, cache, key, options);
    // The tree follows the agents' live records, so it is measured afresh (a few rows at most).
    if (const auto* a = std::get_if<AgentGroupSegment>(&seg))
      return whole_height(
          [&](term::Rect r) {
            return transcript_segments::render_agent_group(st.entries, a->indices, r, scratch, styles, verbose, gap,
                                                           options);
          },
          scratch_area, scratch);
    const std::span<const std::size_t> members_of = indices_of(seg);
    if (const auto* t = std::get_if<ToolGroupSegment>(&seg); t && verbose == 0) {
      const auto& g = *t;
      // The activity line's height is kept while the group's entries, the width and its liveness
      // stay the same; the gap row is added on top.
      const bool live = &seg == live_group;
      // Each member by its place, its id and its revision: a list rebuilt from stored entries
      // (every revision 1) puts other entries at the same places.
      bool cacheable = true;
      std::uint64_t members = kFnvOffset;
      for (std::size_t i : g.indices) {
        cacheable = cacheable && i < st.revisions.size() && st.revisions[i] != 0;
        members = (members ^ std::uint64_t(i)) * kFnvPrime;
        if (i < st.entries.size())
          if (const std::string* id = st.entries[i].uuid()) members = fnv(*id, members);
        if (i < st.revisions.size()) members ^= st.revisions[i];
        members *= kFnvPrime;
      }
      const GroupHeightKey k{g.indices.front(), g.indices.back(), g.indices.size(), members, scratch_area.width, live};
      std::uint16_t h = 0;
      if (auto it = cache.group_heights.find(k); cacheable && it != cache.group_heights.end()) {
        h = it->second;
      } else {
        h = whole_height([&](term::Rect r) { return draw_group(seg, false, r, scratch); }, scratch_area, scratch);
        if (cacheable) cache.group_heights[k] = h;
      }
      return gap ? term::sat_add(h, 1) : h;
    }
    std::uint16_t total = 0;
    for (std::size_t i = 0; i < members_of.size(); ++i)
      total = term::sat_add(
          total, measure_render::measure_entry(st.entries, st.revisions, members_of[i], scratch_area, scratch, styles,
                                               verbose, i == 0 ? gap : true, cache, key, options));
    return total;
  }

  // What, besides the entry and the width, changes the cells it is drawn with. The clock moves on
  // every frame but only changes an entry with a call still running, and then only through its
  // bullet's blink phase: every other entry keeps its drawn rows.
  std::uint64_t look_hash(const Message& entry) const {
    std::uint64_t h = measure_render::thinking_key_hash(key);
    const std::uint64_t phase = transcript::follows_blink_clock(entry) ? 1 + (styles.clock_ms / 1000) % 2 : 0;
    for (std::uint64_t v : {phase, std::uint64_t(styles.theme), std::uint64_t(styles.hyperlinks)})
      h = (h ^ v) * kFnvPrime;
    return h;
  }

  // Whether the segment's height can change while the entries stay the same: an agent tree follows
  // the agents' live records, and an entry without an id or a revision keeps no height.
  bool moves_on_its_own(const TranscriptSegment& seg) const {
    if (std::holds_alternative<AgentGroupSegment>(seg)) return true;
    const bool group_line = std::holds_alternative<ToolGroupSegment>(seg) && verbose == 0;
    for (std::size_t i : indices_of(seg)) {
      if (i >= st.revisions.size() || st.revisions[i] == 0) return true;
      if (!group_line && !st.entries[i].uuid()) return true;
    }
    return false;
  }

  // An entry with an id and a revision is drawn whole once and then copied from the cache for as
  // long as it, the width and the look stay the same.
  bool keeps_drawn_rows(const TranscriptSegment& seg) const {
    const auto* s = std::get_if<SingleSegment>(&seg);
    return s && st.entries[s->index].uuid() && s->index < st.revisions.size() && st.revisions[s->index] != 0;
  }

  const term::Buffer& drawn_rows(const TranscriptSegment& seg, bool gap, std::uint16_t width, std::uint16_t height) {
    const std::size_t index = std::get<SingleSegment>(seg).index;
    const std::uint64_t rev = st.revisions[index];
    const std::uint64_t look = look_hash(st.entries[index]);
    auto [it, added] = cache.drawn.try_emplace(*st.entries[index].uuid());
    DrawnEntry& d = it->second;
    d.used_in_pass = cache.draw_pass;
    if (!added && d.revision == rev && d.width == width && d.leading_gap == gap && d.look == look &&
        d.rows.area().height == height)
      return d.rows;
    d.revision = rev;
    d.width = width;
    d.leading_gap = gap;
    d.look = look;
    d.rows = term::Buffer(term::Rect{0, 0, width, height});
    transcript::render_message_items(st.entries[index], d.rows.area(), d.rows, styles, verbose, gap, key, options);
    return d.rows;
  }

  std::uint16_t draw(const TranscriptSegment& seg, bool gap, term::Rect area, term::Buffer& buf) {
    if (const auto* s = std::get_if<SingleSegment>(&seg))
      return transcript::render_message_items(st.entries[s->index], area, buf, styles, verbose, gap, key, options);
    if (const auto* a = std::get_if<AgentGroupSegment>(&seg))
      return transcript_segments::render_agent_group(st.entries, a->indices, area, buf, styles, verbose, gap, options);
    if (verbose == 0) return draw_group(seg, gap, area, buf);
    const std::span<const std::size_t> members = indices_of(seg);
    std::uint16_t y = 0;
    for (std::size_t i = 0; i < members.size() && y < area.height; ++i)
      y = term::sat_add(
          y, transcript::render_message_items(
                 st.entries[members[i]], {area.x, term::sat_add(area.y, y), area.width, term::sat_sub(area.height, y)},
                 buf, styles, verbose, i == 0 ? gap : true, key, options));
    return y;
  }
};

}  // namespace

std::size_t TranscriptRenderCache::height_count() const {
  std::size_t n = 0;
  for (const auto& [id, e] : heights) n += e.heights.size();
  return n;
}

TranscriptRenderCache& TranscriptRenderCache::for_budget(const std::optional<std::uint16_t>& live_panel_max_rows) {
  if (!live_panel_max_rows) return *this;
  if (!budgeted) budgeted = std::make_unique<TranscriptRenderCache>();
  return *budgeted;
}

std::size_t GroupHeightKeyHash::operator()(const GroupHeightKey& k) const {
  std::uint64_t h = kFnvOffset;
  for (std::uint64_t v :
       {k.first_index, k.last_index, k.member_count, k.members_hash, std::uint64_t(k.width), std::uint64_t(k.live)})
    h = (h ^ v) * kFnvPrime;
  return std::size_t(h);
}

namespace cache {

void clear_render_cache(TranscriptRenderCache& c) {
  c.heights.clear();
  c.drawn.clear();
  c.tool_bodies.bodies.clear();
  c.budgeted.reset();
  c.layout = TranscriptLayout{};
}

void reset_render_cache(TranscriptRenderCache& c) {
  clear_render_cache(c);
  c.group_heights.clear();
}

}  // namespace cache

namespace measure_render {

std::uint64_t thinking_key_hash(const std::optional<std::string>& key) {
  if (!key) return 0;
  std::uint64_t h = fnv(*key);
  return h == 0 ? 1 : h;
}

std::uint16_t measure_entry(std::span<const Message> entries, std::span<const std::uint64_t> revisions,
                            std::size_t index, term::Rect area, term::Buffer& scratch, const ThemeStyles& styles,
                            std::uint8_t verbose, bool leading_gap, TranscriptRenderCache& cache,
                            const std::optional<std::string>& thinking_key, const TranscriptRenderOptions& options) {
  const Message& entry = entries[index];
  const std::string* id = entry.uuid();
  auto draw = [&] {
    return whole_height(
        [&](term::Rect r) {
          return transcript::render_message_items(entry, r, scratch, styles, verbose, leading_gap, thinking_key,
                                                  options);
        },
        area, scratch);
  };
  if (!id || index >= revisions.size() || revisions[index] == 0) return draw();
  const std::uint64_t rev = revisions[index];
  const std::uint64_t tk = thinking_key_hash(thinking_key);
  auto it = cache.heights.find(std::string_view(*id));
  if (it != cache.heights.end() && it->second.revision == rev)
    for (const EntryHeight& e : it->second.heights)
      if (e.width == area.width && e.leading_gap == leading_gap && e.thinking_key_hash == tk) return e.height;
  const std::uint16_t h = draw();
  if (it == cache.heights.end()) it = cache.heights.emplace(*id, EntryHeights{rev, {}}).first;
  // A new revision drops every height of the old one, at every width.
  if (it->second.revision != rev) it->second = EntryHeights{rev, {}};
  it->second.heights.push_back({area.width, leading_gap, tk, h});
  return h;
}

}  // namespace measure_render

namespace transcript_segments {

std::vector<TranscriptSegment> build_segments(std::span<const Message> entries, bool show_all_thinking) {
  std::vector<TranscriptSegment> out;
  out.reserve(entries.size());
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < entries.size();) {
    if (is_meta_user(entries[i])) {
      ++i;
      continue;
    }
    if (!show_all_thinking && is_thinking_only(entries[i])) {
      while (i < entries.size() && (is_meta_user(entries[i]) || is_thinking_only(entries[i]))) {
        if (!is_meta_user(entries[i])) pending.push_back(i);
        ++i;
      }
      continue;
    }
    // Consecutive entries that only launch background agents (meta rows between them aside) are
    // drawn as one tree once they launch two; a lone launch is drawn as its own call.
    if (auto first = transcript_segments::background_agent_launches(entries[i])) {
      std::size_t launches = first->size();
      std::vector<std::size_t> run{i};
      std::size_t j = i + 1;
      for (; j < entries.size(); ++j) {
        if (is_meta_user(entries[j])) continue;
        auto more = transcript_segments::background_agent_launches(entries[j]);
        if (!more) break;
        launches += more->size();
        run.push_back(j);
      }
      if (launches >= 2) {
        std::vector<std::size_t> members = std::move(pending);
        pending.clear();
        members.insert(members.end(), run.begin(), run.end());
        out.push_back(AgentGroupSegment{std::move(members)});
        i = j;
        continue;
      }
    }
    // A run of look-only calls (their results, meta rows and hidden thinking between them) folds
    // into one activity line once it holds two calls. A lone call stays as it is, with what went
    // before it.
    const auto collapsible_calls = [](const Message& e) -> std::size_t {
      const auto uses = tool_uses_only(e);
      return all_collapsible(uses) ? uses.size() : 0;
    };
    if (std::size_t calls = collapsible_calls(entries[i]); calls > 0) {
      std::vector<std::size_t> members = std::move(pending);
      pending.clear();
      members.push_back(i);
      std::size_t j = i + 1;
      for (; j < entries.size(); ++j) {
        const Message& e = entries[j];
        if (is_meta_user(e)) continue;
        if (answers_run(e, entries, members) || (!show_all_thinking && is_thinking_only(e))) {
          members.push_back(j);
          continue;
        }
        const std::size_t more = collapsible_calls(e);
        if (more == 0) break;
        members.push_back(j);
        calls += more;
      }
      if (calls >= 2) {
        out.push_back(ToolGroupSegment{std::move(members)});
      } else {
        for (std::size_t m : members) out.push_back(SingleSegment{m});
      }
      i = j;
      continue;
    }
    if (!pending.empty() && has_visible_content(entries[i]))
      for (std::size_t p : pending) out.push_back(SingleSegment{p});
    pending.clear();
    out.push_back(SingleSegment{i});
    ++i;
  }
  return out;
}

bool live_group_flag(std::span<const Message> entries, const std::vector<TranscriptSegment>& segments,
                     bool turn_running) {
  if (!turn_running || segments.empty()) return false;
  const auto* group = std::get_if<ToolGroupSegment>(&segments.back());
  if (!group || group->indices.empty()) return false;
  for (std::size_t i = entries.size(); i-- > 0;)
    if (is_real_input(entries[i])) return i < group->indices.front();
  return true;
}

}  // namespace transcript_segments

namespace transcript {

std::optional<std::string> visible_thinking_key(std::span<const Message> entries,
                                                const std::vector<StreamSegment>& segments, std::uint8_t verbose,
                                                const TranscriptRenderOptions& options) {
  if (verbose != 0 || options.show_all_thinking || options.plain_system_rows) return std::nullopt;
  const auto items = build_overlay_items(segments);
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (const auto* t = std::get_if<OverlayText>(&*it); t && text::is_blank(t->text)) continue;
    if (const auto* th = std::get_if<OverlayThinking>(&*it); th && text::is_blank(th->segment->text)) continue;
    if (std::holds_alternative<OverlayThinking>(*it)) return "streaming";
    break;
  }
  auto key_of = [&](std::size_t i) -> std::optional<std::string> {
    if (auto at = last_thinking(entries[i])) return *entries[i].uuid() + ":" + std::to_string(*at);
    return std::nullopt;
  };
  if (segments.empty()) {
    for (std::size_t i = entries.size(); i-- > 0;) {
      if (is_meta_user(entries[i])) continue;
      if (is_real_input(entries[i])) break;
      if (auto k = key_of(i)) return k;
    }
  }
  for (std::size_t i = entries.size(); i-- > 0;) {
    if (auto k = key_of(i)) return k;
    if (is_real_input(entries[i])) return "no-thinking";
  }
  return std::nullopt;
}

TranscriptRenderResult render_transcript_lines(const TranscriptState& state, term::Rect area, term::Buffer& buf,
                                               const ThemeStyles& styles, std::uint64_t scroll_top,
                                               std::uint8_t verbose, std::uint64_t extra_rows, bool show_new_divider,
                                               std::uint64_t first_new_entry, TranscriptRenderCache& cache,
                                               bool turn_running, const TranscriptRenderOptions& options) {
  return render_transcript_slice(TranscriptSlice{state.entries, state.entry_revisions, &state.segments, state.revision},
                                 area, buf, styles, scroll_top, verbose, extra_rows, show_new_divider, first_new_entry, cache,
                                 turn_running, options);
}

TranscriptRenderResult render_transcript_slice(const TranscriptSlice& st, term::Rect area, term::Buffer& buf,
                                               const ThemeStyles& styles, std::uint64_t scroll_top,
                                               std::uint8_t verbose, std::uint64_t extra_rows, bool show_new_divider,
                                               std::uint64_t first_new_entry, TranscriptRenderCache& shared,
                                               bool turn_running, const TranscriptRenderOptions& given) {
  TranscriptRenderCache& cache = shared.for_budget(given.live_panel_max_rows);
  // Shell bodies are kept in this cache between frames unless the caller keeps them elsewhere.
  TranscriptRenderOptions options = given;
  if (!options.tool_bodies) options.tool_bodies = &cache.tool_bodies;
  cache.tool_bodies.pass = cache.draw_pass;
  if (!area.is_empty()) buf.reset_area(area.intersection(buf.area()));

  if (cache.verbose == 3 || cache.verbose != verbose ||
      cache.agent_usage_generation != options.agent_usage_generation ||
      cache.show_all_thinking != options.show_all_thinking || cache.plain_system_rows != options.plain_system_rows ||
      cache.diff_flag != options.diff_flag || cache.live_panel_max_rows != options.live_panel_max_rows) {
    cache::clear_render_cache(cache);
    cache.group_heights.clear();
    cache.verbose = verbose;
    cache.agent_usage_generation = options.agent_usage_generation;
    cache.show_all_thinking = options.show_all_thinking;
    cache.plain_system_rows = options.plain_system_rows;
    cache.diff_flag = options.diff_flag;
    cache.live_panel_max_rows = options.live_panel_max_rows;
  }

  static const std::vector<StreamSegment> kNoSegments;
  const std::vector<StreamSegment>& live = st.segments ? *st.segments : kNoSegments;
  const std::optional<std::string> key = visible_thinking_key(st.entries, live, verbose, options);
  Builder b{st, styles, verbose, key, options, cache};

  const term::Rect scratch_area{0, 0, area.width, kScratchRows};
  // One measuring buffer per thread, kept across calls: allocating 500 rows of cells on every frame
  // would cost more than measuring the entries that changed. It grows for whatever is taller.
  thread_local term::Buffer scratch;
  if (area.width > 0 && (scratch.area().width != area.width || scratch.area().height < kScratchRows))
    scratch.resize(scratch_area);
  std::uint16_t overlay = 0;
  const bool overlay_gap = !st.entries.empty() || options.content_above;
  if (!live.empty() && area.width > 0)
    overlay = whole_height(
        [&](term::Rect r) {
          return render::streaming::render_streaming_overlay(live, r, scratch, styles, verbose, false, overlay_gap,
                                                             options);
        },
        scratch_area, scratch);
  TranscriptRenderResult result{0, 0, area.y};

  // The layout kept from the last frame, when it was made for these entries at this width.
  TranscriptLayout& kept = cache.layout;
  const bool divider_asked = show_new_divider && first_new_entry < st.entries.size();
  // The first and last entries, by id and revision: a state made afresh in the place of another
  // (whose revision need not move) is told apart by them.
  std::uint64_t ends = kFnvOffset;
  if (!st.entries.empty() && st.revisions.size() == st.entries.size()) {
    for (std::size_t i : {std::size_t(0), st.entries.size() - 1}) {
      const std::string* id = st.entries[i].uuid();
      ends = (fnv(id ? std::string_view(*id) : std::string_view(), ends) ^ st.revisions[i]) * kFnvPrime;
    }
  }
  const std::uint64_t thinking = measure_render::thinking_key_hash(key);
  const bool keepable = st.revision != 0 && area.width > 0 && !divider_asked;
  const bool reuse = keepable && kept.revision == st.revision && kept.entries == st.entries.data() &&
                     kept.entry_count == st.entries.size() && kept.ends == ends && kept.width == area.width &&
                     kept.content_above == options.content_above && kept.thinking_key == thinking;
  if (keepable && !reuse) kept = TranscriptLayout{};

  std::vector<TranscriptSegment> made;
  std::vector<std::uint16_t> made_heights;
  const std::vector<TranscriptSegment>* segs = &kept.segments;
  const std::vector<std::uint16_t>* hts = &kept.heights;
  std::optional<std::size_t> divider;
  std::uint64_t content = 0;
  if (reuse) {
    if (transcript_segments::live_group_flag(st.entries, kept.segments, turn_running))
      b.live_group = &kept.segments.back();
    std::size_t moved = kept.segments.size();
    for (std::size_t s : kept.remeasured) {
      const std::uint16_t h = b.measure(kept.segments[s], options.content_above || s > 0, scratch_area, scratch);
      if (h != kept.heights[s]) {
        kept.heights[s] = h;
        moved = std::min(moved, s);
      }
    }
    for (std::size_t s = moved; s < kept.segments.size(); ++s) kept.starts[s + 1] = kept.starts[s] + kept.heights[s];
    content = kept.starts.back();
  } else {
    std::vector<TranscriptSegment>& segments = made;
    segments = transcript_segments::build_segments(st.entries, options.show_all_thinking);

    if (divider_asked) {
      for (std::size_t s = 0; s < segments.size() && !divider; ++s) {
        if (const auto* one = std::get_if<SingleSegment>(&segments[s])) {
          if (one->index >= first_new_entry) divider = s;
        } else {
          const std::span<const std::size_t> g = indices_of(segments[s]);
          if (g.front() >= first_new_entry || std::find(g.begin(), g.end(), first_new_entry) != g.end()) divider = s;
        }
      }
    }
    if (transcript_segments::live_group_flag(st.entries, segments, turn_running)) b.live_group = &segments.back();

    std::vector<std::uint16_t>& heights = made_heights;
    heights.assign(segments.size(), 0);
    for (std::size_t s = 0; s < segments.size(); ++s) {
      heights[s] = area.width == 0 ? 0 : b.measure(segments[s], options.content_above || s > 0, scratch_area, scratch);
      content += heights[s];
    }
    segs = &made;
    hts = &made_heights;
    // Every segment measured: kept for the frames that follow.
    if (keepable) {
      kept.revision = st.revision;
      kept.entries = st.entries.data();
      kept.entry_count = st.entries.size();
      kept.ends = ends;
      kept.width = area.width;
      kept.content_above = options.content_above;
      kept.thinking_key = thinking;
      kept.starts.assign(segments.size() + 1, 0);
      for (std::size_t s = 0; s < segments.size(); ++s) {
        kept.starts[s + 1] = kept.starts[s] + heights[s];
        if (b.moves_on_its_own(segments[s]) || s + 1 == segments.size()) kept.remeasured.push_back(s);
      }
      const bool live_last = b.live_group != nullptr;
      kept.segments = std::move(made);
      kept.heights = std::move(made_heights);
      if (live_last) b.live_group = &kept.segments.back();
      segs = &kept.segments;
      hts = &kept.heights;
    }
  }
  // Rows grown for a tall entry are let go of once it is measured (its height is kept); the live
  // part is measured again on every frame, so they stay while it is that tall.
  if (area.width > 0 && scratch.area().height > kScratchRows && overlay < kScratchRows)
    scratch = term::Buffer(scratch_area);
  const std::vector<TranscriptSegment>& segments = *segs;
  const std::vector<std::uint16_t>& heights = *hts;
  const std::uint64_t segment_rows = content + (divider ? 1 : 0);
  const std::uint64_t content_rows = segment_rows + overlay;
  const std::uint64_t total = content_rows + extra_rows;

  result.total_rows = total;
  if (area.height == 0 || total == 0) return result;

  const std::uint64_t top = std::min<std::uint64_t>(total > area.height ? total - area.height : 0, scroll_top);
  if (extra_rows > 0) result.extra_rows_skipped = top > content_rows ? top - content_rows : 0;

  std::size_t start = segments.size();
  std::uint64_t skip = 0;
  bool start_with_divider = false;
  if (segs == &kept.segments) {
    // The segment holding row `top`: the first whose end lies past it.
    const auto past = std::upper_bound(kept.starts.begin() + 1, kept.starts.end(), top);
    if (past != kept.starts.end()) {
      start = std::size_t(past - kept.starts.begin()) - 1;
      skip = top - kept.starts[start];
    }
  } else {
    std::uint64_t r = 0;
    for (std::size_t s = 0; s < segments.size(); ++s) {
      if (divider && *divider == s) {
        r += 1;
        if (r > top) {
          start = s;
          start_with_divider = true;
          break;
        }
      }
      if (r + heights[s] > top) {
        start = s;
        skip = top - r;
        break;
      }
      r += heights[s];
    }
  }

  ++cache.draw_pass;
  cache.tool_bodies.pass = cache.draw_pass;
  std::uint16_t y = area.y;
  const std::uint16_t bottom = area.bottom();
  for (std::size_t s = start; s < segments.size() && y < bottom; ++s) {
    if (divider && *divider == s && (s != start || start_with_divider)) {
      draw_divider(area, y, styles, buf);
      if (++y >= bottom) break;
    }
    const bool gap = options.content_above || s > 0;
    if (b.keeps_drawn_rows(segments[s])) {
      const term::Buffer& rows = b.drawn_rows(segments[s], gap, area.width, heights[s]);
      const std::uint64_t from = s == start ? skip : 0;
      const std::uint16_t n = std::uint16_t(std::min<std::uint64_t>(heights[s] - from, bottom - y));
      copy_rows(rows, std::uint16_t(from), n, buf, area.x, y, area.width);
      y = term::sat_add(y, n);
    } else if (s == start && skip > 0) {
      term::Buffer cut(term::Rect{0, 0, area.width, heights[s]});
      b.draw(segments[s], gap, cut.area(), cut);
      const std::uint16_t n = std::uint16_t(std::min<std::uint64_t>(heights[s] - skip, bottom - y));
      copy_rows(cut, std::uint16_t(skip), n, buf, area.x, y, area.width);
      y = term::sat_add(y, n);
    } else {
      y = term::sat_add(y, b.draw(segments[s], gap, {area.x, y, area.width, std::uint16_t(bottom - y)}, buf));
    }
  }

  if (!live.empty() && y < bottom) {
    const std::uint64_t before = segment_rows;
    const std::uint64_t oskip = top > before ? top - before : 0;
    if (oskip > 0 && oskip < overlay) {
      term::Buffer cut(term::Rect{0, 0, area.width, overlay});
      render::streaming::render_streaming_overlay(live, cut.area(), cut, styles, verbose, true, overlay_gap, options);
      const std::uint16_t n = std::uint16_t(std::min<std::uint64_t>(overlay - oskip, bottom - y));
      copy_rows(cut, std::uint16_t(oskip), n, buf, area.x, y, area.width);
      y = term::sat_add(y, n);
    } else if (oskip == 0) {
      y = term::sat_add(
          y, render::streaming::render_streaming_overlay(live, {area.x, y, area.width, std::uint16_t(bottom - y)}, buf,
                                                         styles, verbose, true, overlay_gap, options));
    }
  }
  std::erase_if(cache.drawn, [&](const auto& drawn) { return drawn.second.used_in_pass + 1 < cache.draw_pass; });
  cache.tool_bodies.forget_unused();
  result.next_row = y;
  return result;
}

}  // namespace transcript

}  // namespace tavik::tui
