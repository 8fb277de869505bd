#include "engine/executor/entry_shapes.hpp"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstring>
#include <optional>
#include <thread>
#include <unordered_map>
#include <variant>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine-core/context/pairing_repair.hpp"
#include "engine/executor/transcript_messages.hpp"
#include "platform/json/escaped_bytes.hpp"
#include "platform/json/json.hpp"

namespace tavik::engine::executor {
namespace {

// A value's place in the text: its first byte (which tells its kind) to just after its last.
struct Span {
  const char* begin = nullptr;
  const char* end = nullptr;
  bool escapes = false;  // a string's: a backslash is among its bytes
  bool present() const { return begin != nullptr; }
  char kind() const { return *begin; }
  bool is_true() const { return present() && *begin == 't'; }
  bool is_string() const { return present() && *begin == '"'; }
  bool is_object() const { return present() && *begin == '{'; }
  // A string's bytes between its quotation marks, escapes as written.
  std::string_view inner() const { return {begin + 1, static_cast<std::size_t>(end - begin - 2)}; }
  std::string_view literal() const { return {begin, static_cast<std::size_t>(end - begin)}; }
};

// A string literal's value, decoded as the parser decodes it.
std::string decode(std::string_view literal) {
  auto value = json::parse(literal);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Walks text that is known to be valid JSON, building nothing: strings are skipped to their
// closing quotation mark (one not preceded by an odd run of backslashes), nested values by their
// brackets.
class Skim {
 public:
  explicit Skim(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool at(char c) const { return p_ < end_ && *p_ == c; }

  // The value at the current place, which is passed.
  Span value() {
    Span span{p_, p_};
    if (at('"')) {
      span.escapes = skip_string();
    } else {
      skip_value();
    }
    span.end = p_;
    return span;
  }

  // Calls member(key, skim) for each member of the object at the current place, `key` as
  // written between the quotation marks; `member` takes the value (value() or skip_value()).
  template <class Member>
  void members(Member&& member) {
    ++p_;  // {
    space();
    if (at('}')) {
      ++p_;
      return;
    }
    while (p_ < end_) {
      const char* key = p_ + 1;
      const bool key_escapes = skip_string();
      std::string_view inner(key, static_cast<std::size_t>(p_ - 1 - key));
      space();
      ++p_;  // :
      space();
      if (key_escapes) {
        const std::string decoded = decode(std::string_view(key - 1, inner.size() + 2));
        member(std::string_view(decoded), *this);
      } else {
        member(inner, *this);
      }
      space();
      if (!at(',')) break;
      ++p_;
      space();
    }
    ++p_;  // }
  }

  // Calls item(skim) for each item of the array at the current place; `item` takes the value.
  template <class Item>
  void items(Item&& item) {
    ++p_;  // [
    space();
    if (at(']')) {
      ++p_;
      return;
    }
    while (p_ < end_) {
      item(*this);
      space();
      if (!at(',')) break;
      ++p_;
      space();
    }
    ++p_;  // ]
  }

  void skip_value() {
    if (p_ >= end_) return;
    switch (*p_) {
      case '"':
        skip_string();
        return;
      case '{':
      case '[':
        skip_nested();
        return;
      default:
        while (p_ < end_ && *p_ != ',' && *p_ != '}' && *p_ != ']' && *p_ != ' ' && *p_ != '\n' && *p_ != '\r' &&
               *p_ != '\t') {
          ++p_;
        }
    }
  }

 private:
  // Past the closing quotation mark of the string at the current place; gives whether a
  // backslash came before it (whether the string escapes anything). A backslash always escapes
  // the byte after it (the digits of a \u escape are neither a quotation mark nor a backslash),
  // so the first quotation mark that no backslash escapes closes the string.
  bool skip_string() {
#ifdef __SSE2__
    // Most strings of an entry are short (its keys, kinds, ids and names): one that closes within
    // the 16 bytes after its quotation mark, with no backslash before that, is passed here at once.
    if (end_ - p_ > 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + 1));
      const unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))));
      const unsigned backslashes =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
      if (quotes != 0 && (backslashes & ((quotes & (~quotes + 1)) - 1)) == 0) {
        p_ += 2 + __builtin_ctz(quotes);
        return false;
      }
    }
