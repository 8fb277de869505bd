#include "engine/executor/conversation_cache.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <future>
#include <iterator>
#include <optional>
#include <span>
#include <thread>

#include "engine-core/context/outbound_compaction.hpp"
#include "engine/executor/entry_shapes.hpp"
#include "engine/executor/transcript_messages.hpp"
#include "engine-core/title/session_title_text.hpp"
#include "platform/json/json.hpp"
#include "platform/json/member_parse.hpp"

namespace tavik::engine::executor {
namespace {

// Below this many entries one thread converts them: a turn's own few entries are converted in
// microseconds, and threads would cost more than they save.
constexpr std::size_t kParallelFrom = 4096;
constexpr std::size_t kMinPerThread = 2048;
constexpr unsigned kMaxThreads = 8;
// Entries converted before the older of their messages are let go (a loaded session's first turn).
constexpr std::size_t kStretch = 16384;
// A session just loaded with at least this many entries has its older ones read for their shape
// only (entry_shapes.hpp); the latest are converted whole, kWholeChunk at a time from the end,
// until they hold everything the replay reads as text.
constexpr std::size_t kShapesFrom = 8192;
constexpr std::size_t kWholeChunk = 1024;

bool replayed_kind(std::string_view type) { return type == "user" || type == "assistant"; }

// An entry converted whole costs several times one read for its shape: where the latest entries
// of a long session just loaded are converted whole before the others are read for their shape,
// everything else waits for them, and a hundred or so of them are worth a thread (what those
// threads free is handed back after, see conversation()).
constexpr std::size_t kWholeCost = 16;

// `cost`: of converting one entry, in reads for its shape.
unsigned threads_for(std::size_t count, std::size_t cost = 1) {
  if (count * cost < kParallelFrom) return 1;
  return std::min({std::max(1u, std::thread::hardware_concurrency()), kMaxThreads,
                   static_cast<unsigned>(count * cost / kMinPerThread)});
}

// While one is held, the allocator merges what is freed at once rather than keeping small blocks
// aside for reuse. The messages converted on other threads, let go of here, then go back to
// those threads' heaps in one piece, and a heap whose free end is large enough shrinks (the
// threshold for that is fixed the first time: left to itself the allocator raises it past
// anything such a heap reaches). Otherwise each thread's heap keeps for good as much as its
// share of a stretch took.
class FreedAtOnce {
 public:
  FreedAtOnce() {
#ifdef __GLIBC__
    static const bool fixed = ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold) != 0;
    (void)fixed;
    ::mallopt(M_MXFAST, 0);
#endif
  }
  ~FreedAtOnce() {
#ifdef __GLIBC__
    ::mallopt(M_MXFAST, kDefaultMaxFast);
#endif
  }
  FreedAtOnce(const FreedAtOnce&) = delete;
  FreedAtOnce& operator=(const FreedAtOnce&) = delete;

 private:
  static constexpr int kTrimThreshold = 128 * 1024;                       // the allocator's first value
  static constexpr int kDefaultMaxFast = 64 * sizeof(std::size_t) / 4;  // the allocator's default
};

// Which entries a conversion reads: all that become messages, or only the user's (`UserText`:
// only the user's, each of which is known to hold text of its own).
enum class Kinds : unsigned char { Replayed, User, UserText };

// Reads, in the one pass that checks the line, the `content` of an entry's `message` when it is a
// string, and whether the message is given at all.
class PromptContentReader final : public json::ValueObserver {
 public:
  bool member(std::string_view key) override {
    if (depth_ == 0) {
      if (key != "message") return false;
      message_seen_ = true;
      content_ = {};
      depth_ = 1;
      return true;
    }
    if (depth_ == 1 && key == "content") {
      depth_ = 2;
      return true;
    }
    return false;
  }
  bool item() override { return false; }
  void value(std::string_view literal, bool escaped) override {
    if (depth_ == 2 && !literal.empty()) {
      content_ = literal.front() == '"' ? json::StringMember{json::StringMember::Kind::String, literal, escaped}
                                        : json::StringMember{json::StringMember::Kind::Other, literal, false};
    }
    --depth_;
  }
  bool message_seen() const { return message_seen_; }
  const json::StringMember& content() const { return content_; }

