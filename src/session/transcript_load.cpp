#include "session/transcript_load.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <cstdint>
#include <limits>
#include <iterator>
#include <thread>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "session/entry_shapes.hpp"
#include "session/paths.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/settings_file.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/json/json.hpp"
#include "platform/json/member_parse.hpp"
#include "platform/text/decimal.hpp"
#include "platform/text/text.hpp"

namespace tavik::session {

namespace {

using Clock = std::chrono::system_clock;
constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// A member that may be missing or null (both absent) or a string; anything else fails the line.
bool read_optional_string(const json::Value& object, const char* key, std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Where the lines of one stretch of a compact reading keep what they view: the buffer the stretch
// was read into, and the rare texts made for a line (members that held escapes, decoded; a line
// with bytes that are not UTF-8, repaired). Deques, so that what a line points at stays put.
struct LineStore {
  std::shared_ptr<const void> bytes;
  std::deque<std::string> decoded;
  std::deque<StoredText> repaired;
};

// A line as the compact reading keeps it until the branch is picked: the members branch selection
// reads, as views of the line's own bytes, and the line's text, a view into the buffer the file
// was read into. The entries of the branch then become StoredEntry values. A line holds nothing
// of its own (its stretch's LineStore does), so that a long file's lines go at once with the
// block they were made in (ScratchArena), not one by one.
struct LoadedLine {
  std::string_view entry_type;
  std::optional<std::string_view> uuid;
  std::optional<std::string_view> parent_uuid;
  std::optional<std::string_view> timestamp;
  std::string_view json;
  // What keeps `json`'s bytes alive (in the stretch's LineStore).
  const std::shared_ptr<const void>* owner = nullptr;
  // Hashes of the uuid and the parent, taken on the thread that read the line.
  std::size_t uuid_hash = 0;
  std::size_t parent_hash = 0;
  // The uuid and the parent again, as copies side by side in one small block of the stretch
  // (ParsedStretch::keys): branch selection looks uuids up in random order, and read where the
  // line lies each look-up would wait for memory far apart in a long file.
  std::string_view uuid_key;
  std::string_view parent_key;
  std::uint32_t key_at = 0;
  bool message = false;  // a "user" or "assistant" entry
  // The line's shape (entry_shapes.hpp), read while the line was at hand: message `shape` of
  // its stretch's shapes; null when the line becomes no message.
  EntryShapes* shapes = nullptr;
  std::uint32_t shape = 0;
};

// What a loaded branch keeps of each line: the full entry, or for compact reading the entry as
// the session stores it (the parent and time are in its text).
TranscriptEntry kept(TranscriptEntry&& entry) { return std::move(entry); }
StoredEntry kept(LoadedLine&& line) {
  return StoredEntry(line.entry_type, line.uuid, StoredText(*line.owner, line.json));
}
static_assert(std::is_trivially_destructible_v<LoadedLine>);
template <class Entry>
using KeptAs = decltype(kept(std::declval<Entry>()));

enum class LineOutcome { Entry, Skipped, Unreadable };

// A line whose bookkeeping members are all sound: `type` and `uuid` non-empty strings, `parentUuid`
// and `timestamp` strings, null or missing (an empty parent counts as none).
template <class Text>
LineOutcome bookkeeping_outcome(const std::optional<Text>& type, const std::optional<Text>& uuid,
                                std::optional<Text>& parent) {
  if (!type || type->empty() || !uuid || uuid->empty()) return LineOutcome::Skipped;
  if (parent && parent->empty()) parent.reset();
  return LineOutcome::Entry;
}

// A line read whole, its object kept as a tree.
LineOutcome read_entry(std::string_view line, const std::shared_ptr<const void>&, TranscriptEntry& out) {
  auto parsed = json::parse(line);
  if (!parsed && !text::is_valid_utf8(line)) {
    // Only a line that does not read is checked for bad bytes: a sound line is valid UTF-8
    // already (the parser refuses anything else), and checking every line costs time.
    parsed = json::parse(text::to_valid_utf8(line));
  }
  if (!parsed || !parsed->is_object()) return LineOutcome::Unreadable;
  std::optional<std::string> type;
  const json::Value& object = *parsed;
  if (!read_optional_string(object, "type", type) || !read_optional_string(object, "uuid", out.uuid) ||
      !read_optional_string(object, "parentUuid", out.parent_uuid) ||
      !read_optional_string(object, "timestamp", out.timestamp)) {
    return LineOutcome::Skipped;
  }
  const LineOutcome outcome = bookkeeping_outcome(type, out.uuid, out.parent_uuid);
  if (outcome != LineOutcome::Entry) return outcome;
  out.entry_type = std::move(*type);
  out.value = std::move(parsed).value();
  return LineOutcome::Entry;
}

constexpr std::string_view kBookkeeping[] = {"type", "uuid", "parentUuid", "timestamp"};

// A line kept as text: it is checked whole, but only the bookkeeping members are read, as views.
// `owner` keeps the line's bytes alive.
// The shapes of a stretch's lines, read as each line is checked (entry_shapes.hpp): read when the
// conversation is first rebuilt, every line of a long file would be walked and fetched again.
struct LineShapes {
  EntryShapeReader reader;
  EntryShapes shapes;
};

LineOutcome read_entry(std::string_view line, LineStore& store, LoadedLine& out, LineShapes* line_shapes = nullptr) {
  json::StringMember members[std::size(kBookkeeping)];
  auto check = [&](std::string_view text) {
    if (line_shapes == nullptr) return json::read_string_members(text, kBookkeeping, members);
    line_shapes->reader.start(line_shapes->shapes, text);
    return json::read_string_members(text, kBookkeeping, members, line_shapes->reader);
  };
  auto parsed = check(line);
  if (parsed) {
    out.json = line;
    out.owner = &store.bytes;
  } else if (!text::is_valid_utf8(line)) {
    // Bad bytes are replaced (see read_entry above); the line then has its own repaired text,
    // and the members view that.
    const StoredText& repaired = store.repaired.emplace_back(text::to_valid_utf8(line));
    std::fill(std::begin(members), std::end(members), json::StringMember());
    parsed = check(repaired.view());
    out.json = repaired.view();
    out.owner = &repaired.owner();
  }
  if (!parsed || !*parsed) return LineOutcome::Unreadable;
  std::optional<std::string_view> values[std::size(kBookkeeping)];
  for (std::size_t k = 0; k < std::size(kBookkeeping); ++k) {
    const json::StringMember& member = members[k];
    if (member.kind == json::StringMember::Kind::Other) return LineOutcome::Skipped;
    if (member.kind == json::StringMember::Kind::Absent) continue;
    if (!member.escaped) {
      values[k] = member.plain();
      continue;
    }
    values[k] = store.decoded.emplace_back(member.value());
  }
  const LineOutcome outcome = bookkeeping_outcome(values[0], values[1], values[2]);
  if (outcome != LineOutcome::Entry) return outcome;
  out.entry_type = *values[0];
  out.uuid = values[1];
  out.parent_uuid = values[2];
  out.timestamp = values[3];
  out.uuid_hash = std::hash<std::string_view>{}(*out.uuid);
  if (out.parent_uuid) out.parent_hash = std::hash<std::string_view>{}(*out.parent_uuid);
  if (line_shapes != nullptr) {
    EntryShapes& shapes = line_shapes->shapes;
    const std::size_t before = shapes.size();
    if (line_shapes->reader.finish(out.entry_type, 0, shapes)) {
      out.shapes = &shapes;
      out.shape = static_cast<std::uint32_t>(before);
    }
  }
  return LineOutcome::Entry;
}

// One block of address space that the lines of a long file's stretches (and their uuids) are made
// in, side by side, and that goes back to the system in one piece. Made in blocks of their own,
// the lists of every stretch were unmapped one by one: each unmapping waits for the others and
// for every processor the process runs on to drop its view of the pages, a long session's load
// then had dozens of them to give back, and whatever mapped memory meanwhile (the
// conversion of the session beside its first prompt) waited for them. Only the pages written
// take memory; a list that does not fit in what is left is made by the allocator as before.
class ScratchArena {
 public:
  explicit ScratchArena(std::size_t capacity) {
    void* at = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) return;
    base_ = static_cast<char*>(at);
    capacity_ = capacity;
  }
  ~ScratchArena() {
    if (base_ == nullptr) return;
    give_back_side_by_side();
    ::munmap(base_, capacity_);
  }
  ScratchArena(const ScratchArena&) = delete;
  ScratchArena& operator=(const ScratchArena&) = delete;

  // `bytes` of the block, on a line of the processor's cache of their own; null when it is full.
  void* take(std::size_t bytes) {
    if (base_ == nullptr) return nullptr;
    const std::size_t size = (bytes + kAlign - 1) & ~(kAlign - 1);
    const std::size_t at = next_.fetch_add(size, std::memory_order_relaxed);
    if (at > capacity_ || size > capacity_ - at) return nullptr;
    return base_ + at;
  }
  bool holds(const void* p) const {
    const char* c = static_cast<const char*>(p);
    return base_ != nullptr && c >= base_ && c < base_ + capacity_;
  }

 private:
  // Giving back the pages of a long session's arena took milliseconds on one thread, each page
  // taken off its lists in turn while the load's answer waited. Dropping pages, unlike unmapping,
  // leaves the mapping as it is, so slices of it are dropped on several threads at once; the
  // unmapping that follows finds nothing left to free.
  void give_back_side_by_side() noexcept {
    constexpr std::size_t kPage = 4096;
    constexpr std::size_t kSlice = 4u << 20;
    constexpr unsigned kMaxSlices = 4;
    const std::size_t used = std::min(next_.load(std::memory_order_relaxed), capacity_);
    const unsigned slices = static_cast<unsigned>(
        std::min<std::size_t>({kMaxSlices, used / kSlice, std::max(1u, std::thread::hardware_concurrency())}));
    if (slices < 2) return;
    const auto drop = [this, used, slices](unsigned k) {
      const std::size_t begin = used * k / slices / kPage * kPage;
      const std::size_t end = k + 1 == slices ? used : used * (k + 1) / slices / kPage * kPage;
      ::madvise(base_ + begin, end - begin, MADV_DONTNEED);
    };
    try {
      std::vector<std::jthread> others;
      others.reserve(slices - 1);
      for (unsigned k = 1; k < slices; ++k) others.emplace_back(drop, k);
      drop(0);
    } catch (const std::system_error&) {
      // No thread to spare: the unmapping frees what is left.
    }
  }

  static constexpr std::size_t kAlign = 64;
  char* base_ = nullptr;
  std::size_t capacity_ = 0;
  std::atomic<std::size_t> next_{0};
};

// Makes lists in a ScratchArena (the allocator's when there is none, or it is full). Freeing
// in the arena is nothing: it all goes with the arena.
template <class T>
struct ScratchAllocator {
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  ScratchAllocator() = default;
  explicit ScratchAllocator(ScratchArena* arena) : arena(arena) {}
  template <class U>
  ScratchAllocator(const ScratchAllocator<U>& other) noexcept : arena(other.arena) {}  // NOLINT: as std::allocator converts

  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= 64);
    if (arena != nullptr) {
      if (void* at = arena->take(n * sizeof(T))) return static_cast<T*>(at);
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (arena != nullptr && arena->holds(p)) return;
    std::allocator<T>().deallocate(p, n);
  }
  friend bool operator==(const ScratchAllocator& a, const ScratchAllocator& b) { return a.arena == b.arena; }

