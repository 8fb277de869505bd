/*
 * Turns the md4c parser's events into styled lines. The callbacks at the end pass the events to
 * one MarkdownRenderer, which gathers text in pending_, moves it as styled spans into spans_, the
 * unfinished line, and finishes that line into lines_; finish() hands the lines over once the
 * parse is done. While a table cell is open its text goes to the TableCollector instead and
 * becomes lines when the table ends. List markers wait in pending_prefix_ for content to stand in
 * front of. Block and span events first flush the gathered text, so it is drawn under the state it
 * was read in.
 */
#include "message/markdown_render.hpp"

#include <md4c.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "markdown/table_render.hpp"
#include "message/code_highlight.hpp"
#include "message/html_entities.hpp"
#include "platform/text/text.hpp"

namespace tavik::message::markdown_render {
namespace {

using term::Line;
using term::Span;
using term::Style;

enum class InlineKind { Emphasis, Strong, Link };

// `next` is the number the coming item gets; it matters only for ordered lists.
struct ListLevel {
  bool ordered = false;
  std::uint64_t next = 1;
};

// True also for a line without spans. An empty row of a code block holds one blank and so does not
// count, which lets it survive the trimming of empty lines.
bool is_empty_line(const Line& l) {
  return std::all_of(l.spans.begin(), l.spans.end(), [](const Span& s) { return s.content.empty(); });
}

std::string joined(const std::vector<Span>& spans) {
  std::string s;
  for (const Span& sp : spans) s += sp.content;
  return s;
}

// Only trailing blanks and line ends are cut: "<br/>" with a line feed after it is a break, one
// with a blank in front is not.
bool is_line_break_html(std::string_view html) {
  std::string_view t = html;
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\n' || t.back() == '\r'))
    t.remove_suffix(1);
  return text::ascii_iequals(t, "<br>") || text::ascii_iequals(t, "<br/>") || text::ascii_iequals(t, "<br />");
}

// "&#x41;" is cut to "41", which read as hex gives 65, the letter A. The digits must be consumed
// whole: a stray character, or a value too large for 32 bits, returns the entity as written. Zero
// and values above 0x10FFFF become the replacement character.
std::string decode_entity(std::string_view e) {
  if (e.size() > 3 && e[1] == '#') {
    const bool hex = e[2] == 'x' || e[2] == 'X';
    std::string_view digits = e.substr(hex ? 3 : 2);
    if (!digits.empty() && digits.back() == ';') digits.remove_suffix(1);
    std::uint32_t cp = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
    if (ec == std::errc() && ptr == digits.data() + digits.size()) {
      std::string out;
      text::append_utf8(out, cp == 0 || cp > 0x10FFFF ? text::kReplacementChar : char32_t(cp));
      return out;
    }
    return std::string(e);
  }
  // A name HTML does not define stays as written, as the parser left it.
  if (e.size() > 2 && e.front() == '&' && e.back() == ';') {
    if (auto value = named_character_reference(e.substr(1, e.size() - 2))) return std::string(*value);
  }
  return std::string(e);
}

// Piece i of an attribute runs from offset i to offset i + 1, and the offset equal to the size
// ends the loop. "a&amp;b" has the offsets 0, 1, 6 and 7 and gives "a&b".
std::string attribute_text(const MD_ATTRIBUTE& a) {
  std::string out;
  if (a.text == nullptr) return out;
  if (a.substr_offsets == nullptr) return std::string(a.text, a.size);
  for (std::size_t i = 0; a.substr_offsets[i] < a.size; ++i) {
    const MD_OFFSET begin = a.substr_offsets[i], end = a.substr_offsets[i + 1];
    std::string_view piece(a.text + begin, end - begin);
    switch (a.substr_types[i]) {
      case MD_TEXT_ENTITY:
        out += decode_entity(piece);
        break;
      case MD_TEXT_NULLCHAR:
        text::append_utf8(out, text::kReplacementChar);
        break;
      default:
        out += piece;
        break;
    }
  }
  return out;
}

CellAlign align_of(MD_ALIGN a) {
  switch (a) {
    case MD_ALIGN_LEFT:
      return CellAlign::Left;
    case MD_ALIGN_CENTER:
      return CellAlign::Center;
    case MD_ALIGN_RIGHT:
      return CellAlign::Right;
    case MD_ALIGN_DEFAULT:
      return CellAlign::None;
  }
  return CellAlign::None;
}

// A table line as drawn: the record layout's bold label becomes a bold span.
Line table_line(std::string_view l, const Style& style) {
  namespace tr = markdown::table_render;
  if (l.starts_with(tr::kBoldOn)) {
    // The markers themselves are dropped: the label between them is drawn bold and the rest in the
    // plain style. Without a closing marker the line is kept whole.
    const std::size_t off = l.find(tr::kBoldOff);
    if (off != std::string_view::npos) {
      Line line;
      line.spans.emplace_back(std::string(l.substr(tr::kBoldOn.size(), off - tr::kBoldOn.size())), style.bold());
      line.spans.emplace_back(std::string(l.substr(off + tr::kBoldOff.size())), style);
      return line;
    }
  }
  return Line(Span(std::string(l), style));
}

class MarkdownRenderer {
 public:
  MarkdownRenderer(const MarkdownStyles& styles, std::uint16_t width)
      : styles_(styles), width_(std::max<std::uint16_t>(width, 1)) {}