 private:
  int depth_ = 0;
  bool message_seen_ = false;
  json::StringMember content_;
};

// The message of a user entry whose text is its message's plain text content (a typed prompt, most
// of a long session's user texts), read from the stored line without building it: nothing inside
// when that text is empty. Nothing at all when the entry is of another form (blocks, a queued
// input, a row of its own text, a mark of any kind): the full conversion decides those.
std::optional<std::optional<api::ModelMessage>> plain_prompt(const session::StoredEntry& entry) {
  static constexpr std::string_view kMarks[] = {"queuedCommand", "isVisibleInTranscriptOnly", "text", "modelContent"};
  json::StringMember marks[std::size(kMarks)];
  PromptContentReader reader;
  auto checked = json::read_string_members(entry.json(), kMarks, marks, reader);
  if (!checked || !*checked || !reader.message_seen()) return std::nullopt;
  for (const auto& mark : marks) {
    if (mark.kind != json::StringMember::Kind::Absent) return std::nullopt;
  }
  if (reader.content().kind != json::StringMember::Kind::String) return std::nullopt;
  std::string text = reader.content().escaped ? reader.content().value() : std::string(reader.content().plain());
  if (text.empty()) return std::optional<api::ModelMessage>();
  return std::optional<api::ModelMessage>(api::ModelMessage{api::ModelRole::User, {api::block::Text{std::move(text)}}});
}

// Appends the messages of entries at(k) for k in [begin, end); `entry_of`, when given, gets each
// one's entry.
template <class At>
void convert_range(const std::vector<session::StoredEntry>& entries, std::size_t begin, std::size_t end, const At& at,
                   std::vector<api::ModelMessage>& out, std::vector<std::size_t>* entry_of, Kinds kinds) {
  for (std::size_t k = begin; k < end; ++k) {
    const std::size_t i = at(k);
    const auto& entry = entries[i];
    if (kinds != Kinds::Replayed ? entry.entry_type() != "user" : !replayed_kind(entry.entry_type())) continue;
    if (kinds == Kinds::UserText) {
      if (auto prompt = plain_prompt(entry)) {
        if (*prompt) {
          out.push_back(std::move(**prompt));
          if (entry_of) entry_of->push_back(i);
        }
        continue;
      }
    }
    auto object = json::parse(entry.json());
    if (!object) continue;
    if (auto message = entry_to_message(entry.entry_type(), *object)) {
      out.push_back(std::move(*message));
      if (entry_of) entry_of->push_back(i);
    }
  }
}

// The position after the last compaction boundary in [begin, end), or `begin` when there is
// none. Only system entries that name the marker are parsed.
std::size_t after_last_boundary(const std::vector<session::StoredEntry>& entries, std::size_t begin, std::size_t end) {
  for (std::size_t i = end; i-- > begin;) {
    const auto& entry = entries[i];
    if (entry.entry_type() != "system" || entry.json().find(kCompactBoundarySubtype) == std::string::npos) continue;
    auto object = json::parse(entry.json());
    if (object && is_compact_boundary(entry.entry_type(), *object)) return i + 1;
  }
  return begin;
}

std::size_t last_assistant(const std::vector<api::ModelMessage>& messages) {
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (messages[i].role == api::ModelRole::Assistant) return i;
  }
  return messages.size();
}

template <class It>
void append_moved(std::vector<api::ModelMessage>& to, It first, It last) {
  to.insert(to.end(), std::make_move_iterator(first), std::make_move_iterator(last));
}

}  // namespace

// The shapes' part of a joined repair, handed to the run tallying the stretches repaired ahead, or
// nothing (close()) once the tally must be read or added to first. Given or closed once, by the
// settling thread; the run's threads wait for it.
struct TallyHandoff {
  using Part = std::shared_ptr<const JoinedShapes>;
  std::promise<Part> promise;
  std::shared_future<Part> future = promise.get_future().share();
  bool settled = false;

  bool give(Part part) {
    if (settled) return false;
    settled = true;
    promise.set_value(std::move(part));
    return true;
  }
  void close() {
    if (settled) return;
    settled = true;
    promise.set_value(nullptr);
  }
};

