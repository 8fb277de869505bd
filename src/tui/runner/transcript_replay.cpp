#include "tui/runner/transcript_replay.hpp"

#include <malloc.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "engine-core/query/formatting.hpp"
#include "protocol/tool_output.hpp"
#include "protocol/transcript_row.hpp"
#include "tui/runner/transcript_row_read.hpp"
#include "tui/input/directory_mentions.hpp"
#include "tui/render/projection.hpp"
#include "tui/state/stream.hpp"
#include "tui/update/apply_update.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::string_view kTarget = "tavik::tui::runner::transcript_replay";

// Tool calls that only keep the model's books; the replay does not show them.
bool bookkeeping_tool(std::string_view name) {
  for (std::string_view n : {"TaskGet", "TaskList", "TaskStop", "TodoWrite", "TaskCreate", "TaskUpdate", "ToolSearch",
                             "EnterPlanMode", "AskUserQuestion"}) {
    if (name == n) return true;
  }
  return false;
}

bool is_runtime_context_reminder(std::string_view text) {
  text = text::trim(text);
  return text.size() > 17 && text.starts_with("<system-reminder>") &&
         text.find("<runtime_context>") != std::string_view::npos && text.ends_with("</system-reminder>");
}

// A Read of a text file is stored without its lines (they are in the model's result already); the
// record still has a "file" object.
bool read_record_without_lines(const json::Value& record) {
  if (!record.is_object()) return false;
  auto file = record.find("file");
  return file != record.end() && file->is_object() && !file->contains("content");
}