  ScratchArena* arena = nullptr;
};

// The readable entries of one stretch, with where damage lay (as BasicParsedTranscript); the
// lines of a compact reading in the load's ScratchArena.
template <class Entry>
struct StretchEntries {
  using Allocator = std::conditional_t<std::is_same_v<Entry, LoadedLine>, ScratchAllocator<Entry>, std::allocator<Entry>>;
  std::vector<Entry, Allocator> entries;
  std::vector<bool> follows_damage;
};

// One stretch of the file parsed on its own. `first_entry_settled`: the first entry had a
// non-blank line before it inside the stretch, so its follows_damage flag is already right
// (otherwise the stretches before decide it). `damaged_at_end`: whether the stretch's last
// non-blank line was unreadable; nothing when the stretch is all blank.
template <class Entry>
struct ParsedStretch {
  // First, so that it goes last: the lists below may lie in it.
  std::shared_ptr<ScratchArena> arena;
  StretchEntries<Entry> parsed;
  bool first_entry_settled = false;
  std::optional<bool> damaged_at_end;
  // The file ended before the stretch did: it was cut while being read (keep_up_to_first_cut).
  bool cut_short = false;
  // The uuids and parents of entries kept as text (LoadedLine::uuid_key), one after another.
  std::vector<char, ScratchAllocator<char>> keys;
  // The shapes of the stretch's entries kept as text (LoadedLine::shapes), where they stay put.
  std::unique_ptr<LineShapes> shapes;
  // What the stretch's entries kept as text view.
  std::unique_ptr<LineStore> store;
};

// Reads the lines of one stretch as they come, in pieces of whole lines. `owner` keeps the bytes
// fed alive, for entries kept as views of them; their lists are made in `arena` when there is one.
template <class Entry>
class StretchParser {
 public:
  explicit StretchParser(std::size_t expected_lines, std::shared_ptr<const void> owner = {},
                         std::shared_ptr<ScratchArena> arena = {}) {
    if constexpr (std::is_same_v<Entry, LoadedLine>) {
      out_.store = std::make_unique<LineStore>();
      out_.store->bytes = std::move(owner);
      if (arena) {
        out_.parsed.entries = std::vector<Entry, ScratchAllocator<Entry>>(ScratchAllocator<Entry>(arena.get()));
        out_.keys = std::vector<char, ScratchAllocator<char>>(ScratchAllocator<char>(arena.get()));
        out_.arena = std::move(arena);
      }
    } else {
      owner_ = std::move(owner);
    }
    out_.parsed.entries.reserve(expected_lines);
    out_.parsed.follows_damage.reserve(expected_lines);
    if constexpr (std::is_same_v<Entry, LoadedLine>) {
      out_.keys.reserve(expected_lines * 64);
      out_.shapes = std::make_unique<LineShapes>();
      out_.shapes->shapes.messages.reserve(expected_lines);
      out_.shapes->shapes.blocks.reserve(expected_lines);  // most entries hold one call or result at most
    }
  }