namespace {

// Messages of entries at(k) for k in [0, count), in order; `entry_of`, when given, gets each one's
// entry.
template <class At>
std::vector<api::ModelMessage> convert_each(const std::vector<session::StoredEntry>& entries, std::size_t count,
                                            const At& at, std::vector<std::size_t>* entry_of, std::size_t cost,
                                            Kinds kinds) {
  std::vector<api::ModelMessage> out;
  if (count == 0) return out;
  const unsigned threads = threads_for(count, cost);
  if (threads <= 1) {
    out.reserve(count);
    convert_range(entries, 0, count, at, out, entry_of, kinds);
    return out;
  }
  std::vector<std::vector<api::ModelMessage>> parts(threads);
  std::vector<std::vector<std::size_t>> part_entries(entry_of ? threads : 0);
  {
    std::vector<std::jthread> workers;
    workers.reserve(threads - 1);
    auto run = [&](unsigned k) {
      const std::size_t from = count * k / threads;
      const std::size_t to = count * (k + 1) / threads;
      parts[k].reserve(to - from);
      convert_range(entries, from, to, at, parts[k], entry_of ? &part_entries[k] : nullptr, kinds);
    };
    for (unsigned k = 1; k < threads; ++k) workers.emplace_back(run, k);
    run(0);
  }  // joins
  std::size_t total = 0;
  for (const auto& part : parts) total += part.size();
  out.reserve(total);
  for (auto& part : parts) append_moved(out, part.begin(), part.end());
  for (const auto& part : part_entries) entry_of->insert(entry_of->end(), part.begin(), part.end());
  return out;
}

// Messages of entries [begin, end), in order; `entry_of`, when given, gets each one's entry.
std::vector<api::ModelMessage> convert_entries(const std::vector<session::StoredEntry>& entries, std::size_t begin,
                                               std::size_t end, std::vector<std::size_t>* entry_of = nullptr,
                                               std::size_t cost = 1, Kinds kinds = Kinds::Replayed) {
  end = std::min(end, entries.size());
  if (begin >= end) return {};
  return convert_each(
      entries, end - begin, [begin](std::size_t k) { return begin + k; }, entry_of, cost, kinds);
}

// Of entries [begin, end), the shapes of those that are user messages holding text of their own.
std::vector<const ShapeMessage*> user_messages_with_text(const EntryShapes& shapes, std::size_t begin,
                                                         std::size_t end) {
  std::vector<const ShapeMessage*> out;
  auto it = std::lower_bound(shapes.messages.begin(), shapes.messages.end(), begin,
                             [](const ShapeMessage& message, std::size_t entry) { return message.entry < entry; });
  for (; it != shapes.messages.end() && it->entry < end; ++it) {
    if (it->role == ShapeRole::User && it->texts) out.push_back(&*it);
  }
  return out;
}

// Whether messages [0, end) hold what is kept of the earlier messages as text but the user's
// texts (the last thing the assistant said, the title's stretch of conversation).
bool other_texts_settled_within(const std::vector<api::ModelMessage>& messages, std::size_t end) {
  return context_prune::last_assistant_text(messages, end) != nullptr &&
         session_title::conversation_text_passes_limit(std::span<const api::ModelMessage>(messages.data(), end));
}

// Whether messages [0, end) hold everything that what is kept of the earlier messages reads as
// text (the user's latest texts within their budget too): messages before them then change none
// of it.
bool texts_settled_within(const std::vector<api::ModelMessage>& messages, std::size_t end) {
  context_prune::UserTextWalk walk(context_prune::kUserTextBudget, context_prune::UserTextWalk::Reading::InPlace);
  for (std::size_t i = end; i-- > 0 && !walk.done();) walk.take(messages[i]);
  return walk.done() && other_texts_settled_within(messages, end);
}

// The latest entries, converted whole ahead of the others, and whether those others may be read
// for their shape only.
struct WholeTail {
  std::size_t from = 0;                     // entries [from, end) are in `messages`
  std::vector<api::ModelMessage> messages;
  std::vector<std::size_t> entry_of;        // the entry of each message
  bool shapes_before = false;
  // The user's texts of the entries before `from` within their whole budget, oldest first
  // (context_prune::recent_user_texts of their messages), where `messages` do not use up the
  // budget themselves; the settling starts from them. They are read on threads of their own
  // while the older entries' shapes are settled, which never reads them.
  std::future<std::vector<std::string>> older_user_texts;
  // A reading of the older texts begun before `from` was known, for another `from`: told to stop,
  // and waited for only when the whole conversion is let go of.
  std::shared_ptr<std::atomic<bool>> guess_stopped;
  std::future<std::vector<std::string>> guess_dropped;
};

// The user's texts of entries [from, to) within their budget (what recent_user_texts gives of
// their messages): only the user's entries are converted, a stretch at a time from the end and on
// several threads, until the budget is used up. Given the entries' shapes, only those whose
// message holds text of its own: the user's messages of tool results alone, half of a working
// session's entries and the largest of them, say nothing the walk reads.
// `stop`, when given and set, ends the reading early (its result is then not used).
std::vector<std::string> older_user_texts(const std::vector<session::StoredEntry>& entries, std::size_t from,
                                          std::size_t to, const EntryShapes* shapes,
                                          const std::atomic<bool>* stop = nullptr) {
  context_prune::UserTextWalk walk;
  // Typed prompts whose shapes say where their text lies are read there (the entries outlive the
  // walk); those stored with escapes are decoded into `decoded`, and only the other messages are
  // converted.
  std::deque<std::string> decoded;
  std::size_t size = kWholeChunk;
  while (to > from && !walk.done()) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed)) break;
    const std::size_t begin = to - std::min(to - from, size);
    if (shapes != nullptr) {
      const std::vector<const ShapeMessage*> listed = user_messages_with_text(*shapes, begin, to);
      // The stored string of a typed prompt; empty for the others.
      const auto prompt_of = [&entries](const ShapeMessage& message) {
        const std::string_view text = entries[message.entry].json().view();
        if (message.prompt_size < 2 || message.prompt_at > text.size() ||
            message.prompt_size > text.size() - message.prompt_at) {
          return std::string_view();
        }
        return text.substr(message.prompt_at, message.prompt_size);
      };
      std::vector<std::string_view> prompts(listed.size());
      std::vector<std::size_t> others;
      for (std::size_t i = 0; i < listed.size(); ++i) {
        prompts[i] = prompt_of(*listed[i]);
        if (prompts[i].empty()) others.push_back(listed[i]->entry);
      }
      std::vector<std::size_t> converted_entry;
      const std::vector<api::ModelMessage> converted = convert_each(
          entries, others.size(), [&others](std::size_t k) { return others[k]; }, &converted_entry, kWholeCost,
          Kinds::UserText);
      std::size_t next = converted.size();  // converted messages are taken from the newest back too
      for (std::size_t i = listed.size(); i-- > 0 && !walk.done();) {
        const ShapeMessage& message = *listed[i];
        const std::string_view stored = prompts[i];
        if (stored.empty()) {
          while (next > 0 && converted_entry[next - 1] >= message.entry) {
            --next;
            if (converted_entry[next] == message.entry) walk.take(converted[next]);
          }
          continue;
        }
        const json::StringMember prompt{json::StringMember::Kind::String, stored, message.prompt_escaped};
        walk.take_prompt(prompt.escaped ? std::string_view(decoded.emplace_back(prompt.value())) : prompt.plain());
      }
    } else {
      const std::vector<api::ModelMessage> users = convert_entries(entries, begin, to, nullptr, kWholeCost, Kinds::User);
      for (std::size_t i = users.size(); i-- > 0 && !walk.done();) walk.take(users[i]);
    }
    to = begin;
    size = std::min(size * 2, kStretch);
  }
  return walk.texts();
}