// The model reads a text Read as the tool's whole output in JSON, perhaps followed by an approval
// note; the first JSON value of that text is the output with its lines.
std::optional<json::Value> read_output_from_model_text(const std::string& text) {
  if (!text.starts_with("{")) return std::nullopt;
  std::istringstream in(text);
  json::Value value;
  try {
    in >> value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  auto file = value.find("file");
  if (file == value.end() || !file->is_object()) return std::nullopt;
  auto lines = file->find("content");
  if (lines == file->end() || !lines->is_string()) return std::nullopt;
  return value;
}

std::vector<protocol::ToolCallContent> text_content(std::string text) {
  std::vector<protocol::ToolCallContent> content;
  content.emplace_back(protocol::RegularContent{protocol::acp::ContentBlock::text(std::move(text))});
  return content;
}

// A stored call made again into what its live updates made of it: the name and kind the live
// view gave it, its one-line title, its status, and the content a front end was sent (the
// result's own projection, else the text the model read; a failure's error text). Given only a
// stored record, a call kept without one (a failed or refused call, a tool whose result is its
// text) would carry nothing of its run: after a resume it would be a bare header under its raw
// tool name with its output gone, where live it showed its name, result and status.
// `last_use`: no other call takes this result, so its text and record are moved, not copied.
void restore_live_call(protocol::AssistantToolUseBlock& call, StoredResult* result, json::Value* structured,
                       const std::optional<json::Value>& read_output, bool last_use) {
  auto take = [last_use](auto& value) { return last_use ? std::move(value) : value; };
  const protocol::ToolKind kind = engine::formatting::tool_kind_for(call.name);
  std::string title = engine::formatting::tool_input_summary(call.name, call.input);
  if (!call.input.is_object()) call.input = json::Value{{"input", call.input}};
  call.name = update::tool_display_name(title, kind, call.input);
  call.title = std::move(title);
  if (result != nullptr && result->is_error) {
    call.status = protocol::ToolCallStatus::Failed;
    call.tool_call_content = text_content(take(result->text));
    return;
  }
  // As live: a tool that ran but said it failed is drawn failed, with its own words.
  if (structured != nullptr)
    if (auto refused = protocol::tool_output::reported_failure(*structured)) {
      call.status = protocol::ToolCallStatus::Failed;
      call.tool_call_content = text_content(std::move(*refused));
      return;
    }
  if (result == nullptr && structured == nullptr) return;
  call.status = protocol::ToolCallStatus::Completed;
  if (structured == nullptr) {
    call.tool_call_content = text_content(take(result->text));
    return;
  }
  call.tool_call_content = protocol::tool_output::render_tool_output(read_output ? *read_output : *structured);
  // The files the call touched, as the live update named them.
  call.locations = protocol::tool_output::tool_output_paths(*structured);
  call.raw_output = structured->is_object() ? take(*structured) : json::Value{{"output", *structured}};
}

// Live, the finished part of a turn becomes one entry per text or tool call, each with the
// thinking that came before it; a stored answer is cut the same way. Kept whole, an answer with
// text and calls would be one entry drawn as text with bare call headers: the calls' output
// would be gone after a resume, and an edit drawn otherwise than the "Update(path)" row the user
// saw.
std::vector<protocol::AssistantMessage> split_as_live(protocol::AssistantMessage message) {
  std::vector<protocol::AssistantMessage> out;
  std::vector<protocol::AssistantContentBlock> pending;
  auto close = [&] {
    protocol::AssistantMessage part;
    part.uuid = out.empty() ? message.uuid : message.uuid + "-part-" + std::to_string(out.size());
    part.timestamp = message.timestamp;
    part.advisor_model = message.advisor_model;
    part.is_api_error_message = message.is_api_error_message;
    part.message.content = std::move(pending);
    pending.clear();
    out.push_back(std::move(part));
  };
  for (auto& block : message.message.content) {
    const bool leads = block.is<protocol::AssistantThinkingBlock>() || block.is<protocol::AssistantRedactedThinkingBlock>();
    if (const auto* t = block.get_if<protocol::AssistantTextBlock>(); t && text::is_blank(t->text)) continue;
    pending.push_back(std::move(block));
    if (!leads) close();
  }
  if (!pending.empty()) {
    if (out.empty()) {
      close();
    } else {
      for (auto& b : pending) out.back().message.content.push_back(std::move(b));
    }
  }
  return out;
}

// The calls read so far: those drawn as call rows, and the bookkeeping ones left out, by name.
struct SeenCalls {
  std::unordered_set<std::string> drawn;
  std::unordered_map<std::string, std::string> bookkeeping;
};

// The results of a stored row that have no call row to stand under, kept together on one row as
// the live interface gathers an answer's failures (named as it names them): a bookkeeping call's
// failure keeps its tool's name, a result whose call was never read has none. The rest is drawn
// with its call, or not at all. Dropped with their row, a failure the user was shown live would
// vanish when the session is resumed, and the step that failed would read as one that worked.
std::optional<protocol::UserMessage> results_without_call_rows(protocol::UserMessage& user, const SeenCalls& calls) {
  std::optional<protocol::UserMessage> row;
  for (auto& block : user.message.content) {
    auto* result = block.get_if<protocol::UserToolResultBlock>();
    if (result == nullptr || calls.drawn.contains(result->tool_use_id)) continue;
    if (auto hidden = calls.bookkeeping.find(result->tool_use_id); hidden != calls.bookkeeping.end()) {
      if (!result->is_error.value_or(false)) continue;
      result->tool_name = hidden->second;
    }
    if (!row) {
      row.emplace();
      row->uuid = "result-" + result->tool_use_id;
      row->timestamp = user.timestamp;
    }
    row->message.content.push_back(protocol::UserContentBlock(std::move(*result)));
  }
  return row;
}

// A long conversation is read this many rows at a time, the rows of a batch side by side: the
// rows read and not yet replayed stay few. While one batch is replayed the next is read on other
// threads, so a conversation takes about as long as the slower of the two, not their sum.
constexpr std::size_t kBatchRows = 2048;
constexpr std::size_t kRowsPerThread = 512;
constexpr unsigned kMaxThreads = 4;

// Reads a batch into `out`, its parts on worker threads; `finish` waits for them. A row that
// throws on another thread fails the replay as it would on this one.
class BatchRead {
 public:
  BatchRead() = default;
  BatchRead(const BatchRead&) = delete;
  BatchRead& operator=(const BatchRead&) = delete;
  ~BatchRead() = default;  // joins

  // `here`: this thread reads the first part itself and the batch is read when this returns.
  // What `out` held before is read over, and so freed on the reading threads.
  void start(std::span<const session::StoredEntry> rows, std::vector<ReadRow>& out, bool here) {
    out.resize(rows.size());
    const unsigned threads =
        std::min<unsigned>({std::max(1u, std::thread::hardware_concurrency()), kMaxThreads,
                            static_cast<unsigned>(std::max<std::size_t>(1, rows.size() / kRowsPerThread))});
    const std::size_t per = (rows.size() + threads - 1) / threads;
    failed_.assign(threads, nullptr);
    auto read_part = [this, rows, &out, per](std::size_t k) {
      try {
        for (std::size_t i = k * per; i < std::min(rows.size(), (k + 1) * per); ++i) out[i] = read_row(rows[i]);
      } catch (...) {
        failed_[k] = std::current_exception();
      }
    };
    workers_.reserve(threads);
    for (unsigned k = here ? 1 : 0; k < threads; ++k) workers_.emplace_back(read_part, k);
    if (here) {
      read_part(0);
      finish();
    }
  }

  void finish() {
    workers_.clear();  // joins
    for (const auto& e : failed_)
      if (e) std::rethrow_exception(e);
    failed_.clear();
  }

 private:
  std::vector<std::exception_ptr> failed_;
  std::vector<std::jthread> workers_;  // last: joined before what they write to goes
};

// The results stored rows hold, by the id of the call they answer; a later one for the same call
// wins. A call is drawn from them only once every row is read, since its results come after it.
struct StoredResults {
  std::unordered_map<std::string, json::Value> records;  // the tools' own outputs (toolUseResults)
  // Live, a failed call is drawn as failed; its stored result keeps only the error flag, which
  // the call's own row would otherwise lose after a resume.
  std::unordered_map<std::string, StoredResult> told;

  void restore(protocol::AssistantToolUseBlock& call, bool last_use) {
    auto t = told.find(call.id);
    auto r = records.find(call.id);
    // A Read record stored without its lines takes them from the text the model read.
    std::optional<json::Value> full;
    if (call.name == "Read" && t != told.end() && !t->second.is_error && r != records.end() &&
        read_record_without_lines(r->second))
      full = read_output_from_model_text(t->second.text);
    restore_live_call(call, t == told.end() ? nullptr : &t->second, r == records.end() ? nullptr : &r->second, full,
                      last_use);
  }
};

// Where each call drawn so far stands among the entries, to be given its results at the end. A
// later entry with the same id takes an entry's place, and the calls placed before are then gone.
class PlacedCalls {
 public:
  explicit PlacedCalls(const TranscriptState& transcript) : last_push_(transcript.entries.size(), 0) {}

  void push(TranscriptState& transcript, protocol::Message entry) {
    std::size_t at = transcript.entries.size();
    if (const std::string* id = entry.uuid())
      if (auto it = transcript.entry_index.find(*id); it != transcript.entry_index.end() && it->second < at)
        at = it->second;
    const std::uint64_t serial = ++pushes_;
    if (at < last_push_.size()) {
      last_push_[at] = serial;
    } else {
      last_push_.push_back(serial);
    }
    if (const auto* assistant = entry.get_if<protocol::AssistantMessage>()) {
      const auto& blocks = assistant->message.content;
      for (std::size_t b = 0; b < blocks.size(); ++b)
        if (blocks[b].is<protocol::AssistantToolUseBlock>()) placed_.push_back({at, b, serial});
    }
    state::apply_stream_event(transcript, PushEntry{std::move(entry)});
  }

  void restore_all(TranscriptState& transcript, StoredResults& results) {
    auto call_at = [&](const Placed& p) -> protocol::AssistantToolUseBlock* {
      if (p.entry >= transcript.entries.size() || last_push_[p.entry] != p.serial) return nullptr;
      auto* assistant = transcript.entries[p.entry].get_if<protocol::AssistantMessage>();
      return assistant ? assistant->message.content[p.block].get_if<protocol::AssistantToolUseBlock>() : nullptr;
    };
    // How many calls still take each result: the last one takes it whole.
    std::unordered_map<std::string, std::uint32_t> takers;
    for (const Placed& p : placed_)
      if (const auto* call = call_at(p)) ++takers[call->id];
    for (const Placed& p : placed_) {
      if (call_at(p) == nullptr) continue;
      protocol::Message entry = std::move(transcript.entries[p.entry]);
      auto* call = entry.get_if<protocol::AssistantMessage>()
                       ->message.content[p.block]
                       .get_if<protocol::AssistantToolUseBlock>();
      results.restore(*call, --takers[call->id] == 0);
      // Put back under a new revision: the entry changed after it was pushed.
      transcript::upsert_entry(transcript, std::move(entry));
    }
  }

 private:
  struct Placed {
    std::size_t entry;
    std::size_t block;
    std::uint64_t serial;
  };
  std::vector<Placed> placed_;
  std::vector<std::uint64_t> last_push_;  // per entry: the push that put it where it is
  std::uint64_t pushes_ = 0;
};

ReplayCounts& operator+=(ReplayCounts& a, const ReplayCounts& b) {
  a.total += b.total;
  a.committed += b.committed;
  a.recovered += b.recovered;
  a.skipped_tool_result += b.skipped_tool_result;
  a.skipped_deser += b.skipped_deser;
  a.skipped_compaction_copy += b.skipped_compaction_copy;
  return a;
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Once a conversation's rows are all replayed (a long one's last rows first and the rest later
// alike), with the counts of all of them.
void log_replayed(const ReplayCounts& counts) {
  log::info(kTarget, "replay: transcript entries processed",
            {{"total", std::to_string(counts.total)},
             {"committed", std::to_string(counts.committed)},
             {"recovered", std::to_string(counts.recovered)},
             {"skipped_tool_result", std::to_string(counts.skipped_tool_result)},
             {"skipped_deser", std::to_string(counts.skipped_deser)}});
}

}  // namespace

// A replay cut in parts logs its summary once: when its last part is in, or else as the last part
// still waiting is let go of, so that a session whose older rows are never needed still says what
// became of its rows. Its total is every row of the file, all of which were read; the other counts
// are those of the rows replayed by then.
struct ReplaySummary {
  std::uint64_t rows = 0;
  ReplayCounts so_far;
  bool logged = false;

  void log(ReplayCounts counts) {
    if (logged) return;
    logged = true;
    counts.total = rows;
    log_replayed(counts);
  }
  ReplaySummary() = default;
  ReplaySummary(const ReplaySummary&) = delete;
  ReplaySummary& operator=(const ReplaySummary&) = delete;
  ~ReplaySummary() {
    try {
      log(so_far);
    } catch (...) {
      // A line that cannot be written is not worth ending the interface's teardown for.
    }
  }
};

namespace {

// Stored rows put into a transcript one after another, in the order of the file; `finish` gives
// the calls their results once the last is in.
class Replay {
 public:
  // `rows`: about how many rows come.
  Replay(TranscriptState& transcript, std::size_t rows) : transcript_(transcript), calls_placed_(transcript) {
    // About an entry a row: room made once rather than the list moved each time it doubles (what
    // is left over is given back at the end).
    transcript.entries.reserve(transcript.entries.size() + rows);
    transcript.entry_revisions.reserve(transcript.entry_revisions.size() + rows);
    transcript.entry_index.reserve(transcript.entry_index.size() + rows);
  }

  // The calls of rows replayed elsewhere: `crossed` tells whether a call or result of these rows
  // has one of their ids.
  void watch(const std::unordered_set<std::string>* calls) { watched_ = calls; }
  bool crossed() const { return crossed_; }
  bool context_reset() const { return context_reset_; }

  void commit(ReadRow& row);

  // `give_back_room`: the entries are kept as they are (the room made beyond them is returned).
  ReplayCounts finish(bool give_back_room) {
    place_held();
    calls_placed_.restore_all(transcript_, results_);
    // A long conversation's entries are kept for the session's life: the room made beyond them is
    // given back (the first new entry makes room again).
    if (auto& entries = transcript_.entries; give_back_room && entries.capacity() - entries.size() > entries.size() / 8)
      entries.shrink_to_fit();
    return counts_;
  }

 private:
  void place(ReadRow& row);
  void place_held() {
    for (ReadRow& held : held_) place(held);
    held_.clear();
  }

  void note_crossing(const ReadRow& row) {
    auto watched = [this](const std::string& id) { crossed_ = crossed_ || watched_->contains(id); };
    for (const auto& [id, record] : row.records) watched(id);
    for (const auto& [id, result] : row.told) watched(id);
    if (!row.message) return;
    if (const auto* assistant = row.message->get_if<protocol::AssistantMessage>())
      for (const auto& block : assistant->message.content)
        if (const auto* call = block.get_if<protocol::AssistantToolUseBlock>()) watched(call->id);
  }

  TranscriptState& transcript_;
  ReplayCounts counts_;
  StoredResults results_;
  PlacedCalls calls_placed_;
  SeenCalls calls_;
  const std::unordered_set<std::string>* watched_ = nullptr;
  bool crossed_ = false;
  bool context_reset_ = false;
  // The rows of a typed command's skill calls, waiting for the prompt they belong under.
  std::vector<ReadRow> held_;
};

// The skills a typed command names run before its prompt is written, and the conversation keeps
// their calls and results in front of the prompt, as the model read them. Live, the prompt was
// drawn first and the skills' rows under it; replayed in the order of the file, the prompt would
// stand below its own expansion. A session written before this reads the same way.
void Replay::commit(ReadRow& row) {
  if (row.skill_invocation) {
    place_held();
    held_.push_back(std::move(row));
    return;
  }
  if (held_.empty()) return place(row);
  const bool results = !row.told.empty() || !row.records.empty();
  if (row.entry_type == "user" && results) {
    held_.push_back(std::move(row));
    return;
  }
  if (row.entry_type == "user" && !row.runtime_context) {
    place(row);
    place_held();
    return;
  }
  if (row.runtime_context) return place(row);
  place_held();
  place(row);
}

void Replay::place(ReadRow& row) {
  ++counts_.total;
  if (watched_) note_crossing(row);
  for (auto& [id, record] : row.records) results_.records[id] = std::move(record);
  for (auto& [id, result] : row.told) results_.told[id] = std::move(result);
  if (row.compaction_copy) {
    ++counts_.skipped_compaction_copy;
    return;
  }
  // The live view started afresh here (the context cleared for an approved plan): what it showed
  // before is not shown again. Appended, the conversation the model no longer has would stand
  // above the rest after a resume, as if still in its context.
  if (row.context_reset) {
    state::reset(transcript_);
    calls_placed_ = PlacedCalls(transcript_);
    calls_ = SeenCalls{};
    context_reset_ = true;
    return;
  }
  std::vector<promptinput::DirectoryMention> listed;
  // The message stays in its row: what is not moved out of it (a result row, a meta row) is
  // freed where the row is read over, on a reading thread, not here.
  if (!row.message) {
    auto& text = row.text;
    const bool user = row.entry_type == "user";
    if (!text || (!user && row.entry_type != "assistant")) {
      log::debug(kTarget, "replay: skipped unrecoverable entry",
                 {{"entry_type", row.entry_type}, {"uuid", row.uuid.value_or("")}, {"error", row.error}});
      ++counts_.skipped_deser;
      return;
    }
    ++counts_.recovered;
    if (user) {
      protocol::UserMessage m;
      m.uuid = row.uuid.value_or("");
      m.timestamp = row.timestamp.value_or("");
      m.message.content.push_back(protocol::UserTextBlock{std::move(*text)});
      // The turn executor writes the reminders it injects with a plain-text body, which the
      // typed reading refuses; the row still says it is the program's, and that must hold after
      // the rebuild, or a resumed session shows them as prompts the user typed.
      if (row.is_meta) m.is_meta = true;
      if (row.transcript_only) m.is_visible_in_transcript_only = true;
      m.display_text = std::move(row.display_text);
      if (row.compact_summary) m.is_compact_summary = true;
      row.message = protocol::Message(std::move(m));
    } else {
      protocol::AssistantMessage m;
      m.uuid = row.uuid.value_or("");
      m.timestamp = row.timestamp.value_or("");
      m.message.content.push_back(protocol::AssistantTextBlock{std::move(*text)});
      row.message = protocol::Message(std::move(m));
    }
  }
  protocol::Message& message = *row.message;
  // A kind of row this program does not know reads as such, not as a failure; it is still a row
  // that cannot be shown, and is counted and named as one.
  if (message.get_if<protocol::UnknownRow>()) {
    log::debug(kTarget, "replay: skipped unrecoverable entry",
               {{"entry_type", row.entry_type}, {"uuid", row.uuid.value_or("")}, {"error", "unknown row type"}});
    ++counts_.skipped_deser;
    return;
  }
  if (auto* user = message.get_if<protocol::UserMessage>()) {
    bool tool_result = false;
    for (const auto& b : user->message.content) tool_result |= b.get_if<protocol::UserToolResultBlock>() != nullptr;
    if (tool_result) {
      auto shown = results_without_call_rows(*user, calls_);
      if (!shown) {
        ++counts_.skipped_tool_result;
        return;
      }
      calls_placed_.push(transcript_, protocol::Message(std::move(*shown)));
      ++counts_.committed;
      return;
    }
    const bool meta = user->is_meta.value_or(false) || row.message_is_meta;
    if (row.runtime_context) return;
    if (user->message.content.size() == 1) {
      if (const auto* t = user->message.content.front().get_if<protocol::UserTextBlock>();
          t && is_runtime_context_reminder(t->text))
        return;
    }
    // The report of background work that started a turn is the one meta row kept: it is the only
    // sign a resumed conversation has that the work ended, and what the reply after it answers.
    if (meta && !transcript::is_shown_meta(*user)) return;
    auto& content = user->message.content;
    // A prompt the model read otherwise than it was typed (a command's expansion, a hook's added
    // context) is shown as typed, with its images and the listing of what it mentioned, as live:
    // the text the model read would show a command's whole expansion as the user's prompt.
    if (user->display_text) {
      const std::string typed = std::move(*user->display_text);
      std::vector<protocol::UserContentBlock> shown;
      if (!typed.empty()) shown.emplace_back(protocol::UserTextBlock{typed});
      std::optional<protocol::UserContentBlock> listing;
      for (auto& block : content) {
        if (block.get_if<protocol::UserImageBlock>()) {
          shown.push_back(std::move(block));
        } else if (const auto* t = block.get_if<protocol::UserTextBlock>()) {
          if (!input::parse_listing_block(t->text).empty()) {
            listing = std::move(block);
            continue;
          }
          // The listing follows the text the model read in the same block; only the part after
          // what was typed is looked at, as the typed text may hold anything.
          const std::size_t from = std::string_view(t->text).starts_with(typed) ? typed.size() : 0;
          if (const std::size_t at = input::listing_block_start(t->text, from); at != std::string::npos)
            listing = protocol::UserContentBlock(protocol::UserTextBlock{t->text.substr(at)});
        }
      }
      if (listing) shown.push_back(std::move(*listing));
      content = std::move(shown);
      user->display_text.reset();
    }
    // The listing of the directories a prompt mentioned went to the model as a block of its
    // own; the transcript shows it as the attachment rows it was live, not as the whole listing
    // printed under the prompt as if the user had typed it.
    if (content.size() >= 2)
      if (const auto* t = content.back().get_if<protocol::UserTextBlock>()) {
        listed = input::parse_listing_block(t->text);
        if (!listed.empty()) content.pop_back();
      }
  } else if (auto* assistant = message.get_if<protocol::AssistantMessage>()) {
    auto& blocks = assistant->message.content;
    if (blocks.empty()) return;
    std::erase_if(blocks, [&](const protocol::AssistantContentBlock& b) {
      const auto* call = b.get_if<protocol::AssistantToolUseBlock>();
      if (!call || !bookkeeping_tool(call->name)) return false;
      calls_.bookkeeping[call->id] = call->name;
      return true;
    });
    if (blocks.empty()) return;
    for (const auto& block : blocks)
      if (const auto* call = block.get_if<protocol::AssistantToolUseBlock>()) calls_.drawn.insert(call->id);
  } else if (!message.get_if<protocol::SystemMessage>() && !message.get_if<protocol::AttachmentRow>()) {
    return;
  }
  const std::string timestamp = row.timestamp.value_or("");
  const std::string uuid = row.uuid.value_or("");
  if (auto* assistant = message.get_if<protocol::AssistantMessage>()) {
    for (auto& part : split_as_live(std::move(*assistant)))
      calls_placed_.push(transcript_, protocol::Message(std::move(part)));
  } else {
    calls_placed_.push(transcript_, std::move(message));
  }
  ++counts_.committed;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    protocol::AttachmentRow a;
    a.uuid = uuid + "-directory-" + std::to_string(i);
    a.timestamp = timestamp;
    a.attachment = json::Value{{"type", "directory"},
                               {"path", listed[i].path},
                               {"content", listed[i].content},
                               {"displayPath", listed[i].display_path}};
    calls_placed_.push(transcript_, protocol::Message(std::move(a)));
  }
}

// Every row, read a batch at a time on other threads, then the calls given their results.
ReplayCounts replay_rows(Replay& replay, std::span<const session::StoredEntry> rows, bool give_back_room) {
  // Two batches: the one replayed and the one read meanwhile (both outlive the reading).
  std::vector<ReadRow> batch;
  std::vector<ReadRow> next;
  BatchRead reading;
  auto batch_at = [&](std::size_t from) { return rows.subspan(from, std::min(kBatchRows, rows.size() - from)); };
  if (!rows.empty()) reading.start(batch_at(0), batch, true);
  for (std::size_t from = 0; from < rows.size(); from += kBatchRows) {
    const bool more = from + kBatchRows < rows.size();
    if (more) reading.start(batch_at(from + kBatchRows), next, false);
    for (ReadRow& row : batch) replay.commit(row);
    if (!more) break;
    reading.finish();
    std::swap(batch, next);
  }
  // What the last rows of a long conversation still hold is freed beside the calls being given
  // their results: a thread's callable is destroyed on that thread. A short one is not worth a
  // thread.
  std::optional<std::jthread> freeing;
  if (rows.size() > kBatchRows) freeing.emplace([left = std::move(batch), before = std::move(next)] {});
  return replay.finish(give_back_room);
}

// A prompt the user typed, as the replay shows it: where a tail may begin. The turn executor
// stores a prompt's text as a plain string, which is rebuilt rather than read.
bool typed_prompt(const ReadRow& row) {
  if (row.entry_type != "user" || row.compaction_copy || row.is_meta || row.message_is_meta || row.compact_summary ||
      row.transcript_only || row.runtime_context || !row.records.empty() || !row.told.empty())
    return false;
  if (!row.message) return row.text && !is_runtime_context_reminder(*row.text);
  const auto* user = row.message->get_if<protocol::UserMessage>();
  if (user == nullptr || user->is_meta.value_or(false) || user->message.content.empty()) return false;
  for (const auto& block : user->message.content)
    if (block.get_if<protocol::UserToolResultBlock>() != nullptr) return false;
  const auto* text = user->message.content.front().get_if<protocol::UserTextBlock>();
  return !(user->message.content.size() == 1 && text && is_runtime_context_reminder(text->text));
}

// The last rows of a conversation, read, from a typed prompt on.
struct Tail {
  std::size_t cut = 0;
  std::vector<ReadRow> rows;
  std::unordered_set<std::string> calls;  // every call they make, the hidden ones too
};

// How far up a tail is looked for, in tails' lengths: a conversation whose last prompts all take
// answers from above them (or whose last turn is that long) is replayed whole.
constexpr std::size_t kTailSearch = 4;

// Read from the end up until, at a prompt at least `tail_rows` rows from the end, every result
// read answers a call read: the rows above it then change nothing of what these show.
std::optional<Tail> find_tail(std::span<const session::StoredEntry> rows, std::size_t tail_rows) {
  Tail tail;
  std::unordered_set<std::string> unanswered;  // results read whose call was not read yet
  const std::size_t most = std::min(rows.size() - 1, std::max<std::size_t>(tail_rows, 1) * kTailSearch);
  for (std::size_t n = 1; n <= most; ++n) {
    ReadRow row = read_row(rows[rows.size() - n]);
    for (const auto& [id, record] : row.records) unanswered.insert(id);
    for (const auto& [id, result] : row.told) unanswered.insert(id);
    if (row.message)
      if (const auto* assistant = row.message->get_if<protocol::AssistantMessage>())
        for (const auto& block : assistant->message.content)
          if (const auto* call = block.get_if<protocol::AssistantToolUseBlock>()) {
            unanswered.erase(call->id);
            tail.calls.insert(call->id);
          }
    const bool starts = n >= tail_rows && unanswered.empty() && typed_prompt(row);
    tail.rows.push_back(std::move(row));
    if (starts) {
      // The skills the prompt's command ran are stored just above it and drawn under it: they
      // go with it into the tail.
      std::vector<ReadRow> above;
      for (std::size_t k = n + 1; k <= rows.size(); ++k) {
        ReadRow up = read_row(rows[rows.size() - k]);
        const bool skills = up.skill_invocation;
        if (!skills && !up.runtime_context && (up.entry_type != "user" || up.told.empty())) break;
        above.push_back(std::move(up));
        if (!skills) continue;
        for (auto& r : above)
          if (r.message)
            if (const auto* assistant = r.message->get_if<protocol::AssistantMessage>())
              for (const auto& block : assistant->message.content)
                if (const auto* call = block.get_if<protocol::AssistantToolUseBlock>()) tail.calls.insert(call->id);
        for (auto& r : above) tail.rows.push_back(std::move(r));
        n = k;
        break;
      }
      tail.cut = rows.size() - n;
      std::reverse(tail.rows.begin(), tail.rows.end());
      return tail;
    }
  }
  return std::nullopt;
}

}  // namespace