  // To be called once, after the parse, since it moves the lines out. A marker still pending has
  // to enter spans_ before the last line is flushed, or it would be lost.
  term::Text finish() {
    flush_pending_text();
    if (pending_prefix_) flush_pending_prefix();
    if (!spans_.empty()) flush_line();
    while (!lines_.empty() && is_empty_line(lines_.back())) lines_.pop_back();
    term::Text out;
    out.lines = std::move(lines_);
    return out;
  }

  // ---- md4c callbacks ---------------------------------------------------------------------------

  void enter_block(MD_BLOCKTYPE type, void* detail) {
    flush_pending_text();
    switch (type) {
      case MD_BLOCK_DOC:
        break;
      case MD_BLOCK_P:
        begin_block();
        break;
      case MD_BLOCK_HTML:
        begin_block();
        in_html_block_ = true;
        break;
      case MD_BLOCK_H:
        begin_block();
        heading_level_ = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
        break;
      case MD_BLOCK_QUOTE:
        // When an empty line was due above the quote, begin_block has just settled it; the first
        // block inside the quote would ask for another, so that one is skipped.
        if (begin_block()) skip_next_blank_ = true;
        ++quote_depth_;
        break;
      case MD_BLOCK_CODE:
        start_code_block(*static_cast<MD_BLOCK_CODE_DETAIL*>(detail));
        break;
      case MD_BLOCK_UL:
        begin_block();
        list_stack_.push_back({false, 0});
        break;
      case MD_BLOCK_OL:
        begin_block();
        // Items count up from the number of the list's first item: a list typed 3, 3, 3 is shown
        // as 3, 4, 5.
        list_stack_.push_back({true, static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start});
        break;
      case MD_BLOCK_LI:
        start_item();
        break;
      case MD_BLOCK_HR:
        horizontal_rule();
        break;
      case MD_BLOCK_TABLE:
        begin_block();
        in_table_ = true;
        table_.start({});
        break;
      case MD_BLOCK_THEAD:
      case MD_BLOCK_TR:
        // The header arrives as a head block with a row block inside it, so the row is started
        // twice and ended twice. The second start replaces a row that is still empty, and the
        // second end finds no open row, which leaves exactly one header row.
        if (in_table_) table_.start_row();
        break;
      case MD_BLOCK_TBODY:
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        if (in_table_) {
          // Only header cells set the alignment, counted from the left; body cells share it
          // through their column.
          if (type == MD_BLOCK_TH)
            table_.set_column_align(header_column_++, align_of(static_cast<MD_BLOCK_TD_DETAIL*>(detail)->align));
          table_.start_cell();
        }
        break;
    }
  }