#endif
    return skip_long_string();
  }

  // skip_string() for any string.
  [[gnu::noinline]] bool skip_long_string() {
    const char* p = p_ + 1;
    bool escapes = false;
#ifdef __SSE2__
    // 64 bytes at a time, their quotation marks and backslashes as bits: the escaped bytes are
    // worked out for all 64 at once, without a step for each backslash (stored text escapes
    // every quotation mark and line feed it holds, so long strings hold many).
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    auto bits = [](__m128i bytes, __m128i c) {
      return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, c))));
    };
    std::uint64_t carry = 0;  // 1: the first of the next 64 bytes is escaped by the last backslash of these
    while (end_ - p >= 64) {
      std::uint64_t quotes = 0;
      std::uint64_t backslashes = 0;
      for (int k = 0; k < 4; ++k) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        quotes |= bits(bytes, quote) << (16 * k);
        backslashes |= bits(bytes, backslash) << (16 * k);
      }
      const std::uint64_t escaped_bytes = (backslashes | carry) != 0 ? json::escaped_by(backslashes, carry) : 0;
      if (const std::uint64_t closing = quotes & ~escaped_bytes; closing != 0) {
        const std::uint64_t before = (closing & (~closing + 1)) - 1;
        p_ = p + __builtin_ctzll(closing) + 1;
        return escapes || (backslashes & before) != 0;
      }
      escapes = escapes || backslashes != 0;
      p += 64;
    }
    p += carry;
#endif
    while (p < end_) {
      if (*p == '"') {
        p_ = p + 1;
        return escapes;
      }
      if (*p == '\\') {
        escapes = true;
        p += 2;
      } else {
        ++p;
      }
    }
    p_ = end_;
    return escapes;
  }

  void skip_nested() {
    std::size_t depth = 0;
    while (p_ < end_) {
      switch (*p_) {
        case '"':
          skip_string();
          continue;
        case '{':
        case '[':
          ++depth;
          break;
        case '}':
        case ']':
          if (--depth == 0) {
            ++p_;
            return;
          }
          break;
        default:
          break;
      }
      ++p_;
    }
  }

  const char* p_;
  const char* end_;
};

// The members of a content item that its conversion reads (the last of each, as the parser keeps it).
struct ItemMembers {
  Span type, id, name, tool_use_id, is_error, source;
};

// The value of a string member, copied (decoded where the text escapes it).
std::string_view string_value(Span span, EntryShapes& out) {
  if (!span.escapes) return out.keep(span.inner());
  out.decoded.push_back(std::make_unique<std::string>(decode(span.literal())));
  return *out.decoded.back();
}

bool string_is(Span span, std::string_view expected) {
  if (!span.is_string()) return false;
  return span.escapes ? decode(span.literal()) == expected : span.inner() == expected;
}

// Whether an "image" item's source makes an image block (image_block_from_json).
bool usable_image_source(Span source) {
  if (!source.is_object()) return false;
  Span type, media_type, media_type_camel, data;
  Skim skim(source.literal());
  skim.members([&](std::string_view key, Skim& s) {
    if (key == "type") {
      type = s.value();
    } else if (key == "media_type") {
      media_type = s.value();
    } else if (key == "mediaType") {
      media_type_camel = s.value();
    } else if (key == "data") {
      data = s.value();
    } else {
      s.skip_value();
    }
  });
  if (type.is_string() && !string_is(type, "base64")) return false;
  const Span media = media_type.present() ? media_type : media_type_camel;
  return media.is_string() && data.is_string();
}

// Reads one content item: whether it becomes a block, and the call or result it is, if any.
struct ItemShape {
  bool block = false;
  enum class Kind : unsigned char { Other, Call, Result } kind = Kind::Other;
  ShapeBlock shape;
};

