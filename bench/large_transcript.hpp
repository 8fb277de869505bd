#pragma once
// The large transcript the session-store benchmarks load: 50,000 entries (by default) written by the store
// itself (user prompts, assistant answers with a tool call, tool-result batches) with a rewind
// fork every 1,000 entries, so branch selection has real work. About 20-28 MB depending on the
// prompt length.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "session/paths.hpp"
#include "session/transcript_file.hpp"
#include "platform/json/json.hpp"

namespace tavik::bench {

// An entry's text: `min_words` words and up to 59 more, quotes, escapes, multi-byte letters and
// line breaks among them.
inline std::string transcript_text(std::mt19937& rng, int min_words) {
  static const std::string words[] = {"the",     "file",       "src/main.cpp",
                                      "returns", "\"quoted\"", "caf\xC3\xA9",
                                      "\n",      "function",   "\xE4\xB8\xAD\xE6\x96\x87",
                                      "error:",  "{braces}",   "42"};
  std::string text;
  const int n = min_words + static_cast<int>(rng() % 60);
  for (int w = 0; w < n; ++w) text += words[rng() % std::size(words)] + " ";
  return text;
}

// Gives the uuid of the last entry written (empty for none).
inline std::string write_large_transcript(const std::filesystem::path& file, unsigned seed, int min_words,
                                          int entries = 50000) {
  namespace store = tavik::session;
  std::ofstream out(file, std::ios::binary);
  std::mt19937 rng(seed);
  std::string parent;
  std::string fork_point;
  const auto start = std::chrono::system_clock::time_point{} + std::chrono::seconds(1765000000);
  for (int i = 0; i < entries; ++i) {
    std::string text = transcript_text(rng, min_words);
    const int kind = i % 3;
    tavik::json::Value content;
    if (kind == 0) {
      content = {{"message", {{"role", "user"}, {"content", {{{"type", "text"}, {"text", text}}}}}}};
    } else if (kind == 1) {
      content = {{"message",
                  {{"role", "assistant"},
                   {"content",
                    {{{"type", "text"}, {"text", text}},
                     {{"type", "tool_use"},
                      {"id", "toolu_" + std::to_string(i)},
                      {"name", "Bash"},
                      {"input", {{"command", "ls -la"}}}}}}}}};
    } else {
      content = {
          {"message",
           {{"role", "user"},
            {"content",
             {{{"type", "tool_result"}, {"tool_use_id", "toolu_" + std::to_string(i - 1)}, {"content", text}}}}}}};
    }
    store::TranscriptEntry e = store::TranscriptEntry::make(kind == 1 ? "assistant" : "user", std::move(content));
    if (!parent.empty()) e.parent_uuid = parent;
    // Every 1,000 entries the user rewinds ten entries and goes on from there.
    if (i % 1000 == 990) fork_point = parent;
    if (i % 1000 == 0 && !fork_point.empty()) e.parent_uuid = fork_point;
    const auto t = start + std::chrono::milliseconds(i * 250);
    auto encoded = store::encode_transcript_line_at(e, t, t);
    out << encoded.line;
    parent = *encoded.entry.uuid;
  }
  // On the disk, as a stored session's file is long before it is loaded again: a file still in
  // the page cache would make the first turn's append (which syncs the file) wait for all of it.
  out.close();
  if (const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
  return parent;
}

// A large transcript stored where session/load looks for it, in a temporary folder removed with
// the object.
struct StoredTranscript {
  StoredTranscript(std::string_view cwd, std::string_view session_id, unsigned seed, int min_words, int entries) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavik-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    root = dir / "projects";
    path = tavik::session::ensure_transcript_path(root, cwd, session_id).value();
    write_large_transcript(path, seed, min_words, entries);
  }
  ~StoredTranscript() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  StoredTranscript(const StoredTranscript&) = delete;
  StoredTranscript& operator=(const StoredTranscript&) = delete;

  std::string read_bytes() const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::filesystem::path dir;
  std::filesystem::path root;
  std::filesystem::path path;
};

}  // namespace tavik::bench