  void leave_block(MD_BLOCKTYPE type) {
    // Flushed while the block's state still holds. After the switch, code would be drawn as
    // ordinary text, a heading in the text style, and a cell's words would miss their cell.
    flush_pending_text();
    switch (type) {
      case MD_BLOCK_DOC:
        break;
      case MD_BLOCK_P:
        end_block();
        break;
      case MD_BLOCK_HTML:
        in_html_block_ = false;
        end_block();
        break;
      case MD_BLOCK_H:
        heading_level_ = 0;
        end_block();
        break;
      case MD_BLOCK_QUOTE:
        // The maximum keeps the unsigned depth from wrapping: 2 becomes 1, and 0 stays 0.
        quote_depth_ = std::max<std::size_t>(quote_depth_, 1) - 1;
        end_block();
        break;
      case MD_BLOCK_CODE:
        // Code that ends in a line feed has already finished its last line; only code without one
        // leaves a line open here.
        if (code_line_open_ || !spans_.empty()) end_code_line();
        in_code_block_ = false;
        code_language_.reset();
        code_line_open_ = false;
        end_block();
        skip_next_blank_ = true;
        break;
      case MD_BLOCK_UL:
      case MD_BLOCK_OL:
        if (!list_stack_.empty()) list_stack_.pop_back();
        end_block();
        break;
      case MD_BLOCK_LI:
        end_item();
        break;
      case MD_BLOCK_HR:
        break;
      case MD_BLOCK_TABLE:
        end_table();
        break;
      case MD_BLOCK_THEAD:
      case MD_BLOCK_TR:
        if (in_table_) table_.end_row();
        break;
      case MD_BLOCK_TBODY:
        break;
      case MD_BLOCK_TH:
      case MD_BLOCK_TD:
        if (in_table_) table_.end_cell();
        break;
    }
  }

  void enter_span(MD_SPANTYPE type, void* detail) {
    flush_pending_text();
    switch (type) {
      case MD_SPAN_EM:
        // Cells are collected as plain text, so emphasis in an open cell puts nothing on the
        // stack, and leave_span skips the removal under the same test.
        if (!table_takes()) inline_stack_.push_back(InlineKind::Emphasis);
        break;
      case MD_SPAN_STRONG:
        if (!table_takes()) inline_stack_.push_back(InlineKind::Strong);
        break;
      case MD_SPAN_A: {
        std::string target = attribute_text(static_cast<MD_SPAN_A_DETAIL*>(detail)->href);
        if (table_takes()) {
          table_.link_start(std::move(target));
        } else {
          inline_stack_.push_back(InlineKind::Link);
          link_target_ = std::move(target);
          // Counted in bytes of the unfinished line; end_link cuts the link text from the line at
          // this offset.
          link_start_ = joined(spans_).size();
        }
        break;
      }
      case MD_SPAN_IMG:
        push_inline(attribute_text(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src), styles_.muted);
        break;
      case MD_SPAN_CODE:
        in_code_span_ = true;
        // The pieces of a code span are gathered apart from pending_, so that the whole span is
        // drawn, or put between backticks in a table cell, as one unit.
        code_span_.clear();
        break;
      default:
        break;
    }
  }

  void leave_span(MD_SPANTYPE type) {
    // For "**b**" the "b" is drawn here, while Strong is still on the stack; flushed after the
    // removal, it would lose its bold.
    flush_pending_text();
    switch (type) {
      case MD_SPAN_EM:
        if (!table_takes()) remove_innermost(InlineKind::Emphasis);
        break;
      case MD_SPAN_STRONG:
        if (!table_takes()) remove_innermost(InlineKind::Strong);
        break;
      case MD_SPAN_A:
        if (table_takes()) {
          table_.link_end();
        } else {
          end_link();
        }
        break;
      case MD_SPAN_CODE:
        in_code_span_ = false;
        if (table_takes()) {
          table_.inline_code(code_span_);
        } else {
          push_inline(code_span_, styles_.inline_code);
        }
        code_span_.clear();
        break;
      default:
        break;
    }
  }