// The fewest latest entries of [from, end) (growing from kWholeChunk, doubling, up to kStretch)
// whose messages settle the texts before the kept stretch, which every message after them stays
// in; of the user's texts, what they do not hold (short prompts do not use up the budget) is read
// from the older entries' user messages alone. Where none settle the other texts, the older
// entries are converted whole as well.
// `shapes`, when given, are those of the entries from `from` on.
WholeTail whole_tail(const std::vector<session::StoredEntry>& entries, std::size_t from, std::size_t kept,
                     const EntryShapes* shapes) {
  WholeTail tail;
  tail.from = entries.size();
  if (entries.size() - from < kShapesFrom) return tail;
  // The older texts are read for the likeliest outcome at once, beside the converting of the
  // latest entries: those usually settle everything but the user's texts in their first chunk,
  // and the rest of the texts are read from the entries before it.
  const std::size_t guess_to = entries.size() - kWholeChunk;
  std::future<std::vector<std::string>> guess;
  if (shapes != nullptr) {
    tail.guess_stopped = std::make_shared<std::atomic<bool>>(false);
    guess = std::async(std::launch::async, [&entries, from, guess_to, shapes, stop = tail.guess_stopped] {
      return older_user_texts(entries, from, guess_to, shapes, stop.get());
    });
  }
  while (tail.from > from && entries.size() - tail.from < kStretch) {
    const std::size_t size = std::max(kWholeChunk, entries.size() - tail.from);
    const std::size_t begin = tail.from - std::min(tail.from - from, size);
    std::vector<std::size_t> chunk_entries;
    std::vector<api::ModelMessage> chunk =
        convert_entries(entries, begin, tail.from, &chunk_entries, kWholeCost);
    append_moved(chunk, tail.messages.begin(), tail.messages.end());
    chunk_entries.insert(chunk_entries.end(), tail.entry_of.begin(), tail.entry_of.end());
    tail.messages = std::move(chunk);
    tail.entry_of = std::move(chunk_entries);
    tail.from = begin;
    // The conversation ends with the kept stretch: `kept` settled messages, then everything from
    // the latest assistant message on. Pairing repair never touches texts and only adds
    // messages, which moves that stretch later, never earlier.
    const std::size_t open_from = last_assistant(tail.messages);
    if (open_from == tail.messages.size() || open_from <= kept) continue;
    if (!other_texts_settled_within(tail.messages, open_from - kept)) continue;
    // The rest of the budget of the user's texts, if any, is read from the older prompts: that
    // costs a fraction of converting the entries around them whole.
    if (!texts_settled_within(tail.messages, open_from - kept) && tail.from > from) {
      if (guess.valid() && tail.from == guess_to) {
        tail.older_user_texts = std::move(guess);
      } else {
        tail.older_user_texts = std::async(std::launch::async, [&entries, from, to = tail.from, shapes] {
          return older_user_texts(entries, from, to, shapes);
        });
      }
    }
    tail.shapes_before = true;
    break;
  }
  if (guess.valid()) {
    tail.guess_stopped->store(true, std::memory_order_relaxed);
    tail.guess_dropped = std::move(guess);
  }
  return tail;
}

// The stretches of shapes that conversation() settles alone (those before the first call among
// the entries converted whole reaches the pending messages), found as settle() finds them, to be
// repaired ahead on several threads (repair_planned): repairing is most of settling them, and each
// stretch is repaired alone.
// `first_whole_call`: the entry of the first call among those converted whole, or any entry
// before it (the stretches found are then the first of those, and the settling repairs the others
// itself).
RepairedAhead plan_ahead(const EntryShapes& shapes, std::size_t first_whole_call, std::size_t from, std::size_t size) {
  RepairedAhead out;
  std::size_t pending_from = 0;
  std::size_t pending_to = 0;
  for (std::size_t at = from; at < size;) {
    const std::size_t to = std::min(size, at + kStretch);
    if (first_whole_call < to) break;
    while (pending_to < shapes.size() && shapes.messages[pending_to].entry < to) ++pending_to;
    for (std::size_t i = pending_to; i-- > pending_from;) {
      if (shapes.messages[i].role != ShapeRole::Assistant) continue;
      if (i != pending_from) {
        auto& stretch = out.stretches.emplace_back();
        stretch.begin = pending_from;
        stretch.end = i;
        pending_from = i;
      }
      break;
    }
    at = to;
  }
  return out;
}