ReplayCounts replay_transcript(TranscriptState& transcript, std::vector<session::TranscriptEntry> rows) {
  const std::vector<session::StoredEntry> stored = session::to_stored_entries(std::move(rows));
  return replay_transcript(transcript, std::span<const session::StoredEntry>(stored));
}

namespace {

// Every row into `transcript`, unlogged.
ReplayCounts replay_all(TranscriptState& transcript, std::span<const session::StoredEntry> rows) {
  Replay replay(transcript, rows.size());
  return replay_rows(replay, rows, true);
}

}  // namespace

ReplayCounts replay_transcript(TranscriptState& transcript, std::span<const session::StoredEntry> rows) {
  const ReplayCounts counts = replay_all(transcript, rows);
  log_replayed(counts);
  return counts;
}

std::optional<OlderRows> replay_tail_first(TranscriptState& transcript, StoredRows rows, std::size_t tail_rows,
                                           ReplayCounts* tail_counts) {
  auto whole = [&]() -> std::optional<OlderRows> {
    const ReplayCounts counts = rows ? replay_transcript(transcript, *rows) : ReplayCounts{};
    if (tail_counts) *tail_counts = counts;
    return std::nullopt;
  };
  // Entries already there would stand above the older rows, where their ids and a cleared context
  // among those rows decide what becomes of them: that is left to the whole replay.
  if (!rows || rows->size() <= tail_rows || !transcript.entries.empty() || !transcript.held.empty()) return whole();
  std::optional<Tail> tail = find_tail(*rows, tail_rows);
  if (!tail) return whole();

  OlderRows older;
  older.rows_ = std::move(rows);
  older.cut_ = tail->cut;
  older.tail_calls_ = std::move(tail->calls);
  Replay replay(transcript, tail->rows.size());
  for (ReadRow& row : tail->rows) replay.commit(row);
  older.tail_counts_ = replay.finish(false);
  older.tail_revision_ = transcript.revision;
  older.tail_reset_ = replay.context_reset();
  older.summary_ = std::make_shared<ReplaySummary>();
  older.summary_->rows = older.rows_->size();
  older.summary_->so_far = older.tail_counts_;
  if (tail_counts) *tail_counts = older.tail_counts_;
  return older;
}

