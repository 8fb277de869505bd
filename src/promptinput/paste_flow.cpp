/*
 * Turns pasted text into composer text. insert_text_paste cleans a paste and either inserts it
 * directly or stores it as a record and inserts a bracketed label, the chip, in its place.
 * merge_into_previous_chip joins a further piece to the newest text record when that record's
 * label stands at or near the end of the composer. It finds the chip by rebuilding the label from
 * the record's id and line breaks, so label format and counting must stay the same for both.
 * Merging leaves the records untouched and returns the new content.
 */
#include "promptinput/paste_flow.hpp"

#include <algorithm>

#include "platform/text/text.hpp"

namespace tavik::promptinput {

std::string sanitize_pasted_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\x1b') {
      if (i + 1 < raw.size() && raw[i + 1] == '[') {
        // Skips an escape sequence up to its final byte: in ESC "[31mred" the scan stops at "m"
        // and only "red" is kept. An unterminated sequence swallows the rest of the text.
        std::size_t j = i + 2;
        while (j < raw.size() && !(raw[j] >= 0x40 && raw[j] <= 0x7E)) ++j;
        i = j;  // the final byte goes too; past the end when there is none
      }
      continue;
    }
    if (c == '\r') {
      out += '\n';
    } else if (c == '\t') {
      out += "    ";
    } else {
      out += c;
    }
  }
  return out;
}

std::size_t count_line_breaks(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      ++n;
      // A CR LF pair counts once, so "a\r\nb\rc" has two breaks.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      ++n;
    }
  }
  return n;
}

std::string text_chip_label(std::uint32_t id, std::size_t line_breaks) {
  // The number is of breaks, not lines: "a\nb\nc" is labelled "+2 lines".
  if (line_breaks == 0) return "[Pasted text #" + std::to_string(id) + "]";
  return "[Pasted text #" + std::to_string(id) + " +" + std::to_string(line_breaks) + " lines]";
}

std::string image_chip_label(std::uint32_t id) { return "[Image #" + std::to_string(id) + "]"; }

protocol::StoredPastedContent image_paste_record(std::string data, std::optional<std::string> media_type,
                                                 std::optional<std::string> filename, std::uint32_t id) {
  protocol::StoredPastedContent out;
  out.id = id;
  out.type = "image";
  out.content = std::move(data);
  // An empty string is treated like a missing one, so the record does not end up with a blank type
  // or name.
  out.media_type = media_type && !media_type->empty() ? std::move(*media_type) : std::string("image/png");
  out.filename = filename && !filename->empty() ? std::move(*filename) : std::string("Pasted image");
  return out;
}

std::string strip_bang_prefix(std::string_view text) {
  if (text.starts_with('!')) text.remove_prefix(1);
  return std::string(text);
}

PasteResult insert_text_paste(std::string_view raw, std::string_view composer_text,
                              std::vector<protocol::StoredPastedContent>& contents, std::size_t cursor,
                              std::uint32_t next_paste_id) {
  PasteResult result;
  result.next_paste_id = next_paste_id;
  std::string text = sanitize_pasted_text(raw);
  // Only a single-line paste into an empty composer switches mode: "!ls" goes in as "ls". Beside
  // existing text the "!" stays literal.
  if (!text.empty() && count_line_breaks(text) == 0 && composer_text.empty() && text.starts_with('!')) {
    text = strip_bang_prefix(text);
    result.switch_to_bash = true;
  }
  // Counted on the cleaned text that gets stored, because the merge recounts the stored content to
  // find this label again.
  const std::size_t breaks = count_line_breaks(text);
  std::string insert;
  // Either limit is enough, and text exactly at both limits is still inserted directly.
  if (text.size() > kPasteChipBytes || breaks > kPasteChipLineBreaks) {
    insert = text_chip_label(next_paste_id, breaks);
    protocol::StoredPastedContent record;
    record.id = next_paste_id;
    record.type = "text";
    record.content = std::move(text);
    contents.push_back(std::move(record));
    // An id is used up only when a record is stored.
    result.next_paste_id = next_paste_id + 1;
  } else {
    insert = std::move(text);
  }
  // A cursor past the end is clamped first, then moved to a character boundary so that the two
  // halves do not split a multi-byte character.
  const std::size_t p = text::floor_char_boundary(composer_text, std::min(cursor, composer_text.size()));
  result.text.reserve(composer_text.size() + insert.size());
  result.text.append(composer_text.substr(0, p));
  result.text.append(insert);
  result.text.append(composer_text.substr(p));
  result.cursor = p + insert.size();
  return result;
}