ItemShape read_item(Skim& skim, EntryShapes& out) {
  ItemShape item;
  if (!skim.at('{')) {
    skim.skip_value();
    return item;
  }
  ItemMembers m;
  skim.members([&](std::string_view key, Skim& s) {
    if (key == "type") {
      m.type = s.value();
    } else if (key == "id") {
      m.id = s.value();
    } else if (key == "name") {
      m.name = s.value();
    } else if (key == "tool_use_id") {
      m.tool_use_id = s.value();
    } else if (key == "is_error") {
      m.is_error = s.value();
    } else if (key == "source") {
      m.source = s.value();
    } else {
      s.skip_value();
    }
  });
  if (!m.type.is_string()) return item;
  auto non_empty_string = [](Span span) { return span.is_string() && span.end - span.begin > 2; };
  if (string_is(m.type, "text")) {
    item.block = true;
  } else if (string_is(m.type, "image")) {
    item.block = usable_image_source(m.source);
  } else if (string_is(m.type, "tool_use")) {
    if (non_empty_string(m.id) && non_empty_string(m.name)) {
      item.block = true;
      item.kind = ItemShape::Kind::Call;
      item.shape.id = string_value(m.id, out);
      item.shape.name = string_value(m.name, out);
    }
  } else if (string_is(m.type, "tool_result")) {
    if (non_empty_string(m.tool_use_id)) {
      item.block = true;
      item.kind = ItemShape::Kind::Result;
      item.shape.id = string_value(m.tool_use_id, out);
      item.shape.is_error = m.is_error.is_true();
    }
  }
  return item;
}

// What a message's content gives: whether it is one the conversion takes (text or blocks) and
// whether any block came of it; its calls or results are appended to `out` as they are read.
struct SourceShape {
  bool usable = false;
  bool any_block = false;
};

SourceShape read_source(Skim& skim, api::ModelRole role, EntryShapes& out) {
  SourceShape source;
  if (skim.at('"')) {
    const Span text = skim.value();
    source.usable = true;
    source.any_block = text.end - text.begin > 2;
  } else if (skim.at('[')) {
    source.usable = true;
    skim.items([&](Skim& s) {
      const ItemShape item = read_item(s, out);
      source.any_block = source.any_block || item.block;
      const bool kept = role == api::ModelRole::Assistant ? item.kind == ItemShape::Kind::Call
                                                          : item.kind == ItemShape::Kind::Result;
      if (kept) out.blocks.push_back(item.shape);
    });
  } else {
    skim.skip_value();  // neither text nor blocks: the entry is skipped
  }
  return source;
}

}  // namespace

std::string_view EntryShapes::keep(std::string_view bytes) {
  // The first block is small, as a piece of a large stretch (read_entry_shapes) needs; each
  // after is twice the one before, up to kMostBlock.
  constexpr std::size_t kFirstBlock = 8 * 1024;
  constexpr std::size_t kMostBlock = 64 * 1024;
  if (bytes.size() > free_size_) {
    const std::size_t block = kept_.empty() ? kFirstBlock : std::min(kMostBlock, 2 * kept_block_);
    kept_block_ = block;
    const std::size_t size = std::max(block, bytes.size());
    kept_.push_back(std::make_unique<char[]>(size));
    free_ = kept_.back().get();
    free_size_ = size;
  }
  char* at = free_;
  std::memcpy(at, bytes.data(), bytes.size());
  free_ += bytes.size();
  free_size_ -= bytes.size();
  return {at, bytes.size()};
}

