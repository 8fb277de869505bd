#pragma once
// A long transcript grown from lines the real `tavik --acp` binary wrote: one turn of a session
// against the scripted model server (the prompt, the answer that calls a tool, the tool's result,
// the closing answer; every member tavik gives them), repeated with fresh ids, times and texts
// until the file holds the entries asked for. A rewind every 1,000 entries (to the end of an
// earlier turn) gives branch selection real work. What tavik writes carries more members than a
// generator would think of (usage figures, stop reasons, iteration counts, long ids), and each
// costs the load its reading.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "acp_peer.hpp"
#include "large_transcript.hpp"
#include "platform/json/json.hpp"
#include "session/paths.hpp"
#include "support/model_server/model_server.hpp"

namespace tavik::bench {

// One turn as tavik wrote it: the session's id and its lines' objects, in file order (without
// the reminders a session's first turn alone carries).
struct RecordedTurn {
  std::string session_id;
  std::vector<nlohmann::json> lines;
};

// Runs one turn that calls a tool through the binary, in a world of its own, and reads back what
// it stored; nothing when the turn or its file fails. Always the binary of this build, also when
// TAVIK_BENCH_BINARY names another: two binaries measured side by side load the same file.
inline std::optional<RecordedTurn> record_tavik_turn() {
  tavik::testing::Script script;
  script.responses.push_back(tavik::testing::tool_use_response("toolu_recorded", "Bash", {{"command", "ls -la"}}));
  script.responses.push_back(tavik::testing::text_response("The folder holds these files."));
  script.fallback = tavik::testing::text_response("ok");
  tavik::testing::ModelServer server(script);
  AcpWorld world(false, server.port());
  RecordedTurn turn;
  {
    AcpPeer peer(world, TAVIK_BINARY_PATH);
    auto session = open_session(peer, world);
    if (!session) return std::nullopt;
    turn.session_id = *session;
    peer.request(3, "session/prompt", text_prompt(*session, "list the files"));
    std::optional<Received> done;
    while (auto got = peer.next(std::chrono::seconds(60))) {
      const auto& m = got->message;
      if (tavik::bench::allow_once(peer, m)) continue;
      if (m.contains("id") && m["id"] == 3 && !m.contains("method")) {
        done = got;
        break;
      }
    }
    if (!done || !done->message.contains("result")) return std::nullopt;
  }  // the process ends, its lines written
  std::ifstream in(tavik::session::transcript_path(world.config() / "projects", world.work().string(), turn.session_id));
  std::string line;
  while (std::getline(in, line)) {
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_object() || value.value("isMeta", false)) continue;
    turn.lines.push_back(std::move(value));
  }
  if (turn.lines.size() < 4) return std::nullopt;
  return turn;
}

namespace recorded_detail {

inline std::string iso_time(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return out;
}

// A fresh id of the recorded one's form: the same head up to the session's id, then the turn,
// the line and the time (tavik's ids end in a count and the clock's nanoseconds).
inline std::string fresh_uuid(const std::string& recorded, const std::string& recorded_session,
                              const std::string& session, std::uint64_t turn, std::size_t line, std::uint64_t nanos) {
  const auto at = recorded.find(recorded_session);
  const std::string head = at == std::string::npos ? recorded + "-" : recorded.substr(0, at);
  return head + session + "-" + std::to_string(turn) + "-" + std::to_string(line) + "-" + std::to_string(nanos);
}

inline std::string fresh_tool_id(std::mt19937& rng) {
  static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string id = "toolu_01";
  for (int k = 0; k < 22; ++k) id += kAlphabet[rng() % (sizeof kAlphabet - 1)];
  return id;
}

// The line's texts (prompt, answers, the tool's output) made anew, its tool calls given fresh ids
// (a result takes the id its call was given).
inline void refresh_content(nlohmann::json& message, const std::function<std::string()>& text,
                            std::map<std::string, std::string>& tool_ids, std::mt19937& rng, bool new_texts) {
  auto content = message.find("content");
  if (content == message.end()) return;
  if (content->is_string()) {
    if (new_texts) *content = text();
    return;
  }
  if (!content->is_array()) return;
  for (auto& block : *content) {
    const std::string type = block.value("type", "");
    if (type == "text") {
      if (new_texts) block["text"] = text();
    } else if (type == "tool_use") {
      const std::string fresh = fresh_tool_id(rng);
      tool_ids[block.value("id", "")] = fresh;
      block["id"] = fresh;
    } else if (type == "tool_result") {
      if (auto id = tool_ids.find(block.value("tool_use_id", "")); id != tool_ids.end()) block["tool_use_id"] = id->second;
      if (!new_texts) continue;
      if (block.contains("content") && block["content"].is_string()) {
        block["content"] = text();
      } else if (block.contains("content") && block["content"].is_array()) {
        for (auto& part : block["content"]) {
          if (part.value("type", "") == "text") part["text"] = text();
        }
      }
    }
  }
}

}  // namespace recorded_detail

// Writes `entries` lines grown from `turn` to `file`, for `session`: the turn's lines repeated in
// order with fresh ids, each entry 250 ms after the one before, each text made anew of at least
// `min_words` words (0: the texts stay as tavik wrote them). Synced to the disk, as a stored
// session's file is long before it is loaded again.
inline void write_recorded_transcript(const std::filesystem::path& file, const RecordedTurn& turn,
                                      const std::string& session, unsigned seed, int min_words, int entries) {
  namespace detail = recorded_detail;
  std::ofstream out(file, std::ios::binary);
  std::mt19937 rng(seed);
  const auto text = [&] { return transcript_text(rng, min_words); };
  const std::size_t per_turn = turn.lines.size();
  std::string parent;
  std::string fork_point;
  std::map<std::string, std::string> tool_ids;
  const auto start = std::chrono::system_clock::time_point{} + std::chrono::seconds(1765000000);
  for (int i = 0; i < entries; ++i) {
    const std::size_t k = static_cast<std::size_t>(i) % per_turn;
    const auto cycle = static_cast<std::uint64_t>(i) / per_turn;
    nlohmann::json line = turn.lines[k];
    const auto t = start + std::chrono::milliseconds(std::int64_t{i} * 250);
    const auto nanos = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() + i);
    line["uuid"] = detail::fresh_uuid(line.value("uuid", ""), turn.session_id, session, cycle, k, nanos);
    line["timestamp"] = detail::iso_time(t);
    if (line.contains("message") && line["message"].is_object()) {
      detail::refresh_content(line["message"], text, tool_ids, rng, min_words > 0);
    }
    // Every 1,000 entries the user rewinds to the end of a turn a few turns back and goes on from
    // there; the rewind lands on a turn's first line whenever the turn's length divides 1,000.
    if (i % 1000 == 1000 - 3 * static_cast<int>(per_turn) && k == 0) fork_point = parent;
    std::string line_parent = parent;
    if (i % 1000 == 0 && !fork_point.empty()) line_parent = fork_point;
    if (line_parent.empty()) {
      line.erase("parentUuid");
    } else {
      line["parentUuid"] = line_parent;
    }
    out << line.dump() << '\n';
    parent = line["uuid"].get<std::string>();
  }
  out.close();
  if (const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    (void)::fsync(fd);
    ::close(fd);
  }
}

}  // namespace tavik::bench
