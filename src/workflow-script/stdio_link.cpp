/*
 * Carries JSON lines between the script host and its run over two file descriptors. The reader
 * thread started by the constructor splits the input into lines: an abort goes straight to the
 * callback, and other objects are queued for `receive`. `call` writes its request and takes the
 * next queued line as the reply, with no matching by id, so calls must not overlap. The queue and
 * the `ended_` flag are shared under `mutex_`, and once set the flag stays set.
 */
#include "workflow-script/stdio_link.hpp"

#include <cerrno>
#include <string>

#include <unistd.h>

#include "workflow-script/protocol.hpp"

namespace tavik::workflow_script {

StdioLink::StdioLink(int in_fd, int out_fd, std::function<void()> on_abort)
    : in_fd_(in_fd), out_fd_(out_fd), on_abort_(std::move(on_abort)) {
  reader_ = std::thread([this] { read_loop(); });
}

StdioLink::~StdioLink() {
  // The reader may be blocked in read(): it ends with the process (the host exits right after).
  if (reader_.joinable()) reader_.detach();
}

void StdioLink::read_loop() {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(in_fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // A read may end mid-line: after `{"a":1}\n{"b"` the first object is handled and `{"b"` stays
    // in the buffer until its newline arrives.
    for (std::size_t nl; (nl = buffer.find('\n', start)) != std::string::npos; start = nl + 1) {
      auto parsed = json::parse(std::string_view(buffer).substr(start, nl - start));
      if (!parsed || !parsed->is_object()) continue;
      if (parsed->value("t", std::string()) == protocol::kAbort) {
        // Called before the mutex is taken, so the callback may itself call `stop_waiting` without
        // deadlocking.
        on_abort_();
        std::lock_guard lock(mutex_);
        ended_ = true;
        ready_.notify_all();
        continue;
      }
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(*parsed));
      ready_.notify_all();
    }
    buffer.erase(0, start);
  }
  // The run is gone: nothing will answer, so the script must stop.
  on_abort_();
  std::lock_guard lock(mutex_);
  ended_ = true;
  ready_.notify_all();
}

std::optional<json::Value> StdioLink::receive() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return !lines_.empty() || ended_; });
  // Lines queued before the end are still handed out; nullopt comes only when none are left.
  if (lines_.empty()) return std::nullopt;
  json::Value line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

void StdioLink::write_line(const json::Value& message) {
  const std::string line = protocol::encode_line(message);
  std::size_t done = 0;
  // A pipe may accept only part of a line, so the rest is written from `done` onwards.
  while (done < line.size()) {
    const ssize_t n = ::write(out_fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the run is gone; the reader sees the end and stops the script
    done += static_cast<std::size_t>(n);
  }
}

json::Value StdioLink::call(json::Value request) {
  write_line(request);
  if (auto reply = receive()) return std::move(*reply);
  const std::string stopped(protocol::kAborted);
  return {{"error", stopped}, {"fail", stopped}};
}

void StdioLink::notify(json::Value notice) { write_line(notice); }

void StdioLink::stop_waiting() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  lines_.clear();
  ready_.notify_all();
}

}  // namespace tavik::workflow_script