void read_entry_shape(std::string_view entry_type, std::string_view text, std::size_t entry, EntryShapes& out) {
  const std::optional<api::ModelRole> replayed = replayed_role(entry_type);
  if (!replayed) return;
  const api::ModelRole role = *replayed;
  Skim skim(text);
  skim.space();
  if (!skim.at('{')) return;
  ShapeMessage shape{role, static_cast<std::uint32_t>(out.blocks.size()), 0, entry};
  // The message's content is read where it stands, in the one pass over the entry; a member
  // given again replaces what the one before gave, as the parser keeps the last.
  std::optional<SourceShape> content;
  Span row_text, visible_only, queued, model_content;
  skim.members([&](std::string_view key, Skim& s) {
    if (key == "message") {
      out.blocks.resize(shape.first);
      content.reset();
      if (!s.at('{')) {
        s.skip_value();
        return;
      }
      s.members([&](std::string_view message_key, Skim& m) {
        if (message_key != "content") {
          m.skip_value();
          return;
        }
        out.blocks.resize(shape.first);
        content = read_source(m, role, out);
      });
    } else if (key == "text") {
      row_text = s.value();
    } else if (key == "isVisibleInTranscriptOnly") {
      visible_only = s.value();
    } else if (key == "queuedCommand") {
      queued = s.value();
    } else if (key == "modelContent") {
      model_content = s.value();
    } else {
      s.skip_value();
    }
  });
  auto skipped = [&] { out.blocks.resize(shape.first); };
  if (visible_only.is_true()) return skipped();
  if (!content) {
    // A row without a message content is its own text, when it has one.
    skipped();
    if (row_text.is_string()) out.messages.push_back(shape);
    return;
  }
  const bool is_queued = queued.is_true();
  if (is_queued && model_content.present()) {
    skipped();
    Skim source(model_content.literal());
    content = read_source(source, role, out);
  }
  // Queued input always carries its reminder text.
  if (!content->usable || (!content->any_block && !is_queued)) return skipped();
  shape.count = static_cast<std::uint32_t>(out.blocks.size() - shape.first);
  out.messages.push_back(shape);
}

namespace {

constexpr std::size_t kShapesPerThread = 4096;
// Reading shapes waits on memory more than on the processor: threads past the eight the rest of
// the conversation uses still shorten it.
constexpr unsigned kMaxShapeThreads = 12;
// A large stretch is read a piece at a time, each thread taking the next piece as it is done:
// threads sharing a loaded machine run at different speeds, and fixed shares would leave all of
// them waiting for the slowest.
constexpr std::size_t kShapesPerPiece = 1024;

void read_range(const std::vector<session::StoredEntry>& entries, std::size_t begin, std::size_t end,
                EntryShapes& out) {
  out.messages.reserve(out.messages.size() + (end - begin));
  out.blocks.reserve(out.blocks.size() + (end - begin));  // most entries hold one call or result at most
  for (std::size_t i = begin; i < end; ++i) {
    const auto& entry = entries[i];
    read_entry_shape(entry.entry_type(), entry.json(), i, out);
  }
}

}  // namespace

