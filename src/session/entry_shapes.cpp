#include "session/entry_shapes.hpp"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/json/escaped_bytes.hpp"
#include "platform/json/json.hpp"

namespace tavik::session {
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
      const unsigned backslashes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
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
  bool text = false;  // a text block
  enum class Kind : unsigned char { Other, Call, Result } kind = Kind::Other;
  ShapeBlock shape;
};

ItemShape item_shape(const ItemMembers& m, EntryShapes& out);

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
  return item_shape(m, out);
}

ItemShape item_shape(const ItemMembers& m, EntryShapes& out) {
  ItemShape item;
  if (!m.type.is_string()) return item;
  auto non_empty_string = [](Span span) { return span.is_string() && span.end - span.begin > 2; };
  if (string_is(m.type, "text")) {
    item.block = true;
    item.text = true;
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
  bool any_text = false;
};

SourceShape read_source(Skim& skim, ShapeRole role, EntryShapes& out) {
  SourceShape source;
  if (skim.at('"')) {
    const Span text = skim.value();
    source.usable = true;
    source.any_block = text.end - text.begin > 2;
    source.any_text = source.any_block;
  } else if (skim.at('[')) {
    source.usable = true;
    skim.items([&](Skim& s) {
      const ItemShape item = read_item(s, out);
      source.any_block = source.any_block || item.block;
      source.any_text = source.any_text || item.text;
      const bool kept =
          role == ShapeRole::Assistant ? item.kind == ItemShape::Kind::Call : item.kind == ItemShape::Kind::Result;
      if (kept) out.blocks.push_back(item.shape);
    });
  } else {
    skim.skip_value();  // neither text nor blocks: the entry is skipped
  }
  return source;
}

// The members of an entry besides its message that decide what its message is.
struct RowMembers {
  Span text, visible_only, queued, model_content;
};

// Appends `shape` (its calls or results appended to `out` from shape.first on) when the entry
// makes a message; otherwise takes its blocks back.
void settle_shape(ShapeMessage shape, std::optional<SourceShape> content, const RowMembers& row, EntryShapes& out) {
  auto skipped = [&] { out.blocks.resize(shape.first); };
  if (row.visible_only.is_true()) return skipped();
  if (!content) {
    // A row without a message content is its own text, when it has one.
    skipped();
    shape.texts = true;
    if (row.text.is_string()) out.messages.push_back(shape);
    return;
  }
  const bool is_queued = row.queued.is_true();
  if (is_queued && row.model_content.present()) {
    skipped();
    Skim source(row.model_content.literal());
    content = read_source(source, shape.role, out);
  }
  // Queued input always carries its reminder text.
  if (!content->usable || (!content->any_block && !is_queued)) return skipped();
  shape.texts = content->any_text || is_queued;
  shape.count = static_cast<std::uint32_t>(out.blocks.size() - shape.first);
  out.messages.push_back(shape);
}

Span span_of(const EntryShapeReader::Literal& literal) {
  if (literal.text.data() == nullptr) return {};
  return {literal.text.data(), literal.text.data() + literal.text.size(), literal.escaped};
}

}  // namespace

void EntryShapeReader::start(EntryShapes& out, std::string_view line) {
  storage_ = &out;
  line_ = line;
  prompt_ = {};
  stack_.clear();
  content_ = Content::None;
  any_block_ = false;
  any_text_ = false;
  row_ = {};
  blocks_.clear();
}

bool EntryShapeReader::member(std::string_view key) {
  if (stack_.empty()) {
    if (key == "message") {
      // Given again, it replaces what the one before gave.
      content_ = Content::None;
      prompt_ = {};
      blocks_.clear();
      return push(Place::Message);
    }
    if (key == "text") return push(Place::RowText);
    if (key == "isVisibleInTranscriptOnly") return push(Place::VisibleOnly);
    if (key == "queuedCommand") return push(Place::Queued);
    if (key == "modelContent") return push(Place::ModelContent);
    return false;
  }
  switch (stack_.back()) {
    case Place::Message:
      if (key != "content") return false;
      blocks_.clear();
      any_block_ = false;
      any_text_ = false;
      return push(Place::Content);
    case Place::Item:
      if (key == "type") return push(Place::Type);
      if (key == "id") return push(Place::Id);
      if (key == "name") return push(Place::Name);
      if (key == "tool_use_id") return push(Place::ToolUseId);
      if (key == "is_error") return push(Place::IsError);
      if (key == "source") return push(Place::Source);
      return false;
    default:
      return false;
  }
}

bool EntryShapeReader::item() {
  if (stack_.empty() || stack_.back() != Place::Content) return false;
  item_ = {};
  return push(Place::Item);
}

void EntryShapeReader::value(std::string_view literal, bool escaped) {
  const Place place = stack_.back();
  stack_.pop_back();
  const Literal seen{literal, escaped};
  switch (place) {
    case Place::Message:
      break;
    case Place::Content:
      content_ = literal.front() == '"'   ? (literal.size() > 2 ? Content::Blocks : Content::Empty)
                 : literal.front() == '[' ? (any_block_ ? Content::Blocks : Content::Empty)
                                          : Content::Unusable;
      if (literal.front() == '"') any_text_ = literal.size() > 2;
      prompt_ = literal.front() == '"' ? seen : Literal{};
      break;
    case Place::Item:
      if (literal.front() == '{') take_item();
      break;
    case Place::RowText:
      row_.text = seen;
      break;
    case Place::VisibleOnly:
      row_.visible_only = seen;
      break;
    case Place::Queued:
      row_.queued = seen;
      break;
    case Place::ModelContent:
      row_.model_content = seen;
      break;
    case Place::Type:
      item_.type = seen;
      break;
    case Place::Id:
      item_.id = seen;
      break;
    case Place::Name:
      item_.name = seen;
      break;
    case Place::ToolUseId:
      item_.tool_use_id = seen;
      break;
    case Place::IsError:
      item_.is_error = seen;
      break;
    case Place::Source:
      item_.source = seen;
      break;
  }
}

