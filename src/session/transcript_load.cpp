#include "session/transcript_load.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <cstdint>
#include <limits>
#include <iterator>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "session/paths.hpp"
#include "platform/fs/files.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/json/json.hpp"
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

// A line as the compact reading keeps it until the branch is picked: the members branch selection
// reads, and the text. The entries of the branch then become StoredEntry values.
struct LoadedLine {
  std::string entry_type;
  std::optional<std::string> uuid;
  std::optional<std::string> parent_uuid;
  std::optional<std::string> timestamp;
  std::string json;
};

enum class LineOutcome { Entry, Skipped, Unreadable };

// The line's object and, when bad bytes had to be replaced for it to read, the text that read.
struct ReadLine {
  json::Value object;
  std::string repaired;  // empty: the line read as it stands
};

LineOutcome read_line(std::string_view line, ReadLine& out, std::optional<std::string>& type,
                      std::optional<std::string>& uuid, std::optional<std::string>& parent,
                      std::optional<std::string>& timestamp) {
  auto parsed = json::parse(line);
  if (!parsed && !text::is_valid_utf8(line)) {
    // Only a line that does not read is checked for bad bytes: a sound line is valid UTF-8
    // already (the parser refuses anything else), and checking every line costs time.
    out.repaired = text::to_valid_utf8(line);
    parsed = json::parse(out.repaired);
  }
  if (!parsed) return LineOutcome::Unreadable;
  out.object = std::move(*parsed);
  const json::Value& object = out.object;
  if (!object.is_object()) return LineOutcome::Unreadable;
  if (!read_optional_string(object, "type", type) || !read_optional_string(object, "uuid", uuid) ||
      !read_optional_string(object, "parentUuid", parent) || !read_optional_string(object, "timestamp", timestamp)) {
    return LineOutcome::Skipped;
  }
  if (!type || type->empty() || !uuid || uuid->empty()) return LineOutcome::Skipped;
  if (parent && parent->empty()) parent.reset();
  return LineOutcome::Entry;
}

template <class Entry>
LineOutcome read_entry(std::string_view line, Entry& out) {
  ReadLine read;
  std::optional<std::string> type;
  const LineOutcome outcome = read_line(line, read, type, out.uuid, out.parent_uuid, out.timestamp);
  if (outcome != LineOutcome::Entry) return outcome;
  out.entry_type = std::move(*type);
  if constexpr (std::is_same_v<Entry, LoadedLine>) {
    // The tree is dropped here: the session keeps the text (stored_entry.hpp).
    out.json = read.repaired.empty() ? std::string(line) : std::move(read.repaired);
  } else {
    out.value = std::move(read.object);
  }
  return LineOutcome::Entry;
}

// One stretch of the file parsed on its own. `first_entry_settled`: the first entry had a
// non-blank line before it inside the stretch, so its follows_damage flag is already right
// (otherwise the stretches before decide it). `damaged_at_end`: whether the stretch's last
// non-blank line was unreadable; nothing when the stretch is all blank.
template <class Entry>
struct ParsedStretch {
  BasicParsedTranscript<Entry> parsed;
  bool first_entry_settled = false;
  std::optional<bool> damaged_at_end;
};

// Reads the lines of one stretch as they come, in pieces of whole lines.
template <class Entry>
class StretchParser {
 public:
  explicit StretchParser(std::size_t expected_lines) {
    out_.parsed.entries.reserve(expected_lines);
    out_.parsed.follows_damage.reserve(expected_lines);
  }

  // Every line of `bytes`; a last piece without a line feed counts as a line too.
  void feed(std::string_view bytes) {
    json::for_each_line(bytes, [&](std::size_t, std::string_view line) { take(line); });
  }

  ParsedStretch<Entry> finish() && {
    out_.damaged_at_end = damaged_;
    return std::move(out_);
  }

