/*
 * Runs an external clipboard tool on the async loop and blocks the calling thread for its output,
 * asking for a PNG first and for text only when no image came back. The bytes must be recognised
 * as an image before they count as one, and text that names an image file is loaded as an image
 * too. The result therefore carries an image, a text or neither, but not both.
 */
#include "tui/runner/clipboard_paste.hpp"

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <vector>

#include "platform/process/process.hpp"
#include "platform/text/base64.hpp"
#include "platform/base/environment.hpp"

namespace tavik::tui::runner {
namespace {

constexpr std::chrono::milliseconds kToolTime{2000};

// The tool's output when it ran and succeeded with something to give.
std::optional<std::string> run_tool(const async::LoopHandle& loop, std::string program, std::vector<std::string> args) {
  process::Command command;
  command.program = std::move(program);
  command.args = std::move(args);
  command.timeout = kToolTime;
  command.kill_grace = std::chrono::milliseconds(200);
  command.output_cap = 256u << 20;  // a screenshot is a few megabytes; never cut one in half
  auto promise = std::make_shared<std::promise<Result<process::Outcome>>>();
  auto done = promise->get_future();
  // The promise and the command are parameters because a coroutine moves its parameters into its
  // own frame, while captures would stay in the closure, a local of this function.
  auto run = [](std::shared_ptr<std::promise<Result<process::Outcome>>> out, process::Command c) -> async::Task<void> {
    out->set_value(co_await process::run(std::move(c)));
  };
  // A refused spawn returns here, since nothing would fulfil the promise and done.get() would
  // wait.
  if (!loop.spawn(run(promise, std::move(command))).valid()) return std::nullopt;
  Result<process::Outcome> outcome = Error("the runtime has stopped");
  try {
    outcome = done.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
  // Failure, truncation and empty output all become none, which is what makes the caller ask again
  // for text.
  if (!outcome || !outcome->success() || outcome->out.truncated || outcome->out.bytes.empty()) return std::nullopt;
  return std::move(outcome->out.bytes);
}

bool set(const char* name) { return env::non_empty(name).has_value(); }

}  // namespace

ClipboardContent read_clipboard(const async::LoopHandle& loop) {
  std::optional<std::string> image_bytes;
  std::optional<std::string> text;
  // With both variables set only wl-paste is tried; xclip is no fallback when it fails.
  if (set("WAYLAND_DISPLAY")) {
    image_bytes = run_tool(loop, "wl-paste", {"--no-newline", "--type", "image/png"});
    if (!image_bytes) text = run_tool(loop, "wl-paste", {"--no-newline"});
  } else if (set("DISPLAY")) {
    image_bytes = run_tool(loop, "xclip", {"-selection", "clipboard", "-t", "image/png", "-o"});
    if (!image_bytes) text = run_tool(loop, "xclip", {"-selection", "clipboard", "-o"});
  }
  ClipboardContent out;
  if (image_bytes) {
    if (auto image = input::recognise_image(*image_bytes)) {
      out.image = input::PastedImage{text::base64_encode(image->bytes), std::move(image->media_type), std::nullopt,
                                     std::nullopt, std::nullopt};
      return out;
    }
    // Not an image after all (a tool that ignores the type asked for): it is the text.
    text = std::move(image_bytes);
  }
  if (!text) return out;
  if (auto image = input::load_image_file(*text)) {
    out.image = std::move(*image);
    return out;
  }
  out.text = std::move(text);
  return out;
}

}  // namespace tavik::tui::runner
