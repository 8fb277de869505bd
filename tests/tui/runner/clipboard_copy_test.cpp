#include <gtest/gtest.h>

#include <string>

#include "term/backend.hpp"
#include "tui/runner/resume_selection.hpp"

namespace tavik::tui::runner {
namespace {

// A terminal that keeps what reaches it, or refuses every write and flush.
class RecordingConsole final : public term::Backend {
 public:
  explicit RecordingConsole(bool broken) : broken_(broken) {}
  Status write(std::string_view bytes) override {
    ++writes;
    if (broken_) return Error("broken pipe");
    written.append(bytes);
    return ok_status();
  }
  Status flush() override {
    ++flushes;
    return broken_ ? Status(Error("broken pipe")) : ok_status();
  }
  Result<term::Size> size() override { return term::Size{80, 24}; }

  std::string written;
  int writes = 0;
  int flushes = 0;

 private:
  bool broken_;
};

// The sequence goes out in one write and is flushed; on a console that fails both, the copy is
// dropped quietly and the flush is still tried.
TEST(ClipboardCopy, WritesTheSequenceOnceAndDropsAFailure) {
  RecordingConsole ok(false);
  copy_to_clipboard(ok, "abc");
  EXPECT_EQ(ok.written, "\x1b]52;c;YWJj\x07");
  EXPECT_EQ(ok.writes, 1);
  EXPECT_EQ(ok.flushes, 1);

  RecordingConsole broken(true);
  copy_to_clipboard(broken, "abc");
  EXPECT_EQ(broken.writes, 1);
  EXPECT_EQ(broken.flushes, 1);
}

}  // namespace
}  // namespace tavik::tui::runner