namespace {

// `result` takes the transcript's place, its revisions all past those the transcript had: what
// was drawn of the tail alone is not what is drawn now.
void take_place(TranscriptState& transcript, TranscriptState result) {
  for (std::uint64_t& revision : result.entry_revisions) revision = add_saturating(revision, transcript.revision);
  transcript.entries = std::move(result.entries);
  transcript.entry_revisions = std::move(result.entry_revisions);
  transcript.entry_index = std::move(result.entry_index);
  transcript.revision = add_saturating(transcript.revision, result.revision);
}

// A call answered across the cut would have had its result from the other side: the tail's
// entries are not what the whole replay makes of its rows. All the rows are replayed again, and
// what changed since the tail was replayed is done again on top: the entries pushed since, and
// those of the tail replaced since, are those of revisions past `tail_revision` (the
// transcript's once the tail was in), pushed again in their order. Only a rewind cuts into the
// entries made from the rows, and it brings them all in first.
ReplayCounts replay_whole_again(TranscriptState& transcript, std::span<const session::StoredEntry> rows,
                                std::uint64_t tail_revision) {
  std::vector<Message> again;
  for (std::size_t i = 0; i < transcript.entries.size(); ++i)
    if (transcript.entry_revisions[i] > tail_revision) again.push_back(std::move(transcript.entries[i]));
  TranscriptState whole;
  const ReplayCounts counts = replay_all(whole, rows);
  for (Message& entry : again) state::push_entry(whole, std::move(entry));
  take_place(transcript, std::move(whole));
  return counts;
}

// The entries of rows above the transcript's, replayed into `front`, go in front of it. Their
// revisions stay below those of the transcript's entries, which all go past them by the same
// amount (given back): they still rise in the order the entries were made, and past every
// revision the transcript had (what was drawn of the tail alone is not what is drawn now).
// `last`: no rows are left above them.
std::uint64_t put_in_front_of(TranscriptState& transcript, TranscriptState front, bool last) {
  if (front.entries.empty()) return 0;
  const std::uint64_t raise = front.revision;
  const std::size_t offset = front.entries.size();
  // An entry of the tail (or one pushed since) with the id of one above takes that one's place,
  // as it would have had the rows been replayed in one go.
  bool shared_ids = false;
  for (const auto& [id, at] : transcript.entry_index)
    if (front.entry_index.contains(id)) {
      shared_ids = true;
      break;
    }
  if (shared_ids) {
    for (std::size_t i = 0; i < transcript.entries.size(); ++i) {
      const std::uint64_t revision = add_saturating(transcript.entry_revisions[i], raise);
      const std::string* id = entry_id(transcript.entries[i]);
      auto at = id ? front.entry_index.find(*id) : front.entry_index.end();
      if (at != front.entry_index.end()) {
        front.entries[at->second] = std::move(transcript.entries[i]);
        front.entry_revisions[at->second] = revision;
        continue;
      }
      if (id) front.entry_index.insert_or_assign(*id, front.entries.size());
      front.entries.push_back(std::move(transcript.entries[i]));
      front.entry_revisions.push_back(revision);
    }
  } else {
    front.entries.reserve(offset + transcript.entries.size());
    front.entries.insert(front.entries.end(), std::make_move_iterator(transcript.entries.begin()),
                         std::make_move_iterator(transcript.entries.end()));
    front.entry_revisions.reserve(front.entries.size());
    for (std::uint64_t revision : transcript.entry_revisions)
      front.entry_revisions.push_back(add_saturating(revision, raise));
    for (auto& [id, at] : transcript.entry_index) front.entry_index.insert_or_assign(id, at + offset);
  }
  transcript.entries = std::move(front.entries);
  transcript.entry_revisions = std::move(front.entry_revisions);
  transcript.entry_index = std::move(front.entry_index);
  transcript.revision = add_saturating(transcript.revision, raise);
  log::debug(kTarget, "replay: the rows above the tail put in front of it",
             {{"above", std::to_string(offset)}, {"entries", std::to_string(transcript.entries.size())}});
  if (!last) return raise;
  if (auto& entries = transcript.entries; entries.capacity() - entries.size() > entries.size() / 8)
    entries.shrink_to_fit();
#ifdef __GLIBC__
  // The rows above were read on other threads, whose heaps keep what they freed until told to
  // hand it back; that is done beside the interface, which goes on at once.
  std::thread([] { ::malloc_trim(0); }).detach();
#endif
  return raise;
}

}  // namespace

