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
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      ++n;
    }
  }
  return n;
}

std::string text_chip_label(std::uint32_t id, std::size_t line_breaks) {
  if (line_breaks == 0) return "[Pasted text #" + std::to_string(id) + "]";
  return "[Pasted text #" + std::to_string(id) + " +" + std::to_string(line_breaks) + " lines]";
}

std::string image_chip_label(std::uint32_t id) { return "[Image #" + std::to_string(id) + "]"; }

PasteResult insert_text_paste(std::string_view raw, std::string_view composer_text,
                              std::vector<protocol::StoredPastedContent>& contents, std::size_t cursor,
                              std::uint32_t next_paste_id) {
  PasteResult result;
  result.next_paste_id = next_paste_id;
  std::string text = sanitize_pasted_text(raw);
  if (!text.empty() && count_line_breaks(text) == 0 && composer_text.empty() && text.starts_with('!')) {
    text.erase(0, 1);
    result.switch_to_bash = true;
  }
  const std::size_t breaks = count_line_breaks(text);
  std::string insert;
  if (text.size() > kPasteChipBytes || breaks > kPasteChipLineBreaks) {
    insert = text_chip_label(next_paste_id, breaks);
    protocol::StoredPastedContent record;
    record.id = next_paste_id;
    record.type = "text";
    record.content = std::move(text);
    contents.push_back(std::move(record));
    result.next_paste_id = next_paste_id + 1;
  } else {
    insert = std::move(text);
  }
  const std::size_t p = text::floor_char_boundary(composer_text, std::min(cursor, composer_text.size()));
  result.text.reserve(composer_text.size() + insert.size());
  result.text.append(composer_text.substr(0, p));
  result.text.append(insert);
  result.text.append(composer_text.substr(p));
  result.cursor = p + insert.size();
  return result;
}

}  // namespace tavik::promptinput