  void text(MD_TEXTTYPE type, std::string_view t) {
    if (in_code_span_) {
      if (type == MD_TEXT_SOFTBR || type == MD_TEXT_BR) {
        code_span_.push_back(' ');
      } else if (type == MD_TEXT_ENTITY) {
        code_span_ += decode_entity(t);
      } else {
        code_span_ += t;
      }
      return;
    }
    switch (type) {
      case MD_TEXT_NORMAL:
      case MD_TEXT_CODE:
      case MD_TEXT_LATEXMATH:
        append_pending(PendingKind::Text, t);
        break;
      case MD_TEXT_ENTITY:
        append_pending(PendingKind::Text, decode_entity(t));
        break;
      case MD_TEXT_NULLCHAR: {
        std::string r;
        text::append_utf8(r, text::kReplacementChar);
        append_pending(PendingKind::Text, r);
        break;
      }
      case MD_TEXT_HTML:
        // A line of an HTML block comes in pieces (its indent, its text, its line feed) and is
        // tested whole. Inline HTML comes one tag a piece: tested alone, so that "<br><br>" is two
        // breaks and a "<br>" beside another tag still ends the line.
        if (in_html_block_) {
          append_pending(PendingKind::Html, t);
        } else {
          flush_pending_text();
          html(t);
        }
        break;
      case MD_TEXT_BR:
      case MD_TEXT_SOFTBR:
        flush_pending_text();
        if (table_takes()) {
          table_.line_break();
        } else {
          flush_line();
        }
        break;
    }
  }

 private:
  enum class PendingKind { None, Text, Html };

  // The parser cuts text at every character that could have been markup; consecutive pieces
  // are one text as the renderer sees it, and the pieces of an HTML block are one run of lines.
  void append_pending(PendingKind kind, std::string_view t) {
    // Text and HTML never share a buffer: a change of kind flushes the older pieces first, which
    // also keeps them in source order.
    if (pending_kind_ != kind) flush_pending_text();
    pending_kind_ = kind;
    pending_.append(t);
  }

  void flush_pending_text() {
    const PendingKind kind = pending_kind_;
    pending_kind_ = PendingKind::None;
    if (kind == PendingKind::None) return;
    std::string t = std::move(pending_);
    // A moved-from string has no specified content, so it is cleared before the next piece is
    // appended.
    pending_.clear();
    if (kind == PendingKind::Html) {
      // An HTML block arrives with its line feeds; each line is one piece of HTML.
      std::size_t start = 0;
      while (start < t.size()) {
        std::size_t nl = t.find('\n', start);
        if (nl == std::string::npos) nl = t.size();
        html(std::string_view(t).substr(start, nl - start));
        start = nl + 1;
      }
      return;
    }
    if (table_takes()) {
      table_.text(t);
      return;
    }
    handle_text(t);
  }

  bool table_takes() const { return in_table_ && table_.cell_open(); }

  void html(std::string_view h) {
    if (!is_line_break_html(h)) return;
    // A table's cells are collected as plain text and drawn only at the table's end: ending the
    // renderer's line here would put an empty line above the table and run the cell's words
    // together. A break inside a cell counts as the cell's other line breaks do, a space.
    if (table_takes()) {
      table_.line_break();
    } else {
      flush_line();
    }
  }

  void remove_innermost(InlineKind k) {
    for (auto it = inline_stack_.rbegin(); it != inline_stack_.rend(); ++it) {
      if (*it == k) {
        // base() of a reverse iterator points one element past the one it stands for, hence the
        // step forward before erasing. With Strong, Emphasis, Strong on the stack, removing Strong
        // takes the last entry.
        inline_stack_.erase(std::next(it).base());
        return;
      }
    }
  }

  // Modifiers are added to the given style, so nested markup adds up: a link inside bold text is
  // both bold and underlined.
  Style with_inline(Style s) const {
    for (InlineKind k : inline_stack_) {
      switch (k) {
        case InlineKind::Emphasis:
          s.add_modifier(term::Modifier::Italic);
          break;
        case InlineKind::Strong:
          s.add_modifier(term::Modifier::Bold);
          break;
        case InlineKind::Link:
          s.add_modifier(term::Modifier::Underlined);
          break;
      }
    }
    return s;
  }