EntryShapes read_entry_shapes(const std::vector<session::StoredEntry>& entries, std::size_t begin, std::size_t end) {
  EntryShapes out;
  end = std::min(end, entries.size());
  if (begin >= end) return out;
  const std::size_t count = end - begin;
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(
      {std::max(1u, std::thread::hardware_concurrency()), kMaxShapeThreads, std::max<std::size_t>(1, count / kShapesPerThread)}));
  if (threads <= 1) {
    read_range(entries, begin, end, out);
    return out;
  }
  const std::size_t piece_count = (count + kShapesPerPiece - 1) / kShapesPerPiece;
  std::vector<EntryShapes> pieces(piece_count);
  // Where each piece's messages and blocks go in `out`.
  std::vector<std::uint32_t> message_at(piece_count);
  std::vector<std::uint32_t> block_at(piece_count);
  std::atomic<std::size_t> next_piece{0};
  // Once every piece is read, `out` is sized for all of them (its elements left unwritten), and
  // each thread copies the pieces it read into their places: the first writes to that memory are
  // what costs, and they are shared out too.
  auto place_pieces = [&]() noexcept {
    std::size_t messages = 0;
    std::size_t blocks = 0;
    for (std::size_t p = 0; p < piece_count; ++p) {
      message_at[p] = static_cast<std::uint32_t>(messages);
      block_at[p] = static_cast<std::uint32_t>(blocks);
      messages += pieces[p].messages.size();
      blocks += pieces[p].blocks.size();
    }
    out.messages.resize(messages);
    out.blocks.resize(blocks);
  };
  std::barrier all_read(static_cast<std::ptrdiff_t>(threads), place_pieces);
  auto run = [&](unsigned) {
    std::vector<std::size_t> read;
    for (std::size_t p; (p = next_piece.fetch_add(1, std::memory_order_relaxed)) < piece_count;) {
      read_range(entries, begin + p * kShapesPerPiece, std::min(end, begin + (p + 1) * kShapesPerPiece), pieces[p]);
      read.push_back(p);
    }
    all_read.arrive_and_wait();
    for (const std::size_t p : read) {
      EntryShapes& piece = pieces[p];
      ShapeMessage* to = out.messages.data() + message_at[p];
      for (const ShapeMessage& message : piece.messages) {
        *to = message;
        to->first += block_at[p];
        ++to;
      }
      std::copy(piece.blocks.begin(), piece.blocks.end(), out.blocks.begin() + block_at[p]);
      piece.messages = {};
      piece.blocks = {};
    }
  };
  {
    std::vector<std::jthread> workers;
    workers.reserve(threads - 1);
    for (unsigned k = 1; k < threads; ++k) workers.emplace_back(run, k);
    run(0);
  }  // joins
  for (auto& piece : pieces) {
    for (auto& copy : piece.decoded) out.decoded.push_back(std::move(copy));
    for (auto& kept : piece.kept_) out.kept_.push_back(std::move(kept));
  }
  return out;
}

namespace {

void append_blocks(api::ModelMessage& message, std::vector<api::ContentBlock>& blocks) {
  for (auto& block : blocks) message.content.push_back(std::move(block));
}

bool has_calls(const ShapeMessage& message) { return message.role == api::ModelRole::Assistant && message.count > 0; }

// Whether the pairing repair leaves messages [begin, end) as they are, seen without building a
// set: every result stands in the run of user messages right after the call it answers, and
// every call of a message is answered in that run. (Where this says no, the repair may still
// change nothing; the full reading below finds out.)
bool plainly_paired(const EntryShapes& shapes, std::size_t begin, std::size_t end) {
  constexpr std::uint32_t kMostCalls = 64;
  const ShapeMessage* caller = nullptr;
  std::uint64_t answered = 0;
  auto all_answered = [&] {
    return caller == nullptr || answered == (caller->count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << caller->count) - 1);
  };
  for (std::size_t i = begin; i < end; ++i) {
    const ShapeMessage& message = shapes.messages[i];
    if (message.role == api::ModelRole::Assistant) {
      if (!all_answered()) return false;
      if (message.count > kMostCalls) return false;
      caller = message.count > 0 ? &message : nullptr;
      answered = 0;
      continue;
    }
    if (message.count == 0) continue;
    if (caller == nullptr) return false;
    const auto calls = shapes.blocks_of(*caller);
    for (const ShapeBlock& result : shapes.blocks_of(message)) {
      bool found = false;
      for (std::uint32_t k = 0; k < calls.size(); ++k) {
        if (calls[k].id == result.id) {
          answered |= std::uint64_t{1} << k;
          found = true;
        }
      }
      if (!found) return false;
    }
  }
  return all_answered();
}

}  // namespace