namespace {

// Characters a terminal or the composer may leave behind a chip while a paste arrives in pieces.
bool ignorable(char32_t c) {
  if (text::is_white_space(c)) return true;
  static constexpr std::u32string_view kMarks = U"!\"'(),-./:;?[\\]_{|}\u00B7\u2014\u2022\u2026\u2234";
  return kMarks.find(c) != std::u32string_view::npos;
}

// Empty input passes, which lets a bare "Thinking…" through as a stray tail.
bool only_ignorable(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const text::DecodedScalar d = text::decode_at(s, i);
    if (!ignorable(d.scalar)) return false;
    i += d.length;
  }
  return true;
}

bool all_non_ascii(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const text::DecodedScalar d = text::decode_at(s, i);
    if (d.scalar <= 0x7F) return false;
    i += d.length;
  }
  return true;
}

// Limits are in bytes: up to 48 when every character is non-ASCII, otherwise 24. A tail with a
// line break, or of ASCII spaces alone, is refused, and so is " ls", since its letters may be the
// user's own typing.
bool acceptable_stray_tail(std::string_view tail) {
  if (tail.empty() || tail.size() > 48) return false;
  if (tail.find_first_of("\r\n") != std::string_view::npos) return false;
  if (all_non_ascii(tail)) return true;
  if (tail.size() > 24) return false;
  std::string_view trimmed = text::trim(tail);
  if (trimmed.empty()) return false;
  static constexpr std::string_view kThinking = "Thinking\u2026";
  if (trimmed.starts_with(kThinking)) return only_ignorable(text::trim(trimmed.substr(kThinking.size())));
  return only_ignorable(trimmed);
}

}  // namespace

const char* merge_outcome_name(ChipMerge::Outcome outcome) {
  switch (outcome) {
    case ChipMerge::Outcome::Merged:
      return "merged";
    case ChipMerge::Outcome::NoTextChip:
      return "no_text_chip";
    case ChipMerge::Outcome::PromptTailMismatch:
      return "prompt_tail_mismatch";
    case ChipMerge::Outcome::CursorNotAtEnd:
      return "cursor_not_at_end";
  }
  return "merged";
}

ChipMerge merge_into_previous_chip(std::string_view raw, std::string_view composer_text,
                                   const std::vector<protocol::StoredPastedContent>& contents, std::size_t cursor) {
  ChipMerge result;
  // Searches from the back for the newest text record, so images pasted after it do not hide it.
  auto last = std::find_if(contents.rbegin(), contents.rend(), [](const auto& c) { return c.type == "text"; });
  if (last == contents.rend()) return result;
  const std::string old_content = last->content.value_or("");
  const std::string label = text_chip_label(last->id, count_line_breaks(old_content));
  std::size_t start = 0;
  std::string_view tail;
  if (composer_text.ends_with(label)) {
    start = composer_text.size() - label.size();
  } else {
    const std::size_t found = composer_text.rfind(label);
    tail = found == std::string_view::npos ? std::string_view{} : composer_text.substr(found + label.size());
    if (found == std::string_view::npos || !acceptable_stray_tail(tail)) {
      result.outcome = ChipMerge::Outcome::PromptTailMismatch;
      result.expected_label = label;
      // The reported tail is the label's length plus 16 bytes: a 25-byte label in a 100-byte
      // composer starts it at byte 59. The loop then skips UTF-8 continuation bytes so that it
      // begins on a whole character.
      const std::size_t keep = label.size() + 16;
      std::size_t from = composer_text.size() > keep ? composer_text.size() - keep : 0;
      while (from < composer_text.size() && (static_cast<unsigned char>(composer_text[from]) & 0xC0) == 0x80) ++from;
      result.actual_tail = std::string(composer_text.substr(from));
      return result;
    }
    start = found;
  }
  // Checked after the label, so a mismatch is reported first when both fail. A cursor past the end
  // is refused too.
  if (cursor != composer_text.size()) {
    result.outcome = ChipMerge::Outcome::CursorNotAtEnd;
    result.cursor = cursor;
    return result;
  }
  result.outcome = ChipMerge::Outcome::Merged;
  result.chip_id = last->id;
  result.stray_tail_bytes = tail.size();
  // The stray tail moves into the content, between the old text and the new piece, so replacing it
  // in the composer does not lose it. The old content is joined as stored, without a second
  // cleaning.
  result.content = old_content + sanitize_pasted_text(tail) + sanitize_pasted_text(raw);
  // The label is rebuilt under the same id because the count may have grown: "a\nb" joined by
  // "\nc" goes from "+1 lines" to "+2 lines". Everything from the old label on is replaced.
  result.text =
      std::string(composer_text.substr(0, start)) + text_chip_label(last->id, count_line_breaks(result.content));
  result.cursor = result.text.size();
  return result;
}

}  // namespace tavik::promptinput