  // Adds a line even when spans_ is empty, so callers that want no empty line test spans_ first.
  // At quote depth 2 the line opens with "│ │ ".
  void flush_line() {
    Line line;
    if (quote_depth_ > 0) {
      std::string bars;
      for (std::size_t i = 0; i < quote_depth_; ++i) bars += "│ ";
      line.spans.emplace_back(std::move(bars), styles_.quote_bar);
    }
    for (Span& s : spans_) line.spans.push_back(std::move(s));
    spans_.clear();
    lines_.push_back(std::move(line));
  }

  // If the unfinished line is nothing but a list number, it is taken back and waits as the prefix
  // of whatever comes next. An empty line is not a number and gives false.
  bool take_number_marker() {
    if (auto m = number_marker(spans_, styles_.text)) {
      spans_.clear();
      pending_prefix_ = std::move(m);
      return true;
    }
    return false;
  }

  // Finishes the open line and adds the empty line between blocks; returns whether one was due,
  // even if it was skipped. None is due while a marker waits: a paragraph holding only "1."
  // followed by one holding "text" ends up as the single line "1. text".
  bool begin_block() {
    if (!take_number_marker() && !spans_.empty()) flush_line();
    const bool due = !pending_prefix_ && block_ended_;
    if (due) {
      if (skip_next_blank_) {
        skip_next_blank_ = false;
      } else {
        lines_.emplace_back();
      }
    }
    return due;
  }

  void end_block() {
    // A block that was only a number does not count as ended; its number stays pending for the
    // next block.
    if (take_number_marker()) return;
    if (pending_prefix_) flush_pending_prefix();
    if (!spans_.empty()) flush_line();
    block_ended_ = true;
  }

  void flush_pending_prefix() {
    if (!pending_prefix_) return;
    auto prefix = std::move(*pending_prefix_);
    pending_prefix_.reset();
    // Removes the empty lines above the marker, which keeps list items close together, and bare
    // number lines, which the new marker replaces. Only the content of a line decides whether it
    // is a number, so the style passed here has no effect.
    while (!lines_.empty() && (is_empty_line(lines_.back()) || number_marker(lines_.back().spans, Style{}))) {
      lines_.pop_back();
    }
    spans_.emplace_back(std::move(prefix.first), prefix.second);
  }

  void push_inline(std::string_view t, const Style& style) {
    // The marker must enter the line before the content it belongs to.
    flush_pending_prefix();
    spans_.emplace_back(std::string(t), with_inline(style));
  }

  void start_code_block(const MD_BLOCK_CODE_DETAIL& d) {
    begin_block();
    skip_next_blank_ = true;
    // Takes back the empty line that begin_block may just have added, so code sits directly under
    // the block before it.
    if (!lines_.empty() && is_empty_line(lines_.back())) lines_.pop_back();
    in_code_block_ = true;
    code_language_.reset();
    // An indented block has no fence character and so no language. For a fenced one the first word
    // of the info string is the language: "cpp title" gives "cpp". The scan goes scalar by scalar,
    // so white space outside ASCII ends the word too.
    if (d.fence_char != 0) {
      const std::string info = attribute_text(d.info);
      const std::string_view trimmed = text::trim(info);
      if (!trimmed.empty()) {
        std::size_t end = 0;
        while (end < trimmed.size()) {
          const text::DecodedScalar s = text::decode_at(trimmed, end);
          if (text::is_white_space(s.scalar)) break;
          end += s.length;
        }
        code_language_ = std::string(trimmed.substr(0, end));
      }
    }
    code_line_open_ = false;
  }

  // An empty code row becomes a line with one blank in the code style; a line without content
  // would be trimmed as empty. For "a", an empty row and "b", the second line feed finds neither
  // spans nor an open line and adds that blank.
  void end_code_line() {
    if (!spans_.empty()) {
      flush_line();
    } else if (!code_line_open_) {
      lines_.push_back(Line(Span(std::string(" "), styles_.code)));
    }
    code_line_open_ = false;
  }

