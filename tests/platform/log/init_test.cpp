// The installed log end to end inside one process: filter from TAVIK_LOG, standard error as the
// destination, spdlog's default logger bridged in, spans, and whole lines from many threads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/log/log.hpp"

namespace tavik::log {
namespace {

// Logging is installed once for the whole process, so a single test walks through all the steps in
// order.
TEST(LogInit, FiltersFormatsBridgesAndNeverTearsLines) {
  // The process id keeps test runs going on at the same time from sharing a file.
  std::string path =
      (std::filesystem::temp_directory_path() / ("tavik-log-init-" + std::to_string(::getpid()) + ".txt")).string();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // Keeps the real standard error so that it can be put back once the records are written.
  int saved = ::dup(2);
  ASSERT_EQ(::dup2(fd, 2), 2);
  ::close(fd);

  ::setenv("TAVIK_LOG", "info,tavik::noisy=off,worker=debug,third_party=warn", 1);
  ::setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(enabled(Level::Error, "tavik::cli"));  // nothing installed yet
  ASSERT_TRUE(init_logging(false).ok());
  ASSERT_TRUE(init_logging(true).ok());  // a second installation is ignored

  info("tavik::cli", "tavik-cli: hello", {{"path", "/a b"}});
  debug("tavik::cli", "dropped: below info");
  // The off directive for tavik::noisy also covers targets below it and beats the info base, even
  // for an error.
  error("tavik::noisy::x", "dropped: target off");
  {
    // The span lasts until the end of this block, so only the warning inside carries job{id=7}.
    Span job("job", {{"id", "7"}});
    warn("tavik::cli", "inside");
  }
  spdlog::info("bridged record");  // a library logging through spdlog's default logger
  spdlog::default_logger()->debug("dropped: bridged debug");
  // This logger shares the default logger's sinks, so its records reach the same filter, which
  // takes the logger's name as the target.
  auto third = std::make_shared<spdlog::logger>("third_party", spdlog::default_logger()->sinks().begin(),
                                                spdlog::default_logger()->sinks().end());
  // At trace spdlog itself holds nothing back, so the dropped info record below is the filter's
  // doing.
  third->set_level(spdlog::level::trace);
  third->info("dropped: third_party is at warn");
  third->warn("third party warning");

  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      // Each thread writes 200 copies of its own letter, a to h, so a line mixed from two threads
      // would show.
      std::string payload(200, static_cast<char>('a' + t));
      for (int i = 0; i < 200; ++i) debug("worker", "w", {{"t", payload}});
    });
  }
  // All threads must end before descriptor 2 is put back, or late records would miss the file.
  for (auto& th : threads) th.join();

  ::dup2(saved, 2);
  ::close(saved);
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The lines are in memory by now, so the file goes before the first assertion that could end the
  // test early.
  std::filesystem::remove(path);

  // Guards the fixed indexes below: four single records come first, then the workers' lines.
  ASSERT_GE(lines.size(), 5u);
  // Skips the 27 characters of the stamp, which differ from run to run.
  EXPECT_EQ(lines[0].substr(27), "  INFO tavik-cli: hello path=\"/a b\"");
  EXPECT_EQ(lines[1].substr(27), "  WARN job{id=7}: inside");
  EXPECT_EQ(lines[2].substr(27), "  INFO bridged record");
  EXPECT_EQ(lines[3].substr(27), "  WARN third party warning");
  size_t worker_lines = 0;
  for (size_t i = 4; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    ASSERT_EQ(l.find("dropped"), std::string::npos) << l;
    ASSERT_EQ(l.size(), 27u + 11u + 200u) << l;  // stamp, " DEBUG w t=", payload: whole
    char c = l.back();
    // The last letter stands for the whole payload: 200 equal letters mean that no other thread
    // cut in.
    ASSERT_EQ(l.substr(l.size() - 200), std::string(200, c));
    ++worker_lines;
  }
  // 8 threads with 200 records each make 1600 lines, so none was lost.
  EXPECT_EQ(worker_lines, 8u * 200u);
  for (const auto& l : lines) EXPECT_EQ(l.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace tavik::log
