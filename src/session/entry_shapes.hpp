#pragma once
// The shape of stored transcript entries: which of them become messages, with which role, and
// the ids, names and outcomes of their tool calls and results. That is all a long session's
// older messages are read for when its conversation is rebuilt for the model (the count of the
// conversation and the tally of its calls, through the pairing repair), and reading just that
// straight from the stored text is several times cheaper than building each entry as a JSON tree
// and then as a message. A transcript loaded as text has them read while its lines are read
// (transcript_load.hpp), each line then still at hand.
//
// An entry has a shape exactly when the engine's conversion gives it a message, and the shape
// holds that message's tool calls (of an assistant message) or tool results (of a user message),
// in order; every other block is left out (nothing that reads shapes looks at them). The ids and
// names are copied into the shapes, so they outlive the entries they were read from.
//
// The stored text was checked as JSON when it was read or written (stored_entry.hpp); text that
// was never checked may read as something the parser would refuse.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/member_parse.hpp"
#include "session/stored_entry.hpp"

namespace tavik::session {

// The role of the message an entry becomes.
enum class ShapeRole : unsigned char { User, Assistant };

// A tool call of an assistant message, or a tool result of a user message.
struct ShapeBlock {
  std::string_view id;
  std::string_view name;  // a call's
  bool is_error = false;  // a result's
};

struct ShapeMessage {
  ShapeRole role = ShapeRole::User;
  // Whether the message holds text of its own (a text block, text content, the row's own text, a
  // queued input's reminder): one that holds none, a user message of tool results alone, gives
  // nothing of what the user said, and need not be converted to find it.
  bool texts = false;
  // A typed prompt, a user message that is its text alone (its content a string, the entry with
  // no member that gives it another form), read where the line was at hand: the string as stored,
  // quotes included, is [prompt_at, prompt_at + prompt_size) of the entry's text, with escapes
  // when `prompt_escaped`. None when prompt_size is 0 (also where shapes are read without it).
  bool prompt_escaped = false;
  std::uint32_t first = 0;  // its blocks: [first, first + count) of EntryShapes::blocks
  std::uint32_t count = 0;
  std::uint32_t prompt_at = 0;
  std::size_t entry = 0;  // the entry it was read from
  std::uint32_t prompt_size = 0;
};

struct EntryShapes;
EntryShapes read_entry_shapes(const std::vector<StoredEntry>& entries, std::size_t begin, std::size_t end);

// An allocator whose resize() leaves the new elements unwritten, for lists that are sized first
// and then filled on several threads (read_entry_shapes): writing them on the one thread that
// sizes the list would cost what filling it costs. Only for lists whose every element is
// written before it is read.
template <class T>
struct UnwrittenAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnwrittenAllocator<U>;
  };
  UnwrittenAllocator() = default;
  template <class U>
  UnwrittenAllocator(const UnwrittenAllocator<U>&) noexcept {}  // NOLINT: as std::allocator converts
  template <class U>
  void construct(U*) noexcept {}
  template <class U, class... Args>
  void construct(U* at, Args&&... args) {
    ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
  }
};

struct EntryShapes {
  std::vector<ShapeMessage, UnwrittenAllocator<ShapeMessage>> messages;
  std::vector<ShapeBlock, UnwrittenAllocator<ShapeBlock>> blocks;
  std::vector<std::unique_ptr<std::string>> decoded;  // ids and names the text escapes
  // The entries read end here: of those before it (from the first read), every one that has a
  // shape has it here.
  std::size_t read_to = 0;

  // A copy of `bytes` that lives as long as these shapes. The ids and names are copied next to
  // each other as they are read: where they lie in the stored text, far apart, every later read
  // of one (the repair, the tally) would wait for memory.
  std::string_view keep(std::string_view bytes);

  std::span<const ShapeBlock> blocks_of(const ShapeMessage& message) const {
    return {blocks.data() + message.first, message.count};
  }
  std::size_t size() const { return messages.size(); }

  // Keeps what `other` copied its ids and names into for as long as these shapes live: shapes
  // gathered from `other` keep its views.
  void take_storage(EntryShapes& other);
  // Drops the shapes of entries outside [begin, end) (their blocks too); what is kept of the ids
  // and names stays.
  void keep_entries(std::size_t begin, std::size_t end);

 private:
  friend EntryShapes read_entry_shapes(const std::vector<StoredEntry>& entries, std::size_t begin, std::size_t end);
  std::vector<std::unique_ptr<char[]>> kept_;
  std::size_t kept_block_ = 0;  // the size of the last block made
  char* free_ = nullptr;
  std::size_t free_size_ = 0;
};

// Appends the shape of one entry (of kind `entry_type`, stored as `text`) when it has one.
void read_entry_shape(std::string_view entry_type, std::string_view text, std::size_t entry, EntryShapes& out);

// The shapes of entries [begin, end), in order; a large stretch is read on several threads.
EntryShapes read_entry_shapes(const std::vector<StoredEntry>& entries, std::size_t begin, std::size_t end);

// Reads an entry's shape while its line is checked (json::read_string_members with this as its
// observer), so that a line read for the store is walked once: what read_entry_shape gives for
// the same text.
//
//   reader.start(shapes);
//   if (json::read_string_members(line, keys, members, reader) ...) reader.finish(kind, entry, shapes);
class EntryShapeReader final : public json::ValueObserver {
 public:
  // Before each line; the ids and names it reads are copied into `out`. `line`: the text about to
  // be read, where a typed prompt is found by its place in it (none is noted without it).
  void start(EntryShapes& out, std::string_view line = {});
  bool member(std::string_view key) override;
  bool item() override;
  void value(std::string_view literal, bool escaped) override;
  // After a line that was checked whole, of kind `entry_type`: appends its shape to `out` (the
  // shapes given to start()) when it has one, and says whether it did.
  bool finish(std::string_view entry_type, std::size_t entry, EntryShapes& out);

  struct Literal {
    std::string_view text;  // null: not seen
    bool escaped = false;
  };

 private:
  enum class Place : unsigned char {
    Message,
    Content,
    Item,
    RowText,
    VisibleOnly,
    Queued,
    ModelContent,
    Type,
    Id,
    Name,
    ToolUseId,
    IsError,
    Source,
  };
  enum class Content : unsigned char { None, Unusable, Empty, Blocks };
  struct Block {
    ShapeBlock shape;
    bool call = false;  // a call; else a result
  };
  bool push(Place place) {
    stack_.push_back(place);
    return true;
  }
  void take_item();

  EntryShapes* storage_ = nullptr;
  std::string_view line_;
  Literal prompt_;  // the message's content, when a string
  std::vector<Place> stack_;
  Content content_ = Content::None;
  bool any_block_ = false;
  bool any_text_ = false;
  struct {
    Literal text, visible_only, queued, model_content;
  } row_;
  struct {
    Literal type, id, name, tool_use_id, is_error, source;
  } item_;
  std::vector<Block> blocks_;  // the calls and results of the content, in order
};

}  // namespace tavik::session
