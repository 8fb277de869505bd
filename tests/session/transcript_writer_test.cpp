#include "session/transcript_writer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/runtime.hpp"
#include "session/paths.hpp"
#include "session/store_test_support.hpp"
#include "session/transcript_load.hpp"

namespace tavik::session {
namespace {

using async::Task;

TranscriptEntry chained(int i, const std::optional<std::string>& parent) {
  TranscriptEntry e = TranscriptEntry::make(i % 2 == 0 ? "user" : "assistant",
                                            {{"message", {{"content", "m" + std::to_string(i)}}}});
  e.uuid = "u-" + std::to_string(i);
  e.parent_uuid = parent;
  return e;
}

// Entries appended while earlier ones are being written land after them, each whole and once, and
// all of them are in the file when settle returns; a later writer of the session goes on after
// them.
TEST(TranscriptWriter, LinesLandInTheOrderAppendedAndAreAllInWhenSettled) {
  test::TempDir dir;
  const auto root = dir.path() / "projects";
  const auto path = transcript_path(root, "/w/p", "s1");
  async::Runtime rt;
  const auto written = rt.block_on([](std::filesystem::path root, std::filesystem::path path)
                                       -> Task<std::vector<TranscriptEntry>> {
    std::vector<TranscriptEntry> out;
    std::optional<std::string> parent;
    for (int writer = 0; writer < 2; ++writer) {
      TranscriptWriter transcript(root, "/w/p", "s1");
      for (int i = writer * 100; i < writer * 100 + 100; ++i) {
        out.push_back(transcript.append(chained(i, parent), "failed to write"));
        parent = out.back().uuid;
        // Now and then the loop lets the pool write what is queued, while more comes.
        if (i % 7 == 0) co_await async::yield_now();
      }
      co_await transcript.settle();
      auto loaded = read_transcript(path);
      EXPECT_TRUE(loaded.ok() && *loaded);
      if (loaded.ok() && *loaded) EXPECT_EQ((*loaded)->entries, out);
    }
    co_return out;
  }(root, path));
  ASSERT_EQ(written.size(), 200u);
  EXPECT_EQ(written.back().uuid, "u-199");
  EXPECT_EQ(written[100].parent_uuid, "u-99");
}

// Lines still queued when the runtime goes away (the process is ending before their write ran)
// are written all the same, in order.
TEST(TranscriptWriter, LinesQueuedWhenTheRuntimeEndsAreWrittenAllTheSame) {
  test::TempDir dir;
  const auto root = dir.path() / "projects";
  std::vector<TranscriptEntry> written;
  {
    async::Runtime rt;
    written = rt.block_on([](std::filesystem::path root) -> Task<std::vector<TranscriptEntry>> {
      TranscriptWriter transcript(root, "/w/p", "s1");
      std::vector<TranscriptEntry> out;
      std::optional<std::string> parent;
      for (int i = 0; i < 3; ++i) {
        out.push_back(transcript.append(chained(i, parent), "failed to write"));
        parent = out.back().uuid;
        // The first line's write is under way on the pool when the others are queued.
        if (i == 0) co_await async::yield_now();
      }
      co_return out;  // the loop ends here, before the writer could take the queued lines
    }(root));
  }
  auto loaded = read_transcript(transcript_path(root, "/w/p", "s1"));
  ASSERT_TRUE(loaded.ok() && *loaded);
  EXPECT_EQ((*loaded)->entries, written);
}

// The first line's write still waits for a pool thread when the runtime goes away (the pool's one
// thread is busy until after the loop has ended), so the pool drops its job unrun: that line is
// written all the same, before the lines queued behind it.
TEST(TranscriptWriter, ALineWhoseWriteThePoolDroppedUnrunIsWrittenBeforeTheLinesAfterIt) {
  test::TempDir dir;
  const auto root = dir.path() / "projects";
  std::vector<TranscriptEntry> written;
  {
    async::Runtime rt(async::Runtime::Options{.blocking_threads = 1});
    written = rt.block_on([](std::filesystem::path root) -> Task<std::vector<TranscriptEntry>> {
      async::spawn(async::blocking([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); })).detach();
      co_await async::yield_now();  // the sleeper's job is on the pool first
      TranscriptWriter transcript(root, "/w/p", "s1");
      std::vector<TranscriptEntry> out;
      std::optional<std::string> parent;
      for (int i = 0; i < 3; ++i) {
        out.push_back(transcript.append(chained(i, parent), "failed to write"));
        parent = out.back().uuid;
        if (i == 0) co_await async::yield_now();  // the first line's job waits behind the sleeper
      }
      co_return out;
    }(root));
  }
  auto loaded = read_transcript(transcript_path(root, "/w/p", "s1"));
  ASSERT_TRUE(loaded.ok() && *loaded);
  EXPECT_EQ((*loaded)->entries, written);
}

// A write that fails keeps the entries as they were stamped, and settling still ends.
TEST(TranscriptWriter, AFailedWriteKeepsTheEntriesAndSettles) {
  test::TempDir dir;
  test::write_bytes(dir.path() / "file", "x");  // the projects root is a file: no folder can be made
  async::Runtime rt;
  const auto entry = rt.block_on([](std::filesystem::path root) -> Task<TranscriptEntry> {
    TranscriptWriter transcript(root, "/w", "s1");
    TranscriptEntry stamped = transcript.append(chained(0, std::nullopt), "failed to write");
    co_await transcript.settle();
    co_return stamped;
  }(dir.path() / "file"));
  EXPECT_EQ(entry.uuid, "u-0");
  EXPECT_TRUE(entry.timestamp.has_value());
  EXPECT_EQ(test::read_bytes(dir.path() / "file"), "x");
}

}  // namespace
}  // namespace tavik::session