// The stretches plan_ahead() found, repaired on several threads.
void repair_planned(const EntryShapes& shapes, RepairedAhead& out) {
  const std::size_t count = out.stretches.size();
  const unsigned threads = std::min<unsigned>({std::max(1u, std::thread::hardware_concurrency()), kMaxThreads,
                                               static_cast<unsigned>(count)});
  auto run = [&](unsigned k) {
    for (std::size_t i = k; i < count; i += threads) {
      auto& stretch = out.stretches[i];
      stretch = repair_shapes(shapes, stretch.begin, stretch.end);
    }
  };
  if (threads <= 1) {
    if (count > 0) run(0);
    return;
  }
  std::vector<std::jthread> workers;
  workers.reserve(threads - 1);
  for (unsigned k = 1; k < threads; ++k) workers.emplace_back(run, k);
  run(0);
}

std::size_t first_call_entry(const WholeTail& whole, std::size_t size) {
  for (std::size_t i = 0; i < whole.messages.size(); ++i) {
    if (whole.messages[i].role == api::ModelRole::Assistant) return whole.entry_of[i];
  }
  return size;
}

// A value handed once to another thread; its default when the giver ends without giving it.
template <class T>
struct GivenOnce {
  std::promise<T> promise;
  bool given = false;
  void give(T value) {
    if (given) return;
    given = true;
    promise.set_value(std::move(value));
  }
  ~GivenOnce() { give(T{}); }
};

std::vector<std::pair<std::size_t, std::size_t>> bounds_of(const RepairedAhead& planned) {
  std::vector<std::pair<std::size_t, std::size_t>> bounds;
  bounds.reserve(planned.stretches.size());
  for (const auto& stretch : planned.stretches) bounds.emplace_back(stretch.begin, stretch.end);
  return bounds;
}

// What conversion() let go of once its lock is released.
struct Leftovers {
  WholeTail whole;
  EntryShapes shapes;
  RepairedAhead repaired;
  std::shared_ptr<EntryShapes> loaded;
  // A reading of the entries' shapes that was dropped: waited for before the shapes go.
  std::future<std::vector<std::string>> guess;
};

}  // namespace

std::vector<api::ModelMessage> convert_stored_entries(const std::vector<session::StoredEntry>& entries,
                                                      std::size_t begin, std::size_t end) {
  return convert_entries(entries, begin, end);
}

context_prune::ToolCallCounts LoadedConversation::tool_calls_before(std::size_t end) const {
  const std::size_t within = end > earlier.count ? end - earlier.count : 0;
  if (earlier.calls) return earlier.calls->counts_after(recent, 0, within);
  return context_prune::ToolCallTally().counts_after(recent, 0, within);
}

LoadedConversation LoadedConversation::whole(std::vector<api::ModelMessage> messages) {
  LoadedConversation out;
  out.recent = std::move(messages);
  return out;
}

void ConversationCache::start_over() {
  taken_ = 0;
  last_uuid_.reset();
  current_.reset();
  settled_ = 0;
  open_tail_.clear();
  tally_.reset();
}

// Everything before the latest assistant message is settled; from it on stays open. The pending
// messages are shapes [shapes_from, shapes_to) of `shapes` (a session just loaded, its older
// entries), then `pending`.
void ConversationCache::settle(std::vector<api::ModelMessage>& pending, const EntryShapes& shapes,
                               std::size_t& shapes_from, std::size_t shapes_to, RepairedAhead& ahead) {
  auto& messages = current_->recent;
  const std::size_t held = shapes_to - shapes_from;
  const std::size_t open_in_pending = last_assistant(pending);
  if (open_in_pending != pending.size()) {
    if (held + open_in_pending != 0) {
      std::vector<api::ModelMessage> piece(
          std::make_move_iterator(pending.begin()),
          std::make_move_iterator(pending.begin() + static_cast<std::ptrdiff_t>(open_in_pending)));
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(open_in_pending));
      if (held > 0) {
        // The piece that joins the shapes to the messages converted whole is repaired as one;
        // its shapes leave at once (nothing settled is before them), the messages stay.
        const JoinedRepair joined =
            repair_joined(shapes, shapes_from, shapes_to, piece,
                          [this](std::shared_ptr<const JoinedShapes> part) { tally_joined(std::move(part)); });
        current_->earlier.count += joined.shape_count;
        current_->earlier.calls = tally_;
        shapes_from = shapes_to;
        if (const auto& done = joined.repairs; !done.empty()) {
          log_replayed_repair(done.synthesized, done.globally_orphaned, done.locally_orphaned);
        }
      } else {
        repair_replayed_pairing(piece);
      }
      append_moved(messages, piece.begin(), piece.end());
    }
  } else if (held > 0) {
    std::size_t open_from = shapes_to;
    for (std::size_t i = shapes_to; i-- > shapes_from;) {
      if (shapes.messages[i].role == ShapeRole::Assistant) {
        open_from = i;
        break;
      }
    }
    if (open_from != shapes_to && open_from != shapes_from) {
      // Nothing is settled before these shapes but shapes, which leave at once: of them only the
      // count and the tally are kept.
      std::optional<RepairedShapes> here;
      const RepairedShapes* repaired = ahead.take(shapes_from, open_from);
      const bool tallied = repaired != nullptr && ahead.tallied;
      if (repaired == nullptr) repaired = &here.emplace(repair_shapes(shapes, shapes_from, open_from));
      auto& earlier = current_->earlier;
      if (!tallied) tally_shapes(shapes, *repaired, own_tally());
      earlier.count += repaired->count;
      earlier.calls = tally_;
      shapes_from = open_from;
      if (const auto& done = repaired->repairs; !done.empty()) {
        log_replayed_repair(done.synthesized, done.globally_orphaned, done.locally_orphaned);
      }
    }
  }
  settled_ = current_->earlier.count + messages.size();
}