// The pairing repair (context/pairing_repair.hpp) read off the shapes: results no call of the
// stretch has are removed, then each calling message is matched with the run of user messages
// after it (results of other calls removed there, a placeholder error for each call left
// unanswered, in the run's first message or in a user message of its own).
RepairedShapes repair_shapes(const EntryShapes& shapes, std::size_t begin, std::size_t end) {
  RepairedShapes out;
  end = std::min(end, shapes.size());
  begin = std::min(begin, end);
  out.begin = begin;
  out.end = end;
  out.count = end - begin;
  if (begin == end || plainly_paired(shapes, begin, end)) return out;

  auto& repairs = out.repairs;
  const auto& messages = shapes.messages;
  const std::size_t first_block = messages[begin].first;
  auto& removed = out.removed;
  removed.assign(shapes.blocks.size() - first_block, 0);
  auto is_removed = [&](const ShapeBlock& block) { return removed[&block - shapes.blocks.data() - first_block] != 0; };
  auto remove = [&](const ShapeBlock& block) { removed[&block - shapes.blocks.data() - first_block] = 1; };
  auto among = [](std::string_view id, std::span<const ShapeBlock> calls) {
    return std::any_of(calls.begin(), calls.end(), [&](const ShapeBlock& call) { return call.id == id; });
  };

  // Results that answer no call of the stretch. Almost every result answers a call of the
  // message its run follows; the others (strays) are looked for among all the calls at once, in
  // one walk over them that looks each call's id up among the strays' ids.
  struct Stray {
    const ShapeBlock* result;
    std::size_t message;
  };
  std::vector<Stray> strays;
  const ShapeMessage* caller = nullptr;
  for (std::size_t i = begin; i < end; ++i) {
    const ShapeMessage& message = messages[i];
    if (message.role == api::ModelRole::Assistant) {
      caller = has_calls(message) ? &message : nullptr;
      continue;
    }
    for (const ShapeBlock& result : shapes.blocks_of(message)) {
      if (caller != nullptr && among(result.id, shapes.blocks_of(*caller))) continue;
      strays.push_back({&result, i});
    }
  }
  std::vector<std::string_view> ids;
  if (!strays.empty()) {
    std::unordered_map<std::string_view, bool> called;  // by stray id: whether a call has it
    for (const Stray& stray : strays) called.emplace(stray.result->id, false);
    for (std::size_t i = begin; i < end; ++i) {
      if (!has_calls(messages[i])) continue;
      for (const ShapeBlock& call : shapes.blocks_of(messages[i])) {
        if (auto it = called.find(call.id); it != called.end()) it->second = true;
      }
    }
    for (std::size_t k = 0; k < strays.size();) {
      const std::size_t message = strays[k].message;
      ids.clear();  // of the results removed from this message, each once
      for (; k < strays.size() && strays[k].message == message; ++k) {
        const ShapeBlock& result = *strays[k].result;
        if (called.find(result.id)->second) continue;
        remove(result);
        if (std::find(ids.begin(), ids.end(), result.id) == ids.end()) ids.push_back(result.id);
      }
      repairs.globally_orphaned += ids.size();
    }
  }

  auto& added = out.added;
  std::vector<std::string_view> extra;
  std::size_t p = begin;
  while (p < end) {
    if (!has_calls(messages[p])) {
      ++p;
      continue;
    }
    std::size_t run_end = p + 1;
    while (run_end < end && messages[run_end].role == api::ModelRole::User) ++run_end;
    const auto calls = shapes.blocks_of(messages[p]);
    ids.clear();  // the results of the run, each once
    extra.clear();
    for (std::size_t r = p + 1; r < run_end; ++r) {
      for (const ShapeBlock& result : shapes.blocks_of(messages[r])) {
        if (is_removed(result) || std::find(ids.begin(), ids.end(), result.id) != ids.end()) continue;
        ids.push_back(result.id);
        if (!among(result.id, calls)) extra.push_back(result.id);
      }
    }
    RepairedShapes::Placeholders missing{run_end > p + 1 ? p + 1 : p, run_end == p + 1, {}};
    for (const ShapeBlock& call : calls) {
      if (std::find(ids.begin(), ids.end(), call.id) == ids.end()) missing.calls.push_back(&call);
    }
    if (missing.calls.empty() && extra.empty()) {
      p = run_end;
      continue;
    }
    repairs.synthesized += missing.calls.size();
    repairs.locally_orphaned += extra.size();
    for (std::size_t r = p + 1; r < run_end && !extra.empty(); ++r) {
      for (const ShapeBlock& result : shapes.blocks_of(messages[r])) {
        if (std::find(extra.begin(), extra.end(), result.id) != extra.end()) remove(result);
      }
    }
    if (!missing.calls.empty()) added.push_back(std::move(missing));
    p = run_end;
  }

  for (const auto& placeholders : added) out.count += placeholders.own_message ? 1 : 0;
  return out;
}

