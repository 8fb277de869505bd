/*
 * Finds the first word by decoding forward to the first white space, and returns a view into the
 * caller's text, which must outlive it.
 */
#include "platform/text/leading_word.hpp"

#include "platform/text/text.hpp"

namespace tavik::text {

std::string_view leading_word(std::string_view s) {
  std::size_t end = 0;
  while (end < s.size()) {
    const auto d = decode_at(s, end);
    if (is_white_space(d.scalar)) break;
    end += d.length;
  }
  return s.substr(0, end);
}

}  // namespace tavik::text
