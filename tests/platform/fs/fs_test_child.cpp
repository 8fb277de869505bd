// Test helper: runs one file-layer operation in its own process so the tests can race real
// processes against each other and kill them at will.
//
//   append <path> <tag-letter> <count> <lock 0|1>     append <count> tagged lines
//   write-loop <path> <size>                          rewrite <path> forever, new version each time
//   write-limited <path> <size> <max-file-bytes>      one atomic write under RLIMIT_FSIZE
//   hold <path>                                       lock, say "locked", wait for a stdin line
//   hold-then-replace <path>                          as hold, then unlink the lock file, lock a
//                                                     fresh one, drop the old lock, say
//                                                     "relocked", wait for stdin end
//   increment <lock> <counter> <n> <remove 0|1>       n locked read-increment-write cycles
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/fs/append.hpp"
#include "platform/fs/atomic_write.hpp"
#include "platform/fs/file_lock.hpp"
#include "platform/fs/files.hpp"
#include "version_content.hpp"

namespace fs = tavik::fs;

namespace {

int fail(const tavik::Error& e) {
  std::cout << "error: " << e.message() << std::endl;
  return 1;
}

void say(const char* word) { std::cout << word << std::endl; }

void wait_for_line() {
  std::string line;
  std::getline(std::cin, line);
}

std::string tagged_line(char tag, int index) {
  char head[32];
  std::snprintf(head, sizeof head, "%c:%06d:", tag, index);
  return std::string(head) + std::string(300, tag);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::string mode = argv[1];
  std::string path = argv[2];

  if (mode == "append" && argc == 6) {
    char tag = argv[3][0];
    int count = std::atoi(argv[4]);
    fs::AppendOptions options{.lock = std::strcmp(argv[5], "1") == 0};
    for (int i = 0; i < count; ++i) {
      if (auto st = fs::append_line(path, tagged_line(tag, i), options); !st) return fail(st.error());
    }
    return 0;
  }
  if (mode == "write-loop" && argc == 4) {
    size_t size = std::strtoull(argv[3], nullptr, 10);
    for (unsigned long version = 0;; ++version) {
      if (auto st = fs::write_file_atomic(path, version_content(version, size)); !st) return fail(st.error());
      if (version == 0) say("started");
    }
  }
  if (mode == "write-limited" && argc == 5) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = std::strtoull(argv[4], nullptr, 10);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    auto st = fs::write_file_atomic(path, version_content(1, std::strtoull(argv[3], nullptr, 10)));
    if (!st) return fail(st.error());
    say("written");
    return 0;
  }
  if (mode == "hold" || mode == "hold-then-replace") {
    auto lock = fs::FileLock::lock(path);
    if (!lock) return fail(lock.error());
    say("locked");
    wait_for_line();
    if (mode == "hold") return 0;
    // Someone deletes the lock file and a newcomer locks a fresh one at the same path; the
    // old file's lock is then released (its waiters must notice it guards nothing).
    ::unlink(path.c_str());
    auto fresh = fs::FileLock::lock(path);
    if (!fresh) return fail(fresh.error());
    lock->unlock();
    say("relocked");
    wait_for_line();
    return 0;
  }
  if (mode == "increment" && argc == 6) {
    std::string counter = argv[3];
    int n = std::atoi(argv[4]);
    bool remove = std::strcmp(argv[5], "1") == 0;
    for (int i = 0; i < n; ++i) {
      auto lock = fs::FileLock::lock(path);
      if (!lock) return fail(lock.error());
      auto text = fs::read_file_if_exists(counter);
      if (!text) return fail(text.error());
      long value = text->has_value() ? std::atol((*text)->c_str()) : 0;
      // A plain, non-atomic rewrite: only the lock keeps increments from being lost.
      std::FILE* f = std::fopen(counter.c_str(), "w");
      if (!f) return 3;
      std::fprintf(f, "%ld", value + 1);
      std::fclose(f);
      if (remove) {
        if (auto st = lock->unlock_and_remove(); !st) return fail(st.error());
      }
    }
    return 0;
  }
  std::cerr << "fs_test_child: bad arguments\n";
  return 2;
}