  // Every line of `bytes`; a last piece without a line feed counts as a line too.
  void feed(std::string_view bytes) {
    json::for_each_line(bytes, [&](std::size_t, std::string_view line) { take(line); });
  }

  ParsedStretch<Entry> finish() && {
    out_.damaged_at_end = damaged_;
    if constexpr (std::is_same_v<Entry, LoadedLine>) {
      // The block no longer grows: the views into it hold from here on (moving it keeps them).
      const char* keys = out_.keys.data();
      for (LoadedLine& line : out_.parsed.entries) {
        line.uuid_key = std::string_view(keys + line.key_at, line.uuid->size());
        if (line.parent_uuid) {
          line.parent_key = std::string_view(keys + line.key_at + line.uuid->size(), line.parent_uuid->size());
        }
      }
    }
    return std::move(out_);
  }

 private:
  void take(std::string_view line) {
    line = text::trim(line);
    if (line.empty()) return;
    // Read in place; taken back when the line is no entry.
    auto& entries = out_.parsed.entries;
    LineOutcome outcome;
    if constexpr (std::is_same_v<Entry, LoadedLine>) {
      outcome = read_entry(line, *out_.store, entries.emplace_back(), out_.shapes.get());
    } else {
      outcome = read_entry(line, owner_, entries.emplace_back());
    }
    if (outcome != LineOutcome::Entry) entries.pop_back();
    switch (outcome) {
      case LineOutcome::Entry:
        if constexpr (std::is_same_v<Entry, LoadedLine>) keep_keys(entries.back());
        if (entries.size() == 1) out_.first_entry_settled = damaged_.has_value();
        out_.parsed.follows_damage.push_back(damaged_.value_or(false));
        damaged_ = false;
        break;
      case LineOutcome::Skipped:
        damaged_ = false;
        break;
      case LineOutcome::Unreadable:
        damaged_ = true;
        break;
    }
  }

  void keep_keys(LoadedLine& line) {
    auto& keys = out_.keys;
    line.key_at = static_cast<std::uint32_t>(keys.size());
    keys.insert(keys.end(), line.uuid->begin(), line.uuid->end());
    if (line.parent_uuid) keys.insert(keys.end(), line.parent_uuid->begin(), line.parent_uuid->end());
    line.message = line.entry_type == "user" || line.entry_type == "assistant";
  }

  std::shared_ptr<const void> owner_;  // of full entries (a compact reading's is in out_.store)
  ParsedStretch<Entry> out_;
  std::optional<bool> damaged_;  // unknown until the stretch's first non-blank line
};

template <class Entry>
ParsedStretch<Entry> parse_stretch(std::string_view bytes, const std::shared_ptr<const void>& owner) {
  StretchParser<Entry> parser(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1, owner);
  parser.feed(bytes);
  return std::move(parser).finish();
}

// Gives the first entry of each stretch its damage flag: whether the last non-blank line of the
// stretches before it was unreadable (unless its own stretch already settled it).
template <class Entry>
void settle_first_flags(std::vector<ParsedStretch<Entry>>& parts) {
  bool damaged = false;  // after the last non-blank line of the stretches so far
  for (auto& part : parts) {
    if (!part.parsed.entries.empty() && !part.first_entry_settled) part.parsed.follows_damage[0] = damaged;
    if (part.damaged_at_end) damaged = *part.damaged_at_end;
  }
}

// The entries of a parse in file order, wherever they lie (one list, or the lists of stretches
// parsed side by side), with each one's damage flag. Branch selection reads them where they are
// and moves out only the branch: a long session's stretches are never copied into one list
// first, which was a second list of every entry in fresh memory and a pass over all of them.
template <class Entry>
struct EntryView {
  std::vector<Entry*> entries;
  std::vector<bool> follows_damage;
};

template <class Entry>
EntryView<Entry> view_of(BasicParsedTranscript<Entry>& parsed) {
  EntryView<Entry> view;
  view.entries.reserve(parsed.entries.size());
  for (Entry& entry : parsed.entries) view.entries.push_back(&entry);
  view.follows_damage = parsed.follows_damage;
  return view;
}

template <class Entry>
EntryView<Entry> view_of(std::vector<ParsedStretch<Entry>>& parts) {
  settle_first_flags(parts);
  EntryView<Entry> view;
  std::size_t total = 0;
  for (const auto& part : parts) total += part.parsed.entries.size();
  view.entries.reserve(total);
  view.follows_damage.reserve(total);
  for (auto& part : parts) {
    for (Entry& entry : part.parsed.entries) view.entries.push_back(&entry);
    view.follows_damage.insert(view.follows_damage.end(), part.parsed.follows_damage.begin(),
                               part.parsed.follows_damage.end());
  }
  return view;
}

// The stretches in file order, joined into one list.
template <class Entry>
BasicParsedTranscript<Entry> join_stretches(std::vector<ParsedStretch<Entry>>& parts) {
  EntryView<Entry> view = view_of(parts);
  BasicParsedTranscript<Entry> out;
  out.entries.reserve(view.entries.size());
  for (Entry* entry : view.entries) out.entries.push_back(std::move(*entry));
  out.follows_damage = std::move(view.follows_damage);
  return out;
}

// Runs `parse(k)` for every stretch k on `threads` threads (the calling one among them), each
// taking the next stretch not yet taken, and waits for all. With more stretches than threads, a
// thread that the machine slows (or whose stretch holds denser text) takes fewer of them, instead
// of the whole load waiting for the last of equal shares.
template <class Entry, class Fn>
std::vector<ParsedStretch<Entry>> parse_side_by_side(std::size_t count, std::size_t threads, Fn&& parse) {
  std::vector<ParsedStretch<Entry>> parts(count);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t k = next.fetch_add(1); k < count; k = next.fetch_add(1)) parts[k] = parse(k);
  };
  {
    std::vector<std::jthread> workers;
    threads = std::min(threads, count);
    workers.reserve(threads > 0 ? threads - 1 : 0);
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
  }  // joins
  return parts;
}

// Below this size one thread parses the whole file; above it the file is cut at line feeds into
// stretches parsed side by side (building the JSON trees is what a load spends its time on, and
// lines do not depend on each other).
constexpr std::size_t kParallelThreshold = 2u << 20;
constexpr std::size_t kMinStretch = 1u << 20;
// On a machine with processors to spare, a long session's load still gains from threads past
// eight: checking its lines is most of the wait, and each thread takes its share of the pages
// the file is read into (first touches that wait for the kernel).
constexpr unsigned kMaxThreads = 12;
// A file read in stretches is cut into this many for each thread (each at least kMinStretch).
constexpr unsigned kStretchesPerThread = 4;

// Below this many entries one thread walks them; above it they are cut into stretches walked
// side by side (what branch selection does to every entry waits for memory more than it
// computes).
constexpr std::size_t kEntriesPerThread = 8192;

// How many threads walk `count` entries.
unsigned walk_threads(std::size_t count) {
  return std::max(1u, std::min({std::max(1u, std::thread::hardware_concurrency()), kMaxThreads,
                                static_cast<unsigned>(count / kEntriesPerThread)}));
}