void EntryShapeReader::take_item() {
  const ItemMembers members{span_of(item_.type),        span_of(item_.id),       span_of(item_.name),
                            span_of(item_.tool_use_id), span_of(item_.is_error), span_of(item_.source)};
  const ItemShape shape = item_shape(members, *storage_);
  any_block_ = any_block_ || shape.block;
  any_text_ = any_text_ || shape.text;
  if (shape.kind != ItemShape::Kind::Other) blocks_.push_back({shape.shape, shape.kind == ItemShape::Kind::Call});
}

bool EntryShapeReader::finish(std::string_view entry_type, std::size_t entry, EntryShapes& out) {
  if (entry_type != "user" && entry_type != "assistant") return false;
  const ShapeRole role = entry_type == "user" ? ShapeRole::User : ShapeRole::Assistant;
  const std::size_t before = out.size();
  ShapeMessage shape{.role = role, .first = static_cast<std::uint32_t>(out.blocks.size()), .entry = entry};
  std::optional<SourceShape> content;
  if (content_ != Content::None) {
    content = SourceShape{content_ != Content::Unusable, content_ == Content::Blocks, any_text_};
    for (const Block& block : blocks_) {
      if (block.call == (role == ShapeRole::Assistant)) out.blocks.push_back(block.shape);
    }
  }
  settle_shape(shape, content,
               {span_of(row_.text), span_of(row_.visible_only), span_of(row_.queued), span_of(row_.model_content)},
               out);
  if (out.size() == before) return false;
  // What the conversion reads as a typed prompt (its text the message's string content, the line
  // marked as nothing else), noted where it lies so that the user's older texts are read without
  // reading their lines again.
  const bool plain = role == ShapeRole::User && content_ == Content::Blocks && prompt_.text.data() != nullptr &&
                     row_.text.text.data() == nullptr && row_.visible_only.text.data() == nullptr &&
                     row_.queued.text.data() == nullptr && row_.model_content.text.data() == nullptr;
  const char* line = line_.data();
  const char* at = prompt_.text.data();
  if (plain && line != nullptr && at >= line && at + prompt_.text.size() <= line + line_.size() &&
      line_.size() <= std::numeric_limits<std::uint32_t>::max()) {
    ShapeMessage& made = out.messages.back();
    made.prompt_at = static_cast<std::uint32_t>(at - line);
    made.prompt_size = static_cast<std::uint32_t>(prompt_.text.size());
    made.prompt_escaped = prompt_.escaped;
  }
  return true;
}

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

void EntryShapes::take_storage(EntryShapes& other) {
  for (auto& copy : other.decoded) decoded.push_back(std::move(copy));
  for (auto& kept : other.kept_) kept_.push_back(std::move(kept));
  other.decoded.clear();
  other.kept_.clear();
  other.free_ = nullptr;
  other.free_size_ = 0;
}

void EntryShapes::keep_entries(std::size_t begin, std::size_t end) {
  auto first = std::lower_bound(messages.begin(), messages.end(), begin,
                                [](const ShapeMessage& message, std::size_t entry) { return message.entry < entry; });
  auto last = std::lower_bound(first, messages.end(), end,
                               [](const ShapeMessage& message, std::size_t entry) { return message.entry < entry; });
  const std::uint32_t blocks_from = first == last ? 0 : first->first;
  const std::uint32_t blocks_to = first == last ? 0 : (last - 1)->first + (last - 1)->count;
  if (first != messages.begin()) {
    for (auto it = first; it != last; ++it) it->first -= blocks_from;
    blocks.erase(blocks.begin() + blocks_to, blocks.end());
    blocks.erase(blocks.begin(), blocks.begin() + blocks_from);
    messages.erase(last, messages.end());
    messages.erase(messages.begin(), first);
    return;
  }
  messages.erase(last, messages.end());
  blocks.erase(blocks.begin() + blocks_to, blocks.end());
}

void read_entry_shape(std::string_view entry_type, std::string_view text, std::size_t entry, EntryShapes& out) {
  if (entry_type != "user" && entry_type != "assistant") return;
  const ShapeRole role = entry_type == "user" ? ShapeRole::User : ShapeRole::Assistant;
  Skim skim(text);
  skim.space();
  if (!skim.at('{')) return;
  ShapeMessage shape{.role = role, .first = static_cast<std::uint32_t>(out.blocks.size()), .entry = entry};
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
  settle_shape(shape, content, {row_text, visible_only, queued, model_content}, out);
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

void read_range(const std::vector<StoredEntry>& entries, std::size_t begin, std::size_t end, EntryShapes& out) {
  out.messages.reserve(out.messages.size() + (end - begin));
  out.blocks.reserve(out.blocks.size() + (end - begin));  // most entries hold one call or result at most
  for (std::size_t i = begin; i < end; ++i) {
    const auto& entry = entries[i];
    read_entry_shape(entry.entry_type(), entry.json(), i, out);
  }
}

}  // namespace

EntryShapes read_entry_shapes(const std::vector<StoredEntry>& entries, std::size_t begin, std::size_t end) {
  EntryShapes out;
  out.read_to = std::max(begin, std::min(end, entries.size()));
  end = std::min(end, entries.size());
  if (begin >= end) return out;
  const std::size_t count = end - begin;
  const unsigned threads =
      static_cast<unsigned>(std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), kMaxShapeThreads,
                                                   std::max<std::size_t>(1, count / kShapesPerThread)}));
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

}  // namespace tavik::session