  void start_item() {
    if (pending_prefix_) flush_pending_prefix();
    if (!spans_.empty()) flush_line();
    std::string prefix;
    const std::size_t depth = std::max<std::size_t>(list_stack_.size(), 1);
    // Two blanks for each level beyond the first: item 3 of an ordered list inside another list
    // gets the prefix "  3. ".
    for (std::size_t i = 1; i < depth; ++i) prefix += "  ";
    if (!list_stack_.empty()) {
      const ListLevel& level = list_stack_.back();
      prefix += level.ordered ? std::to_string(level.next) + ". " : std::string("- ");
    }
    pending_prefix_ = std::make_pair(std::move(prefix), styles_.text);
  }

  void end_item() {
    // An item that brought no content still has its marker pending; it is put on a line of its own
    // here.
    if (pending_prefix_) flush_pending_prefix();
    if (!spans_.empty()) flush_line();
    if (!list_stack_.empty() && list_stack_.back().ordered) ++list_stack_.back().next;
  }

  void horizontal_rule() {
    begin_block();
    spans_.emplace_back(std::string("---"), styles_.muted);
    flush_line();
    // The rule is complete on entry and leave_block does nothing for it, so the block is marked as
    // ended here.
    block_ended_ = true;
  }

  // The collector's lines go into lines_ whole, as they are already laid out for width_. The
  // column counter returns to 0 so that the next table's alignments start at its first column.
  void end_table() {
    std::vector<std::string> table_lines = render_table_lines(table_, width_);
    for (const std::string& l : table_lines) lines_.push_back(table_line(l, styles_.text));
    if (!table_lines.empty()) skip_next_blank_ = true;
    in_table_ = false;
    header_column_ = 0;
    end_block();
  }

  void end_link() {
    std::string target = link_target_.value_or(std::string());
    link_target_.reset();
    // Removed before the target is added, so the target itself is not underlined.
    remove_innermost(InlineKind::Link);
    const std::string all = joined(spans_);
    // A line break inside the link text finished the line the offset counted; the text is then
    // what the current line holds from there, never a cut character.
    const std::size_t from = std::min(text::ceil_char_boundary(all, link_start_), all.size());
    const std::string_view link_text =
        link_start_ <= all.size() ? std::string_view(all).substr(from) : std::string_view();
    // "see [docs](u)" has offset 4 and link text "docs", which gives "see docs (u)". A text equal
    // to its target gets no addition, and a link without text shows the target alone.
    if (!link_text.empty() && !target.empty() && link_text != target) {
      push_inline(" (" + target + ")", styles_.muted);
    } else if (link_text.empty() && !target.empty()) {
      push_inline(target, styles_.muted);
    }
  }