ReplayCounts finish_replay(TranscriptState& transcript, const OlderRows& older) {
  // The rows above, into a transcript of their own: noted as they go, whether they hold one of
  // the tail's calls or a result for one.
  TranscriptState front;
  ReplayCounts counts = older.tail_counts_;
  bool crossed = false;
  {
    Replay above(front, older.cut_);
    above.watch(&older.tail_calls_);
    counts += replay_rows(above, std::span<const session::StoredEntry>(*older.rows_).first(older.cut_), false);
    crossed = above.crossed();
  }
  if (crossed) counts = replay_whole_again(transcript, *older.rows_, older.tail_revision_);
  // The tail cleared the context: nothing above it is shown.
  else if (!older.tail_reset_) put_in_front_of(transcript, std::move(front), true);
  older.summary_->log(counts);
  return counts;
}

std::optional<OlderRows> finish_replay_piece(TranscriptState& transcript, const OlderRows& older,
                                             std::size_t piece_rows, ReplayCounts* counts) {
  const std::span<const session::StoredEntry> above = std::span<const session::StoredEntry>(*older.rows_).first(older.cut_);
  std::optional<Tail> piece;
  if (piece_rows > 0 && !older.tail_reset_ && above.size() > piece_rows) piece = find_tail(above, piece_rows);
  if (!piece) {
    const ReplayCounts all = finish_replay(transcript, older);
    if (counts) *counts = all;
    return std::nullopt;
  }
  TranscriptState front;
  Replay replay(front, piece->rows.size());
  replay.watch(&older.tail_calls_);
  for (ReadRow& row : piece->rows) replay.commit(row);
  ReplayCounts so_far = older.tail_counts_;
  so_far += replay.finish(false);
  if (replay.crossed()) {
    const ReplayCounts all = replay_whole_again(transcript, *older.rows_, older.tail_revision_);
    older.summary_->log(all);
    if (counts) *counts = all;
    return std::nullopt;
  }
  const std::uint64_t raised = put_in_front_of(transcript, std::move(front), false);
  if (counts) *counts = so_far;
  // What is left stands above the piece as the rows above the tail stood above the tail.
  OlderRows rest;
  rest.rows_ = older.rows_;
  rest.cut_ = piece->cut;
  rest.tail_calls_ = older.tail_calls_;
  rest.tail_calls_.insert(piece->calls.begin(), piece->calls.end());
  rest.tail_counts_ = so_far;
  rest.tail_revision_ = add_saturating(older.tail_revision_, raised);
  rest.tail_reset_ = replay.context_reset();
  rest.summary_ = older.summary_;
  if (rest.summary_) rest.summary_->so_far = so_far;
  return rest;
}

std::shared_ptr<const EntriesAbove> OlderRows::put_in_front(TranscriptState& st, std::size_t piece_rows) const {
  std::optional<OlderRows> rest = finish_replay_piece(st, *this, piece_rows);
  if (!rest) return nullptr;
  return std::make_shared<const OlderRows>(std::move(*rest));
}

}  // namespace tavik::tui::runner