// Runs `work(t)` for each t below `threads`, the first on the calling thread and the others on
// threads of their own, and waits for all.
template <class Work>
void on_threads(unsigned threads, Work&& work) {
  std::vector<std::jthread> workers;
  workers.reserve(threads > 0 ? threads - 1 : 0);
  for (unsigned t = 1; t < threads; ++t) workers.emplace_back([&work, t] { work(t); });
  work(0u);
}

// Runs `walk(begin, end)` over [0, count) cut into stretches, one a thread, and waits for all.
template <class Walk>
void walk_side_by_side(std::size_t count, Walk&& walk) {
  const unsigned threads = walk_threads(count);
  on_threads(threads, [&](unsigned t) { walk(count * t / threads, count * (t + 1) / threads); });
}

// What `owned` holds, freed on a thread of its own that nothing waits for: the scratch memory
// of a long session's load takes milliseconds to give back to the system (every large block
// unmapped in turn, each unmapping waiting for the others), and the loaded session needs none
// of it. Without a thread it is freed here.
template <class... Owned>
void free_in_background(Owned&&... owned) {
  try {
    std::thread([... held = std::move(owned)]() mutable {}).detach();
  } catch (const std::system_error&) {
    // The thread's function, and with it what it held, was dropped: freed already.
  }
}

// `owned`, kept until the last holder of the handle lets go and then freed on a thread of its own,
// which then has the allocator hand back what the freeing left in the threads' heaps (the smaller
// blocks go back there, not to the system, and stay until told).
template <class Owned>
std::shared_ptr<const void> freed_in_background_when_dropped(Owned&& owned) {
  using Held = std::decay_t<Owned>;
  auto* held = new Held(std::forward<Owned>(owned));
  return std::shared_ptr<const void>(held, [](const void* p) {
    std::unique_ptr<Held> freed(static_cast<Held*>(const_cast<void*>(p)));
    try {
      std::thread([freed = std::move(freed)]() mutable {
        freed.reset();
#ifdef __GLIBC__
        ::malloc_trim(0);
#endif
      }).detach();
    } catch (const std::system_error&) {
      // The thread's function, and with it what it held, was dropped: freed already.
    }
  });
}

std::int64_t to_number(std::string_view s) {
  std::int64_t n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar (day may exceed the
// month's length and then runs into the next month).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string preview_text(const json::Value& object) {
  auto message = object.find("message");
  if (message == object.end() || !message->is_object()) return {};
  auto content = message->find("content");
  if (content == message->end()) return {};
  if (content->is_string()) return content->get<std::string>();
  std::string out;
  if (!content->is_array()) return out;
  bool any = false;
  for (const auto& block : *content) {
    if (!block.is_object()) continue;
    auto type = block.find("type");
    auto text = block.find("text");
    if (type == block.end() || !type->is_string() || type->get_ref<const std::string&>() != "text") continue;
    if (text == block.end() || !text->is_string()) continue;
    if (any) out.push_back('\n');
    out += text->get_ref<const std::string&>();
    any = true;
  }
  return out;
}

// A large file is read in pieces of this size by each stretch's thread, so its bytes are never
// all in memory at once (fresh memory costs a page fault per page on first touch).
constexpr std::size_t kReadPiece = 1u << 20;
// Entries kept as text are read into their stretch's buffer in pieces of this size, each parsed
// before the next is read (parse_file_range).
constexpr std::size_t kCachedPiece = 256u << 10;
// A stretch buffer at least this large is mapped on its own (stretch_buffer).
constexpr std::size_t kMappedFrom = 1u << 20;
// The address space a compact reading of a file of `size` bytes reserves for its lines
// (ScratchArena): each stretch makes room for a line every 256 bytes, a LoadedLine and 64 bytes of
// uuids each, and doubles that when its lines are shorter. Only what is written takes memory.
std::size_t scratch_room(std::uint64_t size) {
  return static_cast<std::size_t>(size) / 256 * (sizeof(LoadedLine) + 64) * 4 + (16u << 20);
}
// A preview reads the head of a transcript in pieces of this size.
constexpr std::size_t kPreviewPiece = 4u << 10;

// The offset just past the first line feed at or after `from`, or nothing before `end`.
Result<std::optional<std::uint64_t>> next_line_end(int fd, const std::filesystem::path& path, std::uint64_t from,
                                                   std::uint64_t end) {
  // Lines are short next to a stretch: a small window mostly finds the line feed at once.
  char window[4 * 1024];
  while (from < end) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof window, end - from));
    const ssize_t n = ::pread(fd, window, want, static_cast<off_t>(from));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fs::io_error("read", path, errno);
    }
    if (n == 0) break;
    const void* nl = std::memchr(window, '\n', static_cast<std::size_t>(n));
    if (nl != nullptr)
      return std::optional<std::uint64_t>(from + static_cast<std::uint64_t>(static_cast<const char*>(nl) - window) + 1);
    from += static_cast<std::uint64_t>(n);
  }
  return std::optional<std::uint64_t>();
}

// A buffer of `size` bytes. A large one is mapped on its own, so that it goes back to the system
// whole when the session that views it closes instead of staying in the allocator's free lists.
// It is left in small pages: asking for huge pages made each fault on a loaded machine wait for
// the kernel to compact memory and drain every processor's page lists, which cost a long
// session's load more than reading and parsing its file (a fault per small page costs less).
std::shared_ptr<char[]> stretch_buffer(std::size_t size) {
  if (size >= kMappedFrom) {
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at != MAP_FAILED) {
      return std::shared_ptr<char[]>(static_cast<char*>(at), [size](char* p) { ::munmap(p, size); });
    }
  }
  return std::shared_ptr<char[]>(new char[std::max<std::size_t>(size, 1)]);
}

