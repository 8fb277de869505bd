#include "tools-core/output_progress.hpp"

#include <cstring>
#include <utility>

#include "platform/text/text.hpp"

namespace tavik::tools_core {
namespace {

std::uint64_t count_lines(std::string_view bytes) {
  std::uint64_t n = 0;
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (nl == nullptr) break;
    ++n;
    p = static_cast<const char*>(nl) + 1;
  }
  return n;
}

// The lines of `bytes` as the shell runner decodes them: a "\r" before each line end goes.
std::string decoded_lines(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (;;) {
    const auto nl = bytes.find('\n');
    std::string_view line = bytes.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.append(line);
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    bytes.remove_prefix(nl + 1);
  }
  return text::to_valid_utf8(out);
}

}  // namespace

OutputProgress::OutputProgress(async::Sender<tool::ToolProgressEvent> progress, Clock::duration step,
                               std::size_t keep_bytes)
    : progress_(std::move(progress)), step_(step), keep_bytes_(keep_bytes == 0 ? 1 : keep_bytes) {}

void OutputProgress::add(bool is_stdout, std::string_view chunk, Clock::time_point now) {
  Pending& pending = is_stdout ? out_ : err_;
  pending.bytes.append(chunk);
  // Trimmed lazily, so that a flood costs a copy per `keep_bytes` rather than per chunk.
  if (pending.bytes.size() > 2 * keep_bytes_) trim(pending);
  if (now - last_sent_ >= step_) flush(false, now);
}

// Keeps the newest `keep_bytes` of `pending`, starting at a line's start when one begins there.
void OutputProgress::trim(Pending& pending) {
  if (pending.bytes.size() <= keep_bytes_) return;
  std::size_t cut = pending.bytes.size() - keep_bytes_;
  if (cut > 0 && pending.bytes[cut - 1] != '\n') {
    const auto nl = pending.bytes.find('\n', cut);
    // Inside the one long line that fills what is kept: cut through it.
    if (nl != std::string::npos && nl + 1 < pending.bytes.size()) cut = nl + 1;
  }
  pending.skipped_lines += count_lines(std::string_view(pending.bytes).substr(0, cut));
  pending.bytes.erase(0, cut);
}

void OutputProgress::send(Pending& pending, const char* kind, bool finished) {
  trim(pending);
  std::size_t end = pending.bytes.size();
  std::size_t rest = end;  // where the bytes kept for the next event begin
  if (!finished) {
    const auto nl = pending.bytes.rfind('\n');
    if (nl != std::string::npos) {
      end = nl;
      rest = nl + 1;
    } else if (pending.bytes.size() < keep_bytes_) {
      return;  // an unfinished line, still short: it goes out once it ends
    }
  } else if (end > 0 && pending.bytes[end - 1] == '\n') {
    --end;
  }
  if (end == 0 && rest == 0 && pending.skipped_lines == 0) return;
  std::string text;
  if (pending.skipped_lines > 0) {
    text = "… +" + std::to_string(pending.skipped_lines) + " lines skipped";
    if (rest > 0) text.push_back('\n');
  }
  if (rest > 0) text += decoded_lines(std::string_view(pending.bytes).substr(0, end));
  pending.bytes.erase(0, rest);
  pending.skipped_lines = 0;
  (void)progress_.send({kind, std::move(text), std::nullopt});
}

void OutputProgress::flush(bool finished, Clock::time_point now) {
  const auto before = out_.bytes.size() + err_.bytes.size() + out_.skipped_lines + err_.skipped_lines;
  send(out_, "stdout", finished);
  send(err_, "stderr", finished);
  const auto after = out_.bytes.size() + err_.bytes.size() + out_.skipped_lines + err_.skipped_lines;
  if (after != before) last_sent_ = now;
}

}  // namespace tavik::tools_core
