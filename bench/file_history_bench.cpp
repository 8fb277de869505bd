// File history: what a backup costs before an Edit of a large file, what the next prompt's
// snapshot costs after it, and a rewind of many files.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "session/file_history.hpp"

namespace {

namespace stdfs = std::filesystem;
namespace fh = tavik::session::file_history;
using tavik::session::FileHistoryStore;

struct Scratch {
  Scratch() {
    root = stdfs::temp_directory_path() / ("tavik-fh-bench-" + std::to_string(std::random_device{}()));
    stdfs::create_directories(root / "work");
    store = {root / "projects", root / "work", (root / "work").string(), "sess-bench"};
  }
  ~Scratch() {
    std::error_code ec;
    stdfs::remove_all(root, ec);
  }
  void put(const stdfs::path& rel, const std::string& bytes) {
    stdfs::create_directories((root / "work" / rel).parent_path());
    std::ofstream(root / "work" / rel, std::ios::binary) << bytes;
  }
  stdfs::path root;
  FileHistoryStore store;
};

// The first change of a 10 MB file in a turn: the hook's backup before the Edit.
void BM_FileHistoryBackupBeforeEdit10MB(benchmark::State& state) {
  Scratch s;
  const std::string big(10 << 20, 'x');
  s.put("big.txt", big);
  int turn = 0;
  for (auto _ : state) {
    const std::string id = "m" + std::to_string(turn++);
    if (!fh::take_snapshot(s.store, id).ok()) state.SkipWithError("snapshot failed");
    state.PauseTiming();
    // A new session each round, so the file is untracked and the backup is made.
    s.store.session_id = "sess-" + std::to_string(turn);
    state.ResumeTiming();
    if (!fh::track_file(s.store, s.root / "work" / "big.txt", id).ok()) state.SkipWithError("track failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(big.size()));
}
BENCHMARK(BM_FileHistoryBackupBeforeEdit10MB)->Unit(benchmark::kMillisecond);

// The next prompt's snapshot after an Edit of a 10 MB file: a comparison and a new backup version.
void BM_FileHistorySnapshotAfterEdit10MB(benchmark::State& state) {
  Scratch s;
  std::string big(10 << 20, 'x');
  s.put("big.txt", big);
  (void)fh::take_snapshot(s.store, "m0");
  (void)fh::track_file(s.store, s.root / "work" / "big.txt", "m0");
  int turn = 1;
  for (auto _ : state) {
    state.PauseTiming();
    big[static_cast<std::size_t>(turn) % big.size()] = static_cast<char>('a' + turn % 26);  // the Edit
    s.put("big.txt", big);
    state.ResumeTiming();
    if (!fh::take_snapshot(s.store, "m" + std::to_string(turn++)).ok()) state.SkipWithError("snapshot failed");
  }
}
BENCHMARK(BM_FileHistorySnapshotAfterEdit10MB)->Unit(benchmark::kMillisecond);

// A snapshot when nothing changed: a 10 MB file compared with its backup.
void BM_FileHistorySnapshotUnchanged10MB(benchmark::State& state) {
  Scratch s;
  s.put("big.txt", std::string(10 << 20, 'x'));
  (void)fh::take_snapshot(s.store, "m0");
  (void)fh::track_file(s.store, s.root / "work" / "big.txt", "m0");
  int turn = 1;
  for (auto _ : state) {
    if (!fh::take_snapshot(s.store, "m" + std::to_string(turn++)).ok()) state.SkipWithError("snapshot failed");
  }
}
BENCHMARK(BM_FileHistorySnapshotUnchanged10MB)->Unit(benchmark::kMillisecond);

// Rewinding 100 changed files of 4 KiB, back and forth between two prompts.
void BM_FileHistoryRewind100Files(benchmark::State& state) {
  Scratch s;
  const std::string before(4096, 'b'), after(4096, 'a');
  for (int i = 0; i < 100; ++i) s.put("src/f" + std::to_string(i) + ".txt", before);
  (void)fh::take_snapshot(s.store, "m1");
  for (int i = 0; i < 100; ++i) {
    (void)fh::track_file(s.store, s.root / "work" / ("src/f" + std::to_string(i) + ".txt"), "m1");
    s.put("src/f" + std::to_string(i) + ".txt", after);
  }
  (void)fh::take_snapshot(s.store, "m2");
  bool back = true;
  for (auto _ : state) {
    auto outcome = fh::rewind_to_snapshot(s.store, back ? "m1" : "m2");
    const auto* report = std::get_if<tavik::session::FileHistoryRewindReport>(&outcome);
    if (report == nullptr || report->restored_count != 100) state.SkipWithError("rewind did not restore 100 files");
    back = !back;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100);
}
BENCHMARK(BM_FileHistoryRewind100Files)->Unit(benchmark::kMillisecond);

}  // namespace