// The lines of [begin, end) of the file. Entries kept as text are views of one buffer holding
// the stretch, read into it a piece at a time and each piece's whole lines parsed while they are
// still in the processor's cache; full entries are read piece by piece into one small buffer (a
// line cut by a piece's end waits for the rest), so the file's bytes are never all in memory
// beside their trees. Gives the errno of a failed read through `error`.
template <class Entry>
ParsedStretch<Entry> parse_file_range(int fd, std::uint64_t begin, std::uint64_t end, int& error,
                                      const std::shared_ptr<ScratchArena>& arena) {
  const std::size_t expected_lines = static_cast<std::size_t>((end - begin) / 256) + 1;
  if constexpr (std::is_same_v<Entry, LoadedLine>) {
    const std::size_t size = static_cast<std::size_t>(end - begin);
    std::shared_ptr<char[]> buffer = stretch_buffer(size);
    char* const bytes = buffer.get();
    StretchParser<Entry> parser(expected_lines, std::move(buffer), arena);
    std::size_t used = 0;
    std::size_t fed = 0;  // bytes [0, fed) are parsed
    while (used < size) {
      const std::size_t want = std::min(kCachedPiece, size - used);
      const ssize_t n = ::pread(fd, bytes + used, want, static_cast<off_t>(begin + used));
      if (n < 0) {
        if (errno == EINTR) continue;
        error = errno;
        return {};
      }
      if (n == 0) break;  // the file shrank meanwhile
      // Only the bytes just read are searched: a line longer than a piece is not walked again.
      const void* feed = ::memrchr(bytes + used, '\n', static_cast<std::size_t>(n));
      used += static_cast<std::size_t>(n);
      if (feed == nullptr) continue;
      const std::size_t whole = static_cast<std::size_t>(static_cast<const char*>(feed) - bytes) + 1;
      parser.feed(std::string_view(bytes + fed, whole - fed));
      fed = whole;
    }
    if (fed < used) parser.feed(std::string_view(bytes + fed, used - fed));
    auto out = std::move(parser).finish();
    out.cut_short = used < size;
    return out;
  }
  StretchParser<Entry> parser(expected_lines);
  std::unique_ptr<char[]> piece(new char[kReadPiece]);
  std::string carry;
  std::uint64_t at = begin;
  while (at < end) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadPiece, end - at));
    const ssize_t n = ::pread(fd, piece.get(), want, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return {};
    }
    if (n == 0) break;  // the file shrank meanwhile
    at += static_cast<std::uint64_t>(n);
    const std::string_view chunk(piece.get(), static_cast<std::size_t>(n));
    const std::size_t last = chunk.rfind('\n');
    if (last == std::string_view::npos) {
      carry.append(chunk);
      continue;
    }
    if (carry.empty()) {
      parser.feed(chunk.substr(0, last + 1));
    } else {
      carry.append(chunk.substr(0, last + 1));
      parser.feed(carry);
      carry.clear();
    }
    carry.append(chunk.substr(last + 1));
  }
  if (!carry.empty()) parser.feed(carry);
  auto out = std::move(parser).finish();
  out.cut_short = at < end;
  return out;
}

// A file cut while its stretches were read (truncated, perhaps written again) gave short reads
// to some of them, and the later ones may have read bytes that came back after the cut: joined,
// their entries would chain onto a gap, and the branch would begin after it, losing the entries
// before. Only the stretches up to the first one cut short are kept, so the entries loaded are
// always the file's first ones, as it held them.
template <class Entry>
void keep_up_to_first_cut(std::vector<ParsedStretch<Entry>>& parts) {
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (parts[k].cut_short) {
      parts.resize(k + 1);
      return;
    }
  }
}

}  // namespace

namespace {

// The stretches of `bytes` parsed side by side (one when it is small), in file order. `owner`
// keeps `bytes` alive, for entries kept as views of them.
template <class Entry>
std::vector<ParsedStretch<Entry>> parse_stretches_as(std::string_view bytes, unsigned stretch_count,
                                                     const std::shared_ptr<const void>& owner = {}) {
  unsigned threads = stretch_count;
  if (threads == 0) {
    threads = 1;
    if (bytes.size() >= kParallelThreshold) {
      threads = std::min({std::max(1u, std::thread::hardware_concurrency()), kMaxThreads,
                          static_cast<unsigned>(bytes.size() / kMinStretch)});
    }
  }
  std::vector<std::string_view> stretches;
  std::size_t begin = 0;
  for (unsigned k = 1; k < threads && begin < bytes.size(); ++k) {
    std::size_t cut = std::max(begin, bytes.size() * k / threads);
    cut = bytes.find('\n', cut);
    if (cut == std::string_view::npos) break;
    stretches.push_back(bytes.substr(begin, cut + 1 - begin));
    begin = cut + 1;
  }
  stretches.push_back(bytes.substr(begin));
  return parse_side_by_side<Entry>(stretches.size(), stretches.size(),
                                   [&](std::size_t k) { return parse_stretch<Entry>(stretches[k], owner); });
}

template <class Entry>
BasicParsedTranscript<Entry> parse_lines_as(std::string_view bytes, unsigned stretch_count) {
  auto parts = parse_stretches_as<Entry>(bytes, stretch_count);
  if (parts.size() == 1) {
    StretchEntries<Entry>& one = parts.front().parsed;
    return BasicParsedTranscript<Entry>{std::move(one.entries), std::move(one.follows_damage)};
  }
  return join_stretches(parts);
}

}  // namespace

ParsedTranscript parse_transcript_lines(std::string_view bytes, unsigned stretch_count) {
  return parse_lines_as<TranscriptEntry>(bytes, stretch_count);
}

std::optional<Clock::time_point> parse_timestamp(std::string_view s, bool* before_epoch) {
  if (before_epoch) *before_epoch = false;
  const std::size_t n = s.size();
  if (n < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
  const std::string_view parts[] = {s.substr(0, 4),  s.substr(5, 2),  s.substr(8, 2),
                                    s.substr(11, 2), s.substr(14, 2), s.substr(17, 2)};
  for (auto p : parts) {
    if (!text::is_ascii_digits(p)) return std::nullopt;
  }
  const std::int64_t year = to_number(parts[0]), month = to_number(parts[1]), day = to_number(parts[2]);
  const std::int64_t hour = to_number(parts[3]), minute = to_number(parts[4]), second = to_number(parts[5]);

  std::int64_t nanos = 0;
  std::size_t at = 19;
  if (s[19] == '.') {
    at = 20;
    std::size_t digits = 0;
    while (at < n && s[at] >= '0' && s[at] <= '9') {
      if (digits < 9) {
        nanos = nanos * 10 + (s[at] - '0');
        ++digits;
      }
      ++at;
    }
    for (; digits < 9; ++digits) nanos *= 10;
    if (at == n) return std::nullopt;
  }
  std::int64_t offset = 0;
  const char sign = s[at];
  if (sign == '+' || sign == '-') {
    std::string_view rest = s.substr(at + 1);
    if (rest.size() < 2 || !text::is_ascii_digits(rest.substr(0, 2))) return std::nullopt;
    const std::int64_t oh = to_number(rest.substr(0, 2));
    rest.remove_prefix(2);
    if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
    if (rest.size() < 2 || !text::is_ascii_digits(rest.substr(0, 2))) return std::nullopt;
    const std::int64_t om = to_number(rest.substr(0, 2));
    offset = (oh * 60 + om) * 60 * (sign == '-' ? -1 : 1);
  } else if (sign != 'Z' && sign != 'z') {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;

  const std::int64_t days = days_from_civil(year, month, day);
  if (days < 0) {
    if (before_epoch) *before_epoch = true;
    return std::nullopt;
  }
  std::int64_t seconds = 0;
  if (__builtin_mul_overflow(days, std::int64_t{86400}, &seconds) ||
      __builtin_add_overflow(seconds, hour * 3600 + minute * 60 + second, &seconds) ||
      __builtin_sub_overflow(seconds, offset, &seconds)) {
    return std::nullopt;
  }
  if (seconds < 0) {
    if (before_epoch) *before_epoch = true;
    return std::nullopt;
  }
  return Clock::time_point{} +
         std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos));
}

namespace {

// Where each uuid last occurs, in one flat table (open addressing, linear probing): a long
// session has a hundred thousand entries, and a standard map costs an allocation for each. A
// slot is eight bytes, a position and 32 bits of the uuid's hash, so most slots that hold another
// uuid are passed over without reading it; `uuid_at(position)` reads the uuids themselves.
template <class UuidAt>
class UuidPositions {
 public:
  UuidPositions(std::size_t count, UuidAt uuid_at) : uuid_at_(std::move(uuid_at)) {
    std::size_t size = 16;
    while (size < count * 2) size *= 2;
    slots_.resize(size);
    mask_ = size - 1;
  }

