#include "acp/server/framing.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

#include "platform/text/text.hpp"

namespace tavik::acp::framing {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// ASCII digits with an optional leading '+', within u64.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The body length a header block declares: the first content-length line decides alone.
std::optional<std::uint64_t> declared_length(std::string_view block) {
  while (true) {
    const std::size_t end = block.find("\r\n");
    const std::string_view line = block.substr(0, end);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view name = text::trim(line.substr(0, colon));
      if (text::ascii_iequals(name, "content-length")) return parse_length(text::trim(line.substr(colon + 1)));
    }
    if (end == std::string_view::npos) return std::nullopt;
    block.remove_prefix(end + 2);
  }
}

std::string_view trim_frame_space(std::string_view s) {
  while (!s.empty() && is_frame_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_frame_space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool is_frame_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

void FrameDecoder::append(std::string_view bytes) {
  // Compact only once the consumed prefix outweighs what is left, so a long run of small
  // messages does not move the remaining bytes on every read.
  if (start_ > 0 && start_ >= buffer_.size() - start_) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  const std::size_t needed = buffer_.size() + bytes.size();
  if (needed > buffer_.capacity()) {
    // Grow by doubling, but never past what the largest message allowed needs: left to itself
    // the string would double from just under the limit to twice the limit.
    const std::size_t ceiling = max_ + kGrowthSlack;
    buffer_.reserve(std::max(needed, std::min(buffer_.capacity() * 2, ceiling)));
  }
  buffer_.append(bytes);
}

void FrameDecoder::consume(std::size_t n) {
  start_ += n;
  scanned_ = 0;
  if (start_ >= buffer_.size()) {
    // A large message leaves a large buffer behind; give it back rather than holding the peak
    // for the rest of the connection.
    if (buffer_.capacity() > kRetainedCapacity) {
      std::string().swap(buffer_);
    } else {
      buffer_.clear();
    }
    start_ = 0;
  }
}

void FrameDecoder::drop_leading_blanks() {
  const std::string_view p = pending();
  const auto first = std::find_if(p.begin(), p.end(), [](char c) { return !is_frame_space(c); });
  if (first != p.begin()) consume(static_cast<std::size_t>(first - p.begin()));
}

bool FrameDecoder::detect_mode() {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  for (;;) {
    const std::string_view p = pending();
    const auto first = std::find_if(p.begin(), p.end(), [](char c) { return !is_frame_space(c); });
    // White space before the first message carries nothing: drop it as it comes.
    consume(static_cast<std::size_t>(first - p.begin()));
    const std::string_view rest = pending();
    if (rest.empty()) return false;
    if (stream_start_) {
      if (rest.size() < kBom.size() && kBom.substr(0, rest.size()) == rest) return false;
      stream_start_ = false;
      if (rest.substr(0, kBom.size()) == kBom) {
        consume(kBom.size());
        continue;
      }
    }
    if (rest.front() == '{') {
      mode_ = FramingMode::NewlineDelimited;
      return true;
    }
    // Header framing only when the stream starts as a header does: a field name, optional
    // blanks, then a colon. Taking every other first byte for the start of a header block
    // would swallow a client whose stream opens with a stray line, a byte-order mark or a JSON
    // array: its newline-framed messages never contain the blank line that ends a block, so they
    // pile up as one endless header and the client waits for answers that never come. Read as
    // lines instead, the stray line gets a parse error and every message after it is served.
    // Any field name a header-framed client may send (the token characters of HTTP) still picks
    // header framing.
    std::size_t i = 0;
    const auto is_name = [](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
             std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    };
    while (i < rest.size() && is_name(rest[i])) ++i;
    const bool named = i > 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    if (i == rest.size()) {
      if (rest.size() <= max_) return false;
      mode_ = FramingMode::NewlineDelimited;  // an endless first "name": the line limit handles it
      return true;
    }
    mode_ = named && rest[i] == ':' ? FramingMode::ContentLength : FramingMode::NewlineDelimited;
    return true;
  }
}

Decoded FrameDecoder::next() {
  // Discard the rest of an oversize message first.
  if (skip_ > 0) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, pending().size()));
    consume(n);
    skip_ -= n;
    if (skip_ > 0) return {};
  }
  if (mode_ == FramingMode::Undetected && !detect_mode()) return {};
  return mode_ == FramingMode::NewlineDelimited ? next_line() : next_header_frame();
}

Decoded FrameDecoder::next_line() {
  while (true) {
    if (discarding_line_) {
      const std::string_view p = pending();
      const std::size_t found = p.find('\n');
      if (found == std::string_view::npos) {
        consume(p.size());
        return {};
      }
      consume(found + 1);
      discarding_line_ = false;
      continue;
    }
    // Blank lines carry nothing and a line's leading blanks are trimmed anyway: drop them as
    // they come, so a flood of white space between messages is never buffered.
    if (scanned_ == 0) drop_leading_blanks();
    const std::string_view p = pending();
    const std::size_t found = p.find('\n', scanned_);
    if (found == std::string_view::npos) {
      scanned_ = p.size();
      if (p.size() > max_) {
        Decoded d{DecodeKind::Oversize, {}, p.size()};
        consume(p.size());
        discarding_line_ = true;
        return d;
      }
      return {};
    }
    const std::string_view line = trim_frame_space(p.substr(0, found));
    if (line.size() > max_) {
      Decoded d{DecodeKind::Oversize, {}, line.size()};
      consume(found + 1);
      return d;
    }
    std::string body(line);
    consume(found + 1);
    if (body.empty()) continue;
    return {DecodeKind::Frame, std::move(body), 0};
  }
}

Decoded FrameDecoder::next_header_frame() {
  while (true) {
    const std::string_view p = pending();
    if (body_length_) {
      if (p.size() < *body_length_) return {};
      std::string body(p.substr(0, *body_length_));
      consume(*body_length_);
      body_length_.reset();
      return {DecodeKind::Frame, std::move(body), 0};
    }
    if (p.size() < kHeaderEnd.size()) return {};
    // Resume the search where the last one ended, minus the bytes that could start the end mark.
    const std::size_t from = scanned_ >= kHeaderEnd.size() ? scanned_ - (kHeaderEnd.size() - 1) : 0;
    const std::size_t end = p.find(kHeaderEnd, from);
    if (end == std::string_view::npos) {
      scanned_ = p.size();
      if (p.size() > max_) {
        // A header block that never ends: drop it, keeping the bytes that could start its end.
        Decoded d{DecodeKind::Oversize, {}, p.size()};
        consume(p.size() - (kHeaderEnd.size() - 1));
        return d;
      }
      return {};
    }
    const std::string_view block = p.substr(0, end);
    const std::size_t body_start = end + kHeaderEnd.size();
    std::optional<std::uint64_t> length;
    if (text::is_valid_utf8(block)) length = declared_length(block);
    consume(body_start);
    if (!length) continue;
    if (*length > max_) {
      Decoded d{DecodeKind::Oversize, {}, *length};
      skip_ = *length;
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, pending().size()));
      consume(n);
      skip_ -= n;
      return d;
    }
    body_length_ = static_cast<std::size_t>(*length);
  }
}

std::string frame_outbound(std::string_view body, FramingMode mode) {
  std::string out;
  if (mode == FramingMode::ContentLength) {
    out.reserve(body.size() + 32);
    out.append("Content-Length: ").append(std::to_string(body.size())).append(kHeaderEnd);
    out.append(body);
  } else {
    out.reserve(body.size() + 1);
    out.append(body);
    out.push_back('\n');
  }
  return out;
}

}  // namespace tavik::acp::framing