void shape_events(const EntryShapes& shapes, const RepairedShapes& repaired,
                  const context_prune::ToolCallTally::EventSink& sink) {
  const std::size_t first_block = repaired.begin < repaired.end ? shapes.messages[repaired.begin].first : 0;
  auto is_removed = [&](const ShapeBlock& block) {
    return !repaired.removed.empty() && repaired.removed[&block - shapes.blocks.data() - first_block] != 0;
  };
  auto next_added = repaired.added.begin();
  for (std::size_t i = repaired.begin; i < repaired.end; ++i) {
    const ShapeMessage& message = shapes.messages[i];
    for (const ShapeBlock& block : shapes.blocks_of(message)) {
      if (message.role == api::ModelRole::Assistant) {
        sink({block.id, block.name, true, false});
      } else if (!is_removed(block)) {
        sink({block.id, {}, false, block.is_error});
      }
    }
    if (next_added != repaired.added.end() && next_added->at == i) {
      for (const ShapeBlock* call : next_added->calls) sink({call->id, {}, false, true});
      ++next_added;
    }
  }
}

void tally_shapes(const EntryShapes& shapes, const RepairedShapes& repaired, context_prune::ToolCallTally& tally) {
  const std::size_t first = repaired.begin < repaired.end ? shapes.messages[repaired.begin].first : 0;
  const std::size_t last = repaired.end < shapes.size() ? shapes.messages[repaired.end].first : shapes.blocks.size();
  tally.add_all([&](const auto& sink) { shape_events(shapes, repaired, sink); }, last > first ? last - first : 0);
}

std::size_t tally_repaired_shapes(const EntryShapes& shapes, std::size_t begin, std::size_t end,
                                  context_prune::ToolCallTally& tally, ShapeRepairs& repairs) {
  const RepairedShapes repaired = repair_shapes(shapes, begin, end);
  tally_shapes(shapes, repaired, tally);
  repairs.synthesized += repaired.repairs.synthesized;
  repairs.globally_orphaned += repaired.repairs.globally_orphaned;
  repairs.locally_orphaned += repaired.repairs.locally_orphaned;
  return repaired.count;
}