  void set(std::string_view uuid, std::size_t hash, std::uint32_t at) {
    for (std::size_t k = hash & mask_;; k = (k + 1) & mask_) {
      Slot& slot = slots_[k];
      if (slot.at == kEmpty || (slot.tag == tag_of(hash) && uuid_at_(slot.at) == uuid)) {
        slot = {at, tag_of(hash)};
        return;
      }
    }
  }

  std::size_t find(std::string_view uuid, std::size_t hash) const {
    for (std::size_t k = hash & mask_;; k = (k + 1) & mask_) {
      const Slot& slot = slots_[k];
      if (slot.at == kEmpty) return kNone;
      if (slot.tag == tag_of(hash) && uuid_at_(slot.at) == uuid) return slot.at;
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = std::numeric_limits<std::uint32_t>::max();
  static std::uint32_t tag_of(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
  struct Slot {
    std::uint32_t at = kEmpty;
    std::uint32_t tag = 0;
  };
  UuidAt uuid_at_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

// What branch selection reads of an entry but its time, gathered in one list before the walks:
// they visit entries in the order of their links, which in a long file lie far apart. Plain
// fields, so that the list is filled on several threads without being cleared first.
struct BranchKey {
  const char* uuid;
  const char* parent;  // null: none
  std::size_t uuid_hash;
  std::size_t parent_hash;
  std::uint32_t uuid_size;
  std::uint32_t parent_size;
  bool message;

  std::string_view uuid_view() const { return {uuid, uuid_size}; }
  std::string_view parent_view() const { return {parent, parent_size}; }
};

// Read entries kept as text hashed their uuids and copied them side by side on their threads;
// the others are hashed here.
void fill_branch_key(const TranscriptEntry& entry, BranchKey& key) {
  key.uuid = entry.uuid->data();
  key.uuid_size = static_cast<std::uint32_t>(entry.uuid->size());
  key.uuid_hash = std::hash<std::string_view>{}(*entry.uuid);
  key.parent = entry.parent_uuid ? entry.parent_uuid->data() : nullptr;
  key.parent_size = entry.parent_uuid ? static_cast<std::uint32_t>(entry.parent_uuid->size()) : 0;
  key.parent_hash = entry.parent_uuid ? std::hash<std::string_view>{}(*entry.parent_uuid) : 0;
  key.message = entry.entry_type == "user" || entry.entry_type == "assistant";
}
void fill_branch_key(const LoadedLine& line, BranchKey& key) {
  key.uuid = line.uuid_key.data();
  key.uuid_size = static_cast<std::uint32_t>(line.uuid_key.size());
  key.uuid_hash = line.uuid_hash;
  key.parent = line.parent_uuid ? line.parent_key.data() : nullptr;
  key.parent_size = static_cast<std::uint32_t>(line.parent_key.size());
  key.parent_hash = line.parent_hash;
  key.message = line.message;
}

// The shapes of the branch's lines, in its order, each given its place on the branch as its entry.
// They keep what the stretches copied their ids and names into. A long branch is gathered in
// shares side by side: each share's messages and blocks are counted first, so that every share
// knows where its own go in the lists, sized once.
std::shared_ptr<EntryShapes> branch_shapes(const std::vector<LoadedLine*>& lines, const std::vector<std::size_t>& chain) {
  auto out = std::make_shared<EntryShapes>();
  const std::size_t count = chain.size();
  const unsigned threads = walk_threads(count);
  const auto share = [&](unsigned t) { return std::pair(count * t / threads, count * (t + 1) / threads); };
  struct Share {
    std::size_t messages = 0;
    std::size_t blocks = 0;
    std::vector<EntryShapes*> held;  // the stretches' shapes its lines keep views of
  };
  std::vector<Share> shares(threads);
  on_threads(threads, [&](unsigned t) {
    Share& mine = shares[t];
    const auto [begin, end] = share(t);
    for (std::size_t k = begin; k < end; ++k) {
      const LoadedLine& line = *lines[chain[k]];
      if (line.shapes == nullptr) continue;
      ++mine.messages;
      mine.blocks += line.shapes->messages[line.shape].count;
      if (mine.held.empty() || mine.held.back() != line.shapes) {
        if (std::find(mine.held.begin(), mine.held.end(), line.shapes) == mine.held.end()) {
          mine.held.push_back(line.shapes);
        }
      }
    }
  });
  std::size_t messages = 0;
  std::size_t blocks = 0;
  for (Share& one : shares) {
    const std::size_t share_messages = one.messages;
    const std::size_t share_blocks = one.blocks;
    one.messages = messages;  // from here on: where the share's own start
    one.blocks = blocks;
    messages += share_messages;
    blocks += share_blocks;
  }
  out->messages.resize(messages);
  out->blocks.resize(blocks);
  on_threads(threads, [&](unsigned t) {
    std::size_t message_at = shares[t].messages;
    std::size_t block_at = shares[t].blocks;
    const auto [begin, end] = share(t);
    for (std::size_t k = begin; k < end; ++k) {
      const LoadedLine& line = *lines[chain[k]];
      if (line.shapes == nullptr) continue;
      ShapeMessage message = line.shapes->messages[line.shape];
      const auto from = line.shapes->blocks_of(message);
      message.first = static_cast<std::uint32_t>(block_at);
      message.entry = k;
      std::copy(from.begin(), from.end(), out->blocks.begin() + static_cast<std::ptrdiff_t>(block_at));
      block_at += from.size();
      out->messages[message_at++] = message;
    }
  });
  std::vector<EntryShapes*> held;
  for (const Share& one : shares) {
    for (EntryShapes* shapes : one.held) {
      if (std::find(held.begin(), held.end(), shapes) == held.end()) held.push_back(shapes);
    }
  }
  for (EntryShapes* shapes : held) out->take_storage(*shapes);
  out->read_to = count;
  return out;
}

template <class Entry>
std::optional<BasicStoredTranscript<KeptAs<Entry>>> index_entries(const EntryView<Entry>& parsed) {
  const std::vector<Entry*>& e = parsed.entries;
  const std::size_t count = e.size();
  if (count == 0) return std::nullopt;

  // Positions are kept in 32 bits: a file of four billion entries would be hundreds of gigabytes.
  if (count >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;

  // The list of entries kept as text that the branch is moved into is made on a thread of its
  // own while the branch is picked: its pages are fresh memory, touched for the first time as it
  // is filled, which costs a long session's load milliseconds. It is made for every entry and cut
  // to the branch's length after. Full entries are not: made on another thread, the list of their
  // trees cost the reading that followed far more in the allocator than it saved.
  BasicStoredTranscript<KeptAs<Entry>> out;
  std::jthread making_room;
  if constexpr (std::is_same_v<Entry, LoadedLine>) {
    if (walk_threads(count) > 1) making_room = std::jthread([&out, count] { out.entries.resize(count); });
  }

  auto keys = std::make_unique_for_overwrite<BranchKey[]>(count);
  walk_side_by_side(count, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) fill_branch_key(*e[i], keys[i]);
  });

  // uuid -> position of its last occurrence, in one table a thread: every thread reads all the
  // keys in file order but records only the uuids whose hash falls to its own table, so the
  // tables fill side by side and all occurrences of a uuid meet in one of them, the last one
  // winning. The uuids are views of the entries, which stay put until the branch is moved out at
  // the very end.
  const unsigned shards = walk_threads(count);
  const auto uuid_at = [&keys](std::uint32_t at) { return keys[at].uuid_view(); };
  // Bits of the hash that neither a table's slot (its low bits) nor its tag (the high half) uses.
  const auto shard_of = [shards](std::size_t hash) { return static_cast<unsigned>((hash >> 24) % shards); };
  std::vector<std::optional<UuidPositions<decltype(uuid_at)>>> tables(shards);
  on_threads(shards, [&](unsigned t) {
    std::size_t mine = 0;
    for (std::size_t i = 0; i < count; ++i) mine += shard_of(keys[i].uuid_hash) == t;
    auto& table = tables[t].emplace(mine, uuid_at);
    for (std::size_t i = 0; i < count; ++i) {
      if (shard_of(keys[i].uuid_hash) == t)
        table.set(keys[i].uuid_view(), keys[i].uuid_hash, static_cast<std::uint32_t>(i));
    }
  });
  const auto position_of = [&](std::string_view uuid, std::size_t hash) {
    return tables[shard_of(hash)]->find(uuid, hash);
  };

  // For each entry, the position of its uuid's last occurrence (itself unless repeated later),
  // and its parent as a position: its parentUuid's entry; or, when that uuid is lost and the line
  // right before this entry was unreadable, the readable entry before the damage (the last
  // occurrence of that entry's uuid).
  // Left unset here and first written by the threads (zeroed first, their fresh pages would be
  // touched by this thread alone).
  auto last = std::make_unique_for_overwrite<std::size_t[]>(count);
  auto parent = std::make_unique_for_overwrite<std::size_t[]>(count);
  walk_side_by_side(count, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      last[i] = position_of(keys[i].uuid_view(), keys[i].uuid_hash);
      parent[i] = kNone;
      if (keys[i].parent == nullptr) continue;
      parent[i] = position_of(keys[i].parent_view(), keys[i].parent_hash);
      if (parent[i] == kNone && i > 0 && i < parsed.follows_damage.size() && parsed.follows_damage[i]) {
        parent[i] = position_of(keys[i - 1].uuid_view(), keys[i - 1].uuid_hash);
      }
    }
  });

  std::vector<bool> is_parent(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    if (last[i] == i && parent[i] != kNone) is_parent[parent[i]] = true;
  }

  // Each walk marks what it met with its own number, so cycles end it without per-walk sets.
  std::vector<std::uint32_t> seen(count, 0);
  std::uint32_t walk = 0;
  auto is_message = [&](std::size_t i) { return keys[i].message; };

  std::vector<bool> first_taken(count, false);
  std::vector<bool> message_leaf(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t leaf = last[i];
    if (first_taken[leaf]) continue;
    first_taken[leaf] = true;
    if (is_parent[leaf]) continue;
    ++walk;
    for (std::size_t at = leaf; at != kNone; at = parent[at]) {
      if (seen[at] == walk) break;
      seen[at] = walk;
      if (is_message(at)) {
        message_leaf[at] = true;
        break;
      }
    }
  }

  // The latest leaf is the branch. Stamps are compared as the moments they name, so an offset
  // ("+02:00") or a fraction of another length orders rightly; one that does not parse ranks
  // below every one that does, and two such compare as text. On a tie the leaf first in the file
  // stays.
  struct Stamp {
    std::string_view text;
    std::optional<Clock::time_point> time;
  };
  auto stamp_of = [&](std::size_t at) {
    Stamp stamp;
    if (e[at]->timestamp) stamp.text = *e[at]->timestamp;
    stamp.time = parse_timestamp(stamp.text);
    return stamp;
  };
  auto later = [](const Stamp& a, const Stamp& b) {
    if (a.time && b.time) return *a.time > *b.time;
    if (a.time || b.time) return a.time.has_value();
    return a.text > b.text;
  };
  std::size_t best = kNone;
  Stamp best_stamp;
  std::fill(first_taken.begin(), first_taken.end(), false);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = last[i];
    if (first_taken[at]) continue;
    first_taken[at] = true;
    if (!message_leaf[at]) continue;
    Stamp candidate = stamp_of(at);
    if (best == kNone || later(candidate, best_stamp)) {
      best = at;
      best_stamp = candidate;
    }
  }
  if (best == kNone) return std::nullopt;

