#pragma once
// The JSON text of an entry an open session keeps, shared rather than copied. A loaded session's
// entries are views into the few buffers its file was read into, each view keeping its buffer
// alive: a hundred thousand entries then cost a few large allocations instead of one each, and
// reading the file is the only copy of its bytes. An entry written while the session runs owns
// its text alone. Copying a StoredText costs a reference count, never its bytes.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tavik::session {

class StoredText {
 public:
  StoredText() = default;
  // Owns `text` (moved, not copied).
  StoredText(std::string text)  // NOLINT: implicit, so text is given as a string is
      : StoredText(std::make_shared<const std::string>(std::move(text))) {}
  // Views `text`, which `owner` keeps alive.
  StoredText(std::shared_ptr<const void> owner, std::string_view text) : owner_(std::move(owner)), text_(text) {}

  std::string_view view() const { return text_; }
  operator std::string_view() const { return text_; }  // NOLINT: implicit, to read as a string does
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  std::size_t find(std::string_view what, std::size_t from = 0) const { return text_.find(what, from); }
  // What keeps the bytes alive; two texts with one owner share a buffer.
  const std::shared_ptr<const void>& owner() const { return owner_; }

  friend bool operator==(const StoredText& a, const StoredText& b) { return a.text_ == b.text_; }
  friend bool operator==(const StoredText& a, std::string_view b) { return a.text_ == b; }

 private:
  explicit StoredText(std::shared_ptr<const std::string> held) : owner_(held), text_(*held) {}

  std::shared_ptr<const void> owner_;
  std::string_view text_;
};

}  // namespace tavik::session