  void handle_text(std::string_view t) {
    if (!take_number_marker() && lines_.size() >= 2 && is_empty_line(lines_.back())) {
      // A list number left on a line of its own, an empty line after it: join it to this text.
      if (auto m = number_marker(lines_[lines_.size() - 2].spans, styles_.text)) {
        lines_.pop_back();
        lines_.pop_back();
        pending_prefix_ = std::move(m);
      }
    }
    std::size_t start = 0;
    bool first = true;
    if (in_code_block_) {
      flush_pending_prefix();
      while (true) {
        const std::size_t nl = t.find('\n', start);
        const std::string_view piece =
            t.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        // A line feed finishes the line before it, so the piece after the last one stays open. "a"
        // and "b", each with a line feed, give two lines and an empty last piece that adds
        // nothing.
        if (!first) end_code_line();
        first = false;
        if (!piece.empty()) {
          for (Span& s : highlight_code_line(piece, code_language_, styles_.code)) spans_.push_back(std::move(s));
          code_line_open_ = true;
        }
        if (nl == std::string_view::npos) break;
        start = nl + 1;
      }
      return;
    }
    const Style& base = heading_level_ == 0 ? styles_.text : heading_level_ == 1 ? styles_.heading1 : styles_.heading;
    while (true) {
      const std::size_t nl = t.find('\n', start);
      const std::string_view piece =
          t.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      // The last piece stays in spans_, so that the inline content after it continues on the same
      // line. Empty pieces leave a waiting marker pending.
      if (!first) flush_line();
      first = false;
      if (!piece.empty()) {
        flush_pending_prefix();
        spans_.emplace_back(std::string(piece), with_inline(base));
      }
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }

  MarkdownStyles styles_;
  std::uint16_t width_;
  std::vector<Line> lines_;
  std::vector<Span> spans_;
  std::vector<InlineKind> inline_stack_;
  std::vector<ListLevel> list_stack_;
  std::size_t quote_depth_ = 0;
  unsigned heading_level_ = 0;
  // Marker text and style waiting for the first content after it; flush_pending_prefix moves it
  // into spans_.
  std::optional<std::pair<std::string, Style>> pending_prefix_;
  std::optional<std::string> link_target_;
  std::size_t link_start_ = 0;
  std::optional<std::string> code_language_;
  bool in_code_block_ = false;
  // Set once the current code line has had content, which tells it from an empty row when spans_
  // is empty.
  bool code_line_open_ = false;
  // False until a first block ends and true from then on, so no empty line is put above the first
  // block.
  bool block_ended_ = false;
  // Cancels one empty line: it stays set until a begin_block that would have added one uses it up.
  bool skip_next_blank_ = false;
  bool in_table_ = false;
  std::size_t header_column_ = 0;
  TableCollector table_;
  bool in_html_block_ = false;
  bool in_code_span_ = false;
  std::string code_span_;
  PendingKind pending_kind_ = PendingKind::None;
  std::string pending_;
};

// `user` is the renderer handed to md_parse. A result other than 0 would make md4c stop parsing,
// so the callbacks return 0.
int on_enter_block(MD_BLOCKTYPE type, void* detail, void* user) {
  static_cast<MarkdownRenderer*>(user)->enter_block(type, detail);
  return 0;
}
int on_leave_block(MD_BLOCKTYPE type, void*, void* user) {
  static_cast<MarkdownRenderer*>(user)->leave_block(type);
  return 0;
}
int on_enter_span(MD_SPANTYPE type, void* detail, void* user) {
  static_cast<MarkdownRenderer*>(user)->enter_span(type, detail);
  return 0;
}
int on_leave_span(MD_SPANTYPE type, void*, void* user) {
  static_cast<MarkdownRenderer*>(user)->leave_span(type);
  return 0;
}
int on_text(MD_TEXTTYPE type, const MD_CHAR* t, MD_SIZE size, void* user) {
  // md4c does not end its text with a null character, so the size has to travel with the pointer.
  static_cast<MarkdownRenderer*>(user)->text(type, std::string_view(t, size));
  return 0;
}

}  // namespace

std::optional<std::pair<std::string, Style>> number_marker(const std::vector<Span>& spans, const Style& style) {
  const std::string all = joined(spans);
  // A view into `all`, so the digits must be copied into the result before that string goes out of
  // scope.
  std::string_view taken;
  std::string_view v = all;
  if (v.ends_with(". ")) {
    taken = v.substr(0, v.size() - 2);
  } else {
    // Reached by "12." and by a number with other white space after it: "12." with two blanks
    // behind it is trimmed and still gives "12. ".
    v = text::trim_end(v);
    if (!v.ends_with('.')) return std::nullopt;
    taken = v.substr(0, v.size() - 1);
  }
  // The test for emptiness is needed because all_of is true for an empty range, and a lone "."
  // would pass as a number. "1.2." fails on its inner dot.
  if (taken.empty() || !std::all_of(taken.begin(), taken.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::make_pair(std::string(taken) + ". ", style);
}

term::Text render_markdown(std::string_view text, const MarkdownStyles& styles, std::uint16_t width) {
  if (text.empty()) return {};
  MarkdownRenderer renderer(styles, width);
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = MD_FLAG_TABLES;
  parser.enter_block = on_enter_block;
  parser.leave_block = on_leave_block;
  parser.enter_span = on_enter_span;
  parser.leave_span = on_leave_span;
  parser.text = on_text;
  // MD_SIZE has 32 bits: a longer text is cut at that limit instead of having its length wrap to a
  // small number. The callbacks run inside this call, so the local renderer outlives them, and
  // finish() may follow directly.
  md_parse(text.data(), static_cast<MD_SIZE>(std::min<std::size_t>(text.size(), UINT32_MAX)), &parser, &renderer);
  return renderer.finish();
}

}  // namespace tavik::message::markdown_render