// The tally of the earlier messages, for more to be added: one still shared with a conversation
// handed out is copied.
context_prune::ToolCallTally& ConversationCache::own_tally() {
  if (tallying_ != nullptr && tallying_->joinable()) {
    if (handoff_ != nullptr) handoff_->close();
    tallying_->join();
  }
  if (current_) current_->earlier.calls.reset();
  if (!tally_ || tally_.use_count() != 1) {
    tally_ = tally_ ? std::make_shared<context_prune::ToolCallTally>(*tally_)
                    : std::make_shared<context_prune::ToolCallTally>();
  }
  return *tally_;
}

// The shapes' part of a joined repair is counted by the run tallying the stretches repaired ahead,
// after them, while that run still takes it (nothing else was added to the tally since it
// started); otherwise here.
void ConversationCache::tally_joined(std::shared_ptr<const JoinedShapes> part) {
  if (handoff_ != nullptr && handoff_->give(part)) return;
  tally_shapes(part->shapes, part->part, own_tally());
}

// The settled messages before the latest `kept_` leave the kept stretch: what a condensed
// history reads of them is taken now.
void ConversationCache::let_go_of_older(LoadedConversation& conversation) {
  auto& recent = conversation.recent;
  if (recent.size() <= kept_) return;
  const std::size_t leaving = recent.size() - kept_;
  auto& earlier = conversation.earlier;

  auto& tally = own_tally();
  for (std::size_t i = 0; i < leaving; ++i) tally.add(recent[i]);
  earlier.calls = tally_;

  // The texts leave with their messages only after texts_into() has copied them.
  context_prune::UserTextWalk walk(context_prune::kUserTextBudget, context_prune::UserTextWalk::Reading::InPlace);
  for (std::size_t i = leaving; i-- > 0 && !walk.done();) walk.take(recent[i]);
  walk.take_taken(earlier.user_texts);
  walk.texts_into(earlier.user_texts);

  if (const std::string* said = context_prune::last_assistant_text(recent, leaving)) earlier.assistant_text = *said;
  earlier.title_text = session_title::conversation_text(
      std::span<const api::ModelMessage>(recent.data(), leaving), earlier.title_text);

  earlier.count += leaving;
  recent.erase(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(leaving));
}

ReplayConversation ConversationCache::conversation(const std::vector<session::StoredEntry>& entries,
                                                   std::size_t* read_whole) {
  bool hand_back = false;
  std::shared_ptr<void> leftovers;
  ReplayConversation out = convert(entries, hand_back, read_whole, leftovers);
  // What a session just loaded was read with (the older entries' shapes, their repair) takes a
  // millisecond or so to free: out of the lock, so that a turn waiting for the conversion goes on.
  leftovers.reset();
#ifdef __GLIBC__
  // Converting the next stretch beside the settling of the last leaves the threads' heaps holding
  // more of what was freed than converting them one after the other did. Where the older entries
  // were read for their shape, handing that back takes about a millisecond, and is done here rather
  // than beside the request (turn_executor.cpp trims beside it after a conversion made whole); out
  // of the lock, so that a turn waiting for a conversion made ahead of it goes on meanwhile.
  if (hand_back) ::malloc_trim(0);
#endif
  return out;
}