 private:
  void take(std::string_view line) {
    line = text::trim(line);
    if (line.empty()) return;
    Entry entry;
    switch (read_entry(line, entry)) {
      case LineOutcome::Entry:
        if (out_.parsed.entries.empty()) out_.first_entry_settled = damaged_.has_value();
        out_.parsed.entries.push_back(std::move(entry));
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

  ParsedStretch<Entry> out_;
  std::optional<bool> damaged_;  // unknown until the stretch's first non-blank line
};

template <class Entry>
ParsedStretch<Entry> parse_stretch(std::string_view bytes) {
  StretchParser<Entry> parser(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1);
  parser.feed(bytes);
  return std::move(parser).finish();
}

// The stretches in file order, joined: the first entry of a stretch learns from the stretches
// before it whether damage preceded it.
template <class Entry>
BasicParsedTranscript<Entry> join_stretches(std::vector<ParsedStretch<Entry>>& parts) {
  BasicParsedTranscript<Entry> out;
  std::size_t total = 0;
  for (const auto& part : parts) total += part.parsed.entries.size();
  out.entries.reserve(total);
  out.follows_damage.reserve(total);
  bool damaged = false;  // after the last non-blank line of the stretches so far
  for (auto& part : parts) {
    if (!part.parsed.entries.empty() && !part.first_entry_settled) part.parsed.follows_damage[0] = damaged;
    std::move(part.parsed.entries.begin(), part.parsed.entries.end(), std::back_inserter(out.entries));
    out.follows_damage.insert(out.follows_damage.end(), part.parsed.follows_damage.begin(),
                              part.parsed.follows_damage.end());
    if (part.damaged_at_end) damaged = *part.damaged_at_end;
  }
  return out;
}

// Runs `parse(k)` for every stretch k, the first on the calling thread and the others on threads
// of their own, and waits for all.
template <class Entry, class Fn>
std::vector<ParsedStretch<Entry>> parse_side_by_side(std::size_t count, Fn&& parse) {
  std::vector<ParsedStretch<Entry>> parts(count);
  {
    std::vector<std::jthread> workers;
    workers.reserve(count > 0 ? count - 1 : 0);
    for (std::size_t k = 1; k < count; ++k) workers.emplace_back([&parts, &parse, k] { parts[k] = parse(k); });
    if (count > 0) parts[0] = parse(0);
  }  // joins
  return parts;
}

// Below this size one thread parses the whole file; above it the file is cut at line feeds into
// stretches parsed side by side (building the JSON trees is what a load spends its time on, and
// lines do not depend on each other).
constexpr std::size_t kParallelThreshold = 2u << 20;
constexpr std::size_t kMinStretch = 1u << 20;
constexpr unsigned kMaxThreads = 8;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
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

// The offset just past the first line feed at or after `from`, or nothing before `end`.
Result<std::optional<std::uint64_t>> next_line_end(int fd, const std::filesystem::path& path, std::uint64_t from,
                                                   std::uint64_t end) {
  char window[64 * 1024];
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

// The lines of [begin, end) of the file, read piece by piece; a line cut by a piece's end waits
// for the rest. Gives the errno of a failed read through `error`.
template <class Entry>
ParsedStretch<Entry> parse_file_range(int fd, std::uint64_t begin, std::uint64_t end, int& error) {
  StretchParser<Entry> parser(static_cast<std::size_t>((end - begin) / 256) + 1);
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
  return std::move(parser).finish();
}

}  // namespace

namespace {

template <class Entry>
BasicParsedTranscript<Entry> parse_lines_as(std::string_view bytes, unsigned stretch_count) {
  unsigned threads = stretch_count;
  if (threads == 0) {
    threads = 1;
    if (bytes.size() >= kParallelThreshold) {
      threads = std::min({std::max(1u, std::thread::hardware_concurrency()), kMaxThreads,
                          static_cast<unsigned>(bytes.size() / kMinStretch)});
    }
  }
  if (threads <= 1) return std::move(parse_stretch<Entry>(bytes).parsed);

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

  auto parts =
      parse_side_by_side<Entry>(stretches.size(), [&](std::size_t k) { return parse_stretch<Entry>(stretches[k]); });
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
    if (!all_digits(p)) return std::nullopt;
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
    if (rest.size() < 2 || !all_digits(rest.substr(0, 2))) return std::nullopt;
    const std::int64_t oh = to_number(rest.substr(0, 2));
    rest.remove_prefix(2);
    if (!rest.empty() && rest.front() == ':') rest.remove_prefix(1);
    if (rest.size() < 2 || !all_digits(rest.substr(0, 2))) return std::nullopt;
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

template <class Entry>
std::optional<BasicStoredTranscript<Entry>> index_entries(BasicParsedTranscript<Entry> parsed) {
  std::vector<Entry>& e = parsed.entries;
  const std::size_t count = e.size();
  if (count == 0) return std::nullopt;

  // uuid -> position of its last occurrence. Keys view the entries' own strings, which stay put
  // until the branch is moved out at the very end.
  std::unordered_map<std::string_view, std::size_t> position;
  position.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) position[*e[i].uuid] = i;
  auto lookup = [&](std::string_view uuid) {
    auto it = position.find(uuid);
    return it == position.end() ? kNone : it->second;
  };

  // The parent of each entry as a position: its parentUuid's entry; or, when that uuid is lost
  // and the line right before this entry was unreadable, the readable entry before the damage.
  std::vector<std::size_t> parent(count, kNone);
  for (std::size_t i = 0; i < count; ++i) {
    if (!e[i].parent_uuid) continue;
    parent[i] = lookup(*e[i].parent_uuid);
    if (parent[i] == kNone && i > 0 && i < parsed.follows_damage.size() && parsed.follows_damage[i]) {
      parent[i] = lookup(*e[i - 1].uuid);
    }
  }

  std::vector<bool> is_parent(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    if (position[*e[i].uuid] == i && parent[i] != kNone) is_parent[parent[i]] = true;
  }

  // Each walk marks what it met with its own number, so cycles end it without per-walk sets.
  std::vector<std::uint32_t> seen(count, 0);
  std::uint32_t walk = 0;
  auto is_message = [&](std::size_t i) { return e[i].entry_type == "user" || e[i].entry_type == "assistant"; };

  std::vector<bool> first_taken(count, false);
  std::vector<bool> message_leaf(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t leaf = position[*e[i].uuid];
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

  std::size_t best = kNone;
  std::fill(first_taken.begin(), first_taken.end(), false);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = position[*e[i].uuid];
    if (first_taken[at]) continue;
    first_taken[at] = true;
    if (!message_leaf[at]) continue;
    if (best == kNone) {
      best = at;
      continue;
    }
    const std::string_view candidate = e[at].timestamp ? std::string_view(*e[at].timestamp) : std::string_view();
    const std::string_view current = e[best].timestamp ? std::string_view(*e[best].timestamp) : std::string_view();
    if (candidate > current) best = at;
  }
  if (best == kNone) return std::nullopt;

  std::vector<std::size_t> chain;
  ++walk;
  for (std::size_t at = best; at != kNone; at = parent[at]) {
    if (seen[at] == walk) break;
    seen[at] = walk;
    chain.push_back(at);
  }

  BasicStoredTranscript<Entry> out;
  // The chain runs leaf first; the creation time is looked for root first.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const auto& ts = e[*it].timestamp;
    if (!ts) continue;
    bool before_epoch = false;
    if (auto time = parse_timestamp(*ts, &before_epoch)) {
      out.created_at = *time;
      break;
    }
    if (before_epoch) break;
  }
  position.clear();
  std::reverse(chain.begin(), chain.end());  // root first
  if (std::adjacent_find(chain.begin(), chain.end(), std::greater_equal<>()) == chain.end()) {
    // The usual case, parents before children in the file: the branch is gathered in place at
    // the front of the parsed list (each source lies at or after its target), sparing a second
    // list of the whole transcript.
    for (std::size_t k = 0; k < chain.size(); ++k) {
      if (chain[k] != k) e[k] = std::move(e[chain[k]]);
    }
    e.resize(chain.size());
    out.entries = std::move(e);
    return out;
  }
  out.entries.reserve(chain.size());
  for (std::size_t at : chain) out.entries.push_back(std::move(e[at]));
  return out;
}

template <class Entry>
Result<std::optional<BasicStoredTranscript<Entry>>> read_transcript_as(const std::filesystem::path& path) {
  using Out = std::optional<BasicStoredTranscript<Entry>>;
  fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return Out();
    return fs::io_error("read", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fs::io_error("read", path, errno);
  if (S_ISDIR(st.st_mode)) return fs::io_error("read", path, EISDIR);
  const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;

  if (S_ISREG(st.st_mode) && size >= kParallelThreshold) {
    // Stretches cut at line feeds, each read and parsed by a thread of its own. Lines appended
    // after the size was taken are left for the next load, like a line still being written.
    const unsigned threads = std::min(
        {std::max(1u, std::thread::hardware_concurrency()), kMaxThreads, static_cast<unsigned>(size / kMinStretch)});
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    std::uint64_t begin = 0;
    for (unsigned k = 1; k < threads; ++k) {
      auto cut = next_line_end(fd.get(), path, std::max(begin, size * k / threads), size);
      if (!cut) return std::move(cut).error();
      if (!*cut || **cut >= size) break;
      ranges.emplace_back(begin, **cut);
      begin = **cut;
    }
    ranges.emplace_back(begin, size);
    std::vector<int> errors(ranges.size(), 0);
    auto parts = parse_side_by_side<Entry>(ranges.size(), [&](std::size_t k) {
      return parse_file_range<Entry>(fd.get(), ranges[k].first, ranges[k].second, errors[k]);
    });
    for (int error : errors) {
      if (error != 0) return fs::io_error("read", path, error);
    }
    return index_entries(join_stretches(parts));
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
  return index_entries(parse_lines_as<Entry>(std::string_view(buffer.get(), used), 0));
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
  auto read = read_transcript_as<LoadedLine>(path);
  if (!read) return std::move(read).error();
  if (!*read) return std::optional<CompactTranscript>();
  auto& loaded = **read;
  CompactTranscript out;
  out.title = std::move(loaded.title);
  out.created_at = loaded.created_at;
  out.entries.reserve(loaded.entries.size());
  for (auto& line : loaded.entries) {
    out.entries.push_back(StoredEntry{std::move(line.entry_type), std::move(line.uuid), std::move(line.json)});
  }
  return std::optional<CompactTranscript>(std::move(out));
}

std::optional<std::string> read_session_preview(const std::filesystem::path& projects_root,
                                                std::string_view working_dir, std::string_view session_id) {
  if (!is_valid_id(session_id)) return std::nullopt;
  auto bytes = fs::read_file(transcript_path(projects_root, working_dir, session_id));
  if (!bytes) return std::nullopt;
  ParsedTranscript parsed = parse_transcript_lines(*bytes);
  for (const auto& entry : parsed.entries) {
    if (entry.entry_type != "user") continue;
    std::string text = preview_text(entry.value);
    std::string_view trimmed = text::trim(text);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace tavik::session