JoinedRepair repair_joined(const EntryShapes& shapes, std::size_t begin, std::size_t end,
                           std::vector<api::ModelMessage>& messages,
                           const std::function<void(std::shared_ptr<const JoinedShapes>)>& tally_part) {
  JoinedRepair out;
  end = std::min(end, shapes.size());
  begin = std::min(begin, end);
  const std::size_t shaped = end - begin;

  // One list of shapes: those given, then those of the messages (views of their ids), with the
  // place in its message of each call or result of the messages.
  auto tallied = std::make_shared<JoinedShapes>();
  EntryShapes& joined = tallied->shapes;
  joined.messages.reserve(shaped + messages.size());
  if (shaped > 0) {
    const std::uint32_t first = shapes.messages[begin].first;
    const std::uint32_t last = end < shapes.size() ? shapes.messages[end].first : static_cast<std::uint32_t>(shapes.blocks.size());
    joined.blocks.assign(shapes.blocks.begin() + first, shapes.blocks.begin() + last);
    for (std::size_t i = begin; i < end; ++i) {
      ShapeMessage message = shapes.messages[i];
      message.first -= first;
      joined.messages.push_back(message);
    }
  }
  const std::size_t first_message_block = joined.blocks.size();
  std::vector<std::size_t> place;  // of each block of the messages, in its message's content
  for (const auto& message : messages) {
    ShapeMessage shape{message.role, static_cast<std::uint32_t>(joined.blocks.size()), 0, 0};
    for (std::size_t k = 0; k < message.content.size(); ++k) {
      const auto& block = message.content[k];
      if (message.role == api::ModelRole::Assistant) {
        const auto* use = std::get_if<api::block::ToolUse>(&block);
        if (use == nullptr) continue;
        joined.blocks.push_back(ShapeBlock{use->id, use->name, false});
      } else {
        const auto* result = std::get_if<api::block::ToolResult>(&block);
        if (result == nullptr) continue;
        joined.blocks.push_back(ShapeBlock{result->tool_use_id, {}, result->is_error});
      }
      place.push_back(k);
      ++shape.count;
    }
    joined.messages.push_back(shape);
  }

  RepairedShapes repaired = repair_shapes(joined, 0, joined.size());
  out.repairs = repaired.repairs;

  // The shapes' part, tallied (only read from here on: it may be tallied on another thread).
  RepairedShapes& shapes_part = tallied->part;
  shapes_part.begin = 0;
  shapes_part.end = shaped;
  shapes_part.removed = repaired.removed;
  out.shape_count = shaped;
  std::size_t next = 0;
  for (; next < repaired.added.size() && repaired.added[next].at < shaped; ++next) {
    shapes_part.added.push_back(repaired.added[next]);
    if (repaired.added[next].own_message) ++out.shape_count;
  }
  tally_part(tallied);  // kept here too: the messages below are read off it
  if (repaired.removed.empty() && next == repaired.added.size()) return out;

  // The messages' part, repaired where they are: the placeholders are made before anything moves.
  struct Added {
    std::size_t at;
    bool own_message;
    std::vector<api::ContentBlock> results;
  };
  std::vector<Added> added;
  for (; next < repaired.added.size(); ++next) {
    const auto& placeholders = repaired.added[next];
    Added made{placeholders.at - shaped, placeholders.own_message, {}};
    for (const ShapeBlock* call : placeholders.calls) {
      made.results.emplace_back(
          api::block::ToolResult{std::string(call->id), context_prune::missing_result_text(call->name), true});
    }
    added.push_back(std::move(made));
  }
  std::vector<api::ModelMessage> repaired_messages;
  repaired_messages.reserve(messages.size() + added.size());
  auto next_added = added.begin();
  for (std::size_t j = 0; j < messages.size(); ++j) {
    api::ModelMessage& message = messages[j];
    const ShapeMessage& shape = joined.messages[shaped + j];
    if (!repaired.removed.empty()) {
      for (std::uint32_t b = shape.count; b-- > 0;) {
        const std::size_t block = shape.first + b;
        if (repaired.removed[block] == 0) continue;
        message.content.erase(message.content.begin() +
                              static_cast<std::ptrdiff_t>(place[block - first_message_block]));
      }
    }
    if (next_added != added.end() && next_added->at == j) {
      if (next_added->own_message) {
        repaired_messages.push_back(std::move(message));
        repaired_messages.push_back(api::ModelMessage{api::ModelRole::User, std::move(next_added->results)});
      } else {
        append_blocks(message, next_added->results);
        repaired_messages.push_back(std::move(message));
      }
      ++next_added;
    } else {
      repaired_messages.push_back(std::move(message));
    }
  }
  messages = std::move(repaired_messages);
  return out;
}

std::vector<api::ModelMessage> shapes_as_messages(const EntryShapes& shapes, std::size_t begin, std::size_t end) {
  std::vector<api::ModelMessage> out;
  end = std::min(end, shapes.size());
  if (begin >= end) return out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const ShapeMessage& shape = shapes.messages[i];
    api::ModelMessage& message = out.emplace_back(api::ModelMessage{shape.role, {}});
    message.content.reserve(shape.count);
    for (const ShapeBlock& block : shapes.blocks_of(shape)) {
      if (shape.role == api::ModelRole::Assistant) {
        message.content.emplace_back(api::block::ToolUse{std::string(block.id), std::string(block.name), {}});
      } else {
        message.content.emplace_back(api::block::ToolResult{std::string(block.id), std::string(), block.is_error});
      }
    }
  }
  return out;
}

}  // namespace tavik::engine::executor