  std::vector<std::size_t> chain;
  chain.reserve(count);
  ++walk;
  for (std::size_t at = best; at != kNone; at = parent[at]) {
    if (seen[at] == walk) break;
    seen[at] = walk;
    chain.push_back(at);
  }

  // The chain runs leaf first; the creation time is looked for root first.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const auto& ts = e[*it]->timestamp;
    if (!ts) continue;
    bool before_epoch = false;
    if (auto time = parse_timestamp(*ts, &before_epoch)) {
      out.created_at = *time;
      break;
    }
    if (before_epoch) break;
  }
  std::reverse(chain.begin(), chain.end());  // root first
  // The branch's shapes are gathered beside the move of its entries, which leaves the members
  // they are read from alone.
  std::jthread gathering;
  if constexpr (std::is_same_v<Entry, LoadedLine>) {
    auto gather = [&out, &e, &chain] { out.shapes = branch_shapes(e, chain); };
    if (walk_threads(count) > 1) {
      gathering = std::jthread(gather);
    } else {
      gather();
    }
  }
  if (making_room.joinable()) making_room.join();
  out.entries.resize(chain.size());
  // A branch much shorter than the file (long abandoned branches) does not keep the room of all.
  if (out.entries.capacity() > 2 * chain.size()) out.entries.shrink_to_fit();
  walk_side_by_side(chain.size(), [&](std::size_t begin, std::size_t end) {
    for (std::size_t k = begin; k < end; ++k) out.entries[k] = kept(std::move(*e[chain[k]]));
  });
  if (gathering.joinable()) gathering.join();
  if (walk_threads(count) > 1) {
    free_in_background(std::move(keys), std::move(tables), std::move(last), std::move(parent), std::move(seen),
                       std::move(chain));
  }
  return out;
}

template <class Entry>
std::optional<BasicStoredTranscript<KeptAs<Entry>>> index_entries(BasicParsedTranscript<Entry> parsed) {
  return index_entries(view_of(parsed));
}

// The kept entries of a compact reading view the buffers the file was read into, whole. When the
// branch uses less than half of those bytes (long abandoned branches, many skipped lines), its
// text is copied into one buffer of its own so that the rest is not held for as long as the
// session is open.
template <class Transcript>
Transcript keep_what_the_branch_uses(Transcript loaded, std::size_t buffer_bytes) {
  if constexpr (std::is_same_v<Transcript, std::optional<CompactTranscript>>) {
    if (!loaded) return loaded;
    std::size_t used = 0;
    for (const StoredEntry& entry : loaded->entries) used += entry.json().size();
    if (used >= buffer_bytes / 2) return loaded;
    std::shared_ptr<char[]> own(new char[std::max<std::size_t>(used, 1)]);
    char* at = own.get();
    for (StoredEntry& entry : loaded->entries) {
      const std::string_view text = entry.json();
      std::memcpy(at, text.data(), text.size());
      entry.move_text(StoredText(own, std::string_view(at, text.size())));
      at += text.size();
    }
  }
  return loaded;
}