ReplayConversation ConversationCache::convert(const std::vector<session::StoredEntry>& entries, bool& hand_back,
                                              std::size_t* read_whole, std::shared_ptr<void>& leftovers) {
  std::lock_guard lock(mutex_);
  // A conversion that fails part of the way leaves nothing half counted for the next one: that
  // one starts over (last of all, once the threads reading what this one made are done).
  struct StartOverOnThrow {
    ConversationCache& cache;
    const int uncaught = std::uncaught_exceptions();
    ~StartOverOnThrow() {
      if (std::uncaught_exceptions() > uncaught) cache.start_over();
    }
  } start_over_on_throw{*this};
  if (taken_ > entries.size() || (taken_ > 0 && entries[taken_ - 1].uuid() != last_uuid_)) start_over();

  std::size_t from = taken_;
  if (const std::size_t after = after_last_boundary(entries, from, entries.size()); after != from) {
    start_over();
    from = after;
  }

  // A conversation someone still reads is left to them; the cache goes on with a copy of what is
  // settled (the latest messages and what was kept of the earlier ones).
  if (!current_ || current_.use_count() != 1) {
    auto copy = std::make_shared<LoadedConversation>();
    if (current_) {
      copy->earlier = current_->earlier;
      copy->recent.assign(current_->recent.begin(),
                          current_->recent.begin() + static_cast<std::ptrdiff_t>(settled_ - current_->earlier.count));
    }
    current_ = std::move(copy);
  } else {
    auto& recent = current_->recent;
    recent.erase(recent.begin() + static_cast<std::ptrdiff_t>(settled_ - current_->earlier.count), recent.end());
  }

  // A session just loaded converts whole only the messages whose texts the replay can read; the
  // older ones are read for their shape, the same messages with the same tool calls and results.
  WholeTail whole;
  whole.from = entries.size();
  std::size_t whole_next = 0;  // the first of whole.messages not yet taken
  // The older entries themselves are read for their shape at once, on several threads: shapes
  // are small, and settling them is one thread's work over plain records.
  EntryShapes shapes;
  RepairedAhead repaired;
  // Only the first call may read the shapes the session was loaded with (they may be given for
  // the latest entries; whatever their list, they are let go of here).
  std::shared_ptr<EntryShapes> loaded = std::move(loaded_);
  // The stretches repaired ahead are tallied on a thread of their own, in order, while the
  // settling goes on without them (it waits for that thread before it adds to the tally itself).
  // The shapes the settling repairs joined to the messages converted whole, which come right after
  // them, are handed to the same run when they are ready in time. The thread starts before the
  // stretches are repaired, so that starting it and making room in the tally are done meanwhile.
  TallyHandoff handoff;
  std::jthread tallying;
  // Given once: the stretches to be repaired ahead ([begin, end) of the shapes), before the
  // repair, and then whether any was repaired. Their calls and results are tallied as stored
  // meanwhile, and what the repair changes of them after. Each is empty (false) also when finding
  // or repairing them failed.
  GivenOnce<std::vector<std::pair<std::size_t, std::size_t>>> planned;
  GivenOnce<bool> ready;
  // Read from the entries and their shapes: they are waited for before either is let go of.
  std::future<std::vector<std::string>> older_texts;
  std::future<std::vector<std::string>> dropped_guess;
  auto start_tallying = [&] {
    auto& tally = own_tally();
    // The walk may run on several threads at once (the tally's tables are filled side by side):
    // each takes its own copy of what it waits for.
    tallying = std::jthread([&shapes, &repaired, &tally, bounds_ahead = planned.promise.get_future().share(),
                             repaired_ahead = ready.promise.get_future().share(), joined = handoff.future,
                             about = shapes.blocks.size()] {
      tally.add_all(
          [&](const auto& sink) {
            const auto bounds = std::shared_future(bounds_ahead).get();
            if (bounds.empty()) return;
            for (const auto& [begin, end] : bounds) stored_shape_events(shapes, begin, end, sink);
            // Not given only when the conversion fails, which starts the cache over.
            if (!std::shared_future(repaired_ahead).get()) return;
            for (const auto& stretch : repaired.stretches) repair_events(shapes, stretch, sink);
            if (const TallyHandoff::Part& part = std::shared_future(joined).get()) {
              shape_events(part->shapes, part->part, sink);
            }
          },
          about);
    });
  };
  auto tallying_ahead = [&] {
    if (repaired.stretches.empty()) {
      tallying.join();
    } else {
      repaired.tallied = true;
      tallying_ = &tallying;
      handoff_ = &handoff;
    }
  };
  // The settling reads shapes [0, shapes_end): those of the entries before whole.from.
  std::size_t shapes_end = 0;
  if (taken_ == 0 && entries.size() - from >= kShapesFrom && loaded && loaded.use_count() == 1 &&
      loaded->read_to == entries.size()) {
    // The session was loaded with the shapes of all its entries: its older stretches are repaired
    // and tallied while the latest entries are converted whole, which never reach back further
    // than a stretch, on the likelihood that those settle the texts. When they do not, all of it
    // is converted whole and what was counted is let go of.
    shapes = std::move(*loaded);
    shapes.keep_entries(from, entries.size());
    start_tallying();
    std::jthread converting_tail([&] { whole = whole_tail(entries, from, kept_, &shapes); });
    repaired = plan_ahead(shapes, entries.size() - std::min(entries.size() - from, kStretch), from, entries.size());
    planned.give(bounds_of(repaired));
    repair_planned(shapes, repaired);
    ready.give(!repaired.stretches.empty());
    converting_tail.join();
    older_texts = std::move(whole.older_user_texts);
    dropped_guess = std::move(whole.guess_dropped);
    if (whole.shapes_before) {
      shapes_end = static_cast<std::size_t>(
          std::lower_bound(shapes.messages.begin(), shapes.messages.end(), whole.from,
                           [](const ShapeMessage& message, std::size_t entry) { return message.entry < entry; }) -
          shapes.messages.begin());
      tallying_ahead();
    } else {
      handoff.close();
      tallying.join();
      tally_.reset();
      repaired = RepairedAhead();
      if (dropped_guess.valid()) dropped_guess.wait();
      shapes = EntryShapes();
    }
  } else {
    if (taken_ == 0) whole = whole_tail(entries, from, kept_, nullptr);
    older_texts = std::move(whole.older_user_texts);
    if (whole.shapes_before) {
      if (loaded && loaded.use_count() == 1 && loaded->read_to >= whole.from && loaded->read_to <= entries.size()) {
        shapes = std::move(*loaded);
        shapes.keep_entries(from, whole.from);
      } else {
        shapes = read_entry_shapes(entries, from, whole.from);
      }
      shapes_end = shapes.size();
      start_tallying();
      repaired = plan_ahead(shapes, first_call_entry(whole, entries.size()), from, entries.size());
      planned.give(bounds_of(repaired));
      repair_planned(shapes, repaired);
      ready.give(!repaired.stretches.empty());
      tallying_ahead();
    }
  }
  // What the user said before the entries converted whole, where those do not use up the budget
  // of the user's texts (a cache starting over, so nothing is kept of earlier messages yet): taken
  // once the first settled messages leave the kept stretch, whose texts come after them.
  auto take_older_texts = [&] {
    if (older_texts.valid()) current_->earlier.user_texts = older_texts.get();
  };
  struct Done {
    std::jthread*& tallying;
    TallyHandoff*& handoff;
    ~Done() { finish(); }
    void finish() {
      if (handoff != nullptr) handoff->close();
      if (tallying != nullptr && tallying->joinable()) tallying->join();
      tallying = nullptr;
      handoff = nullptr;
    }
  } done{tallying_, handoff_};
  std::size_t shapes_pending = 0;  // shapes [shapes_pending, shapes_next) come before `pending`
  std::size_t shapes_next = 0;

  // A stretch at a time, so that a session just loaded never holds all of its messages converted.
  // The next stretch is converted while the one before is settled: settling is one thread's work,
  // as long as converting a stretch on all of them.
  std::vector<api::ModelMessage> pending = std::move(open_tail_);
  open_tail_.clear();
  std::size_t at = from;
  const bool many = threads_for(entries.size() - from) > 1;
  auto convert_stretch = [&](std::size_t begin) {
    if (whole.shapes_before) return std::vector<api::ModelMessage>();
    const std::size_t end = std::min({entries.size(), begin + kStretch, whole.from});
    return convert_entries(entries, begin, end);
  };
  std::vector<api::ModelMessage> ahead = convert_stretch(at);
  do {
    const std::size_t to = std::min(entries.size(), at + kStretch);
    auto fresh = std::move(ahead);
    ahead.clear();
    std::jthread converting;
    if (!whole.shapes_before && to < entries.size() && to < whole.from) {
      converting = std::jthread([&, to] { ahead = convert_stretch(to); });
    }
    while (shapes_next < shapes_end && shapes.messages[shapes_next].entry < to) ++shapes_next;
    std::size_t taken = whole_next;
    while (taken < whole.messages.size() && whole.entry_of[taken] < to) ++taken;
    append_moved(fresh, whole.messages.begin() + static_cast<std::ptrdiff_t>(whole_next),
                 whole.messages.begin() + static_cast<std::ptrdiff_t>(taken));
    whole_next = taken;
    if (pending.empty()) {
      pending = std::move(fresh);
    } else {
      append_moved(pending, fresh.begin(), fresh.end());
    }
    {
      // Only for the last two stretches: before those, what is freed is reused by the next
      // stretch's threads (heaps shrunk in between would be faulted in again).
      std::optional<FreedAtOnce> merged;
      if (many && to + 2 * kStretch >= entries.size()) merged.emplace();
      settle(pending, shapes, shapes_pending, shapes_next, repaired);
      if (current_->recent.size() > kept_) take_older_texts();
      let_go_of_older(*current_);
    }
    if (converting.joinable()) converting.join();
    at = to;
  } while (at < entries.size());
  take_older_texts();
  if (shapes_pending < shapes_next) {
    // Shapes left open (a stretch without a later call answered by the latest entries): they
    // stay as the messages they stand for.
    std::vector<api::ModelMessage> open = shapes_as_messages(shapes, shapes_pending, shapes_next);
    append_moved(open, pending.begin(), pending.end());
    pending = std::move(open);
  }
  open_tail_ = std::move(pending);
  hand_back = many && whole.shapes_before;

  std::vector<api::ModelMessage> tail = open_tail_;
  repair_replayed_pairing(tail);
  append_moved(current_->recent, tail.begin(), tail.end());

  read_whole_ = entries.size() - (whole.shapes_before ? whole.from : from);
  if (read_whole) *read_whole = read_whole_;
  taken_ = entries.size();
  last_uuid_ = entries.empty() ? std::nullopt : entries.back().uuid();
  // The run tallying the shapes reads them and their repair: it is over before they leave.
  done.finish();
  leftovers = std::make_shared<Leftovers>(Leftovers{std::move(whole), std::move(shapes), std::move(repaired),
                                                    std::move(loaded), std::move(dropped_guess)});
  return current_;
}

void ConversationCache::give_loaded_shapes(std::shared_ptr<EntryShapes> shapes) {
  std::lock_guard lock(mutex_);
  if (taken_ == 0) loaded_ = std::move(shapes);
}

std::size_t ConversationCache::entries_read() const {
  std::lock_guard lock(mutex_);
  return taken_;
}

std::size_t ConversationCache::entries_read_whole() const {
  std::lock_guard lock(mutex_);
  return read_whole_;
}

std::shared_ptr<ConversationCache> conversation_cache(session::SessionRegistry& registry, std::string_view session_id) {
  if (auto kept = registry.transcript_derived(session_id)) return std::static_pointer_cast<ConversationCache>(kept);
  auto made = std::make_shared<ConversationCache>();
  made->give_loaded_shapes(registry.take_loaded_shapes(session_id));
  if (!registry.set_transcript_derived(session_id, made)) return nullptr;
  return made;
}

}  // namespace tavik::engine::executor
