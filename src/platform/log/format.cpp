/*
 * Assembles one log line in a single string: time stamp, level, span chain, message, then fields.
 * Text reaches it by two routes: messages only have their control characters escaped, while field
 * values go through format_value, which also decides on quoting. Both routes share one escape
 * table, so a line feed looks the same in either. No state is kept between calls.
 */
#include "platform/log/format.hpp"

#include <cstdio>
#include <ctime>

namespace tavik::log {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Trace:
      return "\x1b[35m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Error:
      return "\x1b[31m";
  }
  return "";
}

void append_escaped_control(std::string& out, unsigned char c) {
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u{%x}", c);
      out += buf;
    }
  }
}

void append_message(std::string& out, std::string_view message) {
  for (char ch : message) {
    // Through a signed char, bytes from 0x80 up would compare below 0x20 and be escaped; the cast
    // lets UTF-8 text pass unchanged.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      append_escaped_control(out, c);
    } else {
      out += ch;
    }
  }
}

void append_fields(std::string& out, const std::vector<std::pair<std::string, std::string>>& fields) {
  bool first = true;
  for (const auto& [name, value] : fields) {
    if (!first) out += ' ';
    first = false;
    out += name;
    out += '=';
    out += format_value(value);
  }
}

}  // namespace

std::string format_timestamp(Clock::time_point time) {
  auto since = time.time_since_epoch();
  // Rounding down rather than towards zero keeps the fraction non-negative before 1970: -0.25 s
  // becomes second -1 plus 750000 microseconds.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
  return buf;
}

std::string format_value(std::string_view value) {
  // An empty value starts out as not bare, so it is written as "" and stays visible after the
  // equals sign.
  bool bare = !value.empty();
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    // A space or '=' forces the quotes but is copied as it is inside them: a=b becomes "a=b".
    if (c <= 0x20 || c == 0x7f || c == '"' || c == '\\' || c == '=') {
      bare = false;
      break;
    }
  }
  if (bare) return std::string(value);
  std::string out = "\"";
  for (char ch : value) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      append_escaped_control(out, c);
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

std::string format_line(Clock::time_point time, Level level, const std::vector<SpanRef>& spans,
                        std::string_view message, std::initializer_list<Field> fields, bool colour) {
  std::string out;
  out.reserve(64 + message.size());
  std::string stamp = format_timestamp(time);
  if (colour) {
    out += kDim;
    out += stamp;
    out += kReset;
  } else {
    out += stamp;
  }
  out += ' ';
  std::string_view name = level_name(level);
  // Needs names of at most five characters, since the unsigned subtraction would wrap for a longer
  // one; INFO gets one leading space.
  std::string padded(5 - name.size(), ' ');
  padded += name;
  if (colour) {
    out += level_colour(level);
    out += padded;
    out += kReset;
  } else {
    out += padded;
  }
  out += ' ';
  for (const SpanRef& span : spans) {
    if (colour) {
      out += kBold;
      out += span.name;
      out += kReset;
    } else {
      out += span.name;
    }
    if (!span.fields.empty()) {
      out += '{';
      append_fields(out, span.fields);
      out += '}';
    }
    // Each span ends in a colon, and a single space follows the last one, so without spans the
    // message comes straight after the level.
    out += ':';
  }
  if (!spans.empty()) out += ' ';
  append_message(out, message);
  for (const Field& f : fields) {
    out += ' ';
    out += f.name;
    out += '=';
    out += format_value(f.value);
  }
  out += '\n';
  return out;
}

}  // namespace tavik::log