template <class Entry>
Result<std::optional<BasicStoredTranscript<KeptAs<Entry>>>> read_transcript_as(const std::filesystem::path& path) {
  using Out = std::optional<BasicStoredTranscript<KeptAs<Entry>>>;
  // Whatever stands at the path is judged before it is opened: a FIFO would hold the load for
  // good, a link to a device would be read without end, and a link that leads nowhere is a
  // damaged session, not a missing one.
  auto opened = fs::open_stored_file(path, fs::kTranscriptFileLimit, "a session transcript");
  if (!opened) return std::move(opened).error();
  if (!opened->has_value()) return Out();
  fs::UniqueFd fd = std::move(**opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fs::io_error("read", path, errno);
  if (S_ISDIR(st.st_mode)) return fs::io_error("read", path, EISDIR);
  const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;

  if (S_ISREG(st.st_mode) && size >= kParallelThreshold) {
    // Stretches cut at line feeds, a few for each thread, each read and parsed by the thread that
    // takes it. Lines appended after the size was taken are left for the next load, like a line
    // still being written.
    const unsigned threads = std::min(
        {std::max(1u, std::thread::hardware_concurrency()), kMaxThreads, static_cast<unsigned>(size / kMinStretch)});
    const std::uint64_t stretches =
        std::min<std::uint64_t>(std::uint64_t{threads} * kStretchesPerThread, size / kMinStretch);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    std::uint64_t begin = 0;
    for (std::uint64_t k = 1; k < stretches; ++k) {
      auto cut = next_line_end(fd.get(), path, std::max(begin, size * k / stretches), size);
      if (!cut) return std::move(cut).error();
      if (!*cut || **cut >= size) break;
      ranges.emplace_back(begin, **cut);
      begin = **cut;
    }
    ranges.emplace_back(begin, size);
    std::vector<int> errors(ranges.size(), 0);
    std::shared_ptr<ScratchArena> arena;
    if constexpr (std::is_same_v<Entry, LoadedLine>) arena = std::make_shared<ScratchArena>(scratch_room(size));
    auto parts = parse_side_by_side<Entry>(ranges.size(), threads, [&](std::size_t k) {
      return parse_file_range<Entry>(fd.get(), ranges[k].first, ranges[k].second, errors[k], arena);
    });
    arena.reset();
    for (int error : errors) {
      if (error != 0) return fs::io_error("read", path, error);
    }
    keep_up_to_first_cut(parts);
    auto loaded = keep_what_the_branch_uses(index_entries(view_of(parts)), static_cast<std::size_t>(size));
    // What the reading kept of every line until the branch was picked. The lines and their uuids,
    // most of it, go now, with their arena in one unmapping; the rest, in many small blocks, is
    // freed when the caller lets go of it.
    for (auto& part : parts) {
      part.parsed.entries = decltype(part.parsed.entries)();
      part.keys = decltype(part.keys)();
      part.arena.reset();
    }
    if (loaded) {
      loaded->scratch = freed_in_background_when_dropped(std::move(parts));
    } else {
      free_in_background(std::move(parts));
    }
    return loaded;
  }

  // One allocation of the file's size, not zero-filled.
  std::size_t capacity = size > 0 ? static_cast<std::size_t>(size) + 1 : 64 * 1024;
  std::unique_ptr<char[]> buffer(new char[capacity]);
  std::size_t used = 0;
  for (;;) {
    if (used == capacity) {  // the file grew while being read
      std::unique_ptr<char[]> bigger(new char[capacity * 2]);
      std::memcpy(bigger.get(), buffer.get(), used);
      buffer = std::move(bigger);
      capacity *= 2;
    }
    const ssize_t n = ::read(fd.get(), buffer.get() + used, capacity - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fs::io_error("read", path, errno);
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  fd.reset();
  const std::string_view bytes(buffer.get(), used);
  std::shared_ptr<const char[]> owner(buffer.release());
  auto parts = parse_stretches_as<Entry>(bytes, 0, owner);
  return keep_what_the_branch_uses(index_entries(view_of(parts)), capacity);
}

}  // namespace

std::optional<StoredTranscript> index_transcript_entries(std::vector<TranscriptEntry> entries) {
  ParsedTranscript parsed;
  parsed.follows_damage.assign(entries.size(), false);
  parsed.entries = std::move(entries);
  return index_entries(std::move(parsed));
}

std::optional<StoredTranscript> index_transcript_entries(ParsedTranscript parsed) {
  return index_entries(std::move(parsed));
}

Result<std::optional<StoredTranscript>> read_transcript(const std::filesystem::path& path) {
  return read_transcript_as<TranscriptEntry>(path);
}

Result<std::optional<CompactTranscript>> read_compact_transcript(const std::filesystem::path& path) {
  return read_transcript_as<LoadedLine>(path);
}

std::optional<std::string> read_session_preview(const std::filesystem::path& projects_root,
                                                std::string_view working_dir, std::string_view session_id) {
  if (!is_valid_id(session_id)) return std::nullopt;
  const std::filesystem::path path = transcript_path(projects_root, working_dir, session_id);
  auto opened = fs::open_stored_file(path, fs::kTranscriptFileLimit, "a session transcript");
  if (!opened || !opened->has_value()) return std::nullopt;
  fs::UniqueFd fd = std::move(**opened);
  // The first user text stands near the top of a transcript: lines are read as they come and
  // reading stops at it, so a long session costs its first lines, not its whole file.
  std::optional<std::string> found;
  auto take = [&](std::string_view line) {
    line = text::trim(line);
    if (line.empty()) return false;
    TranscriptEntry entry;
    if (read_entry(line, {}, entry) != LineOutcome::Entry || entry.entry_type != "user") return false;
    const std::string text = preview_text(entry.value);
    const std::string_view trimmed = text::trim(text);
    if (trimmed.empty()) return false;
    found = std::string(trimmed);
    return true;
  };
  // Read into a buffer on the stack; only a line cut by a piece's end is gathered on the heap.
  char piece[kPreviewPiece];
  std::string pending;
  for (;;) {
    const ssize_t n = ::read(fd.get(), piece, sizeof piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    std::string_view chunk(piece, static_cast<std::size_t>(n));
    for (std::size_t nl = chunk.find('\n'); nl != std::string_view::npos; nl = chunk.find('\n')) {
      if (pending.empty()) {
        if (take(chunk.substr(0, nl))) return found;
      } else {
        pending.append(chunk.substr(0, nl));
        if (take(pending)) return found;
        pending.clear();
      }
      chunk.remove_prefix(nl + 1);
    }
    pending.append(chunk);
  }
  if (take(pending)) return found;
  return std::nullopt;
}

}  // namespace tavik::session
