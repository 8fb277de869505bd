/*
 * Builds one head block at a time from successive feed calls, which share head_, headers_ and
 * in_block_. A status line resets all three, so each answer replaces the one before. Header lines
 * collect in headers_, while head_.headers stays empty here.
 */
#include "platform/http/head_parser.hpp"

#include <string>

namespace tavik::http::detail {

namespace {

// Optional white space around a status text, a header name or value.
std::string trim_ows(std::string_view s) {
  const auto begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  const auto end = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(begin, end - begin + 1));
}

}  // namespace

HeadParser::Step HeadParser::feed(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    head_ = ResponseHead{};
    headers_.clear();
    in_block_ = true;
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      const std::string_view rest = line.substr(sp + 1);
      int status = 0;
      std::size_t i = 0;
      // At most three digits are read: "200 OK" gives 200 and "OK", "204" leaves the reason empty.
      for (; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) status = status * 10 + (rest[i] - '0');
      head_.status = status;
      if (i < rest.size()) head_.reason = trim_ows(rest.substr(i));
    }
    return Step::Began;
  }
  if (!in_block_) return Step::Ignored;
  if (line.empty()) {
    in_block_ = false;
    return Step::Ended;
  }
  // A fold needs a header to extend: "a: x" followed by "  y" gives "x y".
  if ((line.front() == ' ' || line.front() == '\t') && !headers_.empty()) {
    headers_.back().value += ' ' + trim_ows(line);
    return Step::Header;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return Step::Ignored;
  // The first colon splits, so values keep later ones.
  headers_.push_back(Header{trim_ows(line.substr(0, colon)), trim_ows(line.substr(colon + 1))});
  return Step::Header;
}

}  // namespace tavik::http::detail
