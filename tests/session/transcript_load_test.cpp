#include "session/transcript_load.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "session/entry_shapes.hpp"
#include "session/paths.hpp"
#include "session/store_test_support.hpp"
#include "platform/fs/unique_fd.hpp"
#include "platform/json/json.hpp"
#include "platform/text/text.hpp"

namespace tavik::session {
namespace {

using Clock = std::chrono::system_clock;

// One line: kind, uuid, parent ("" for none), timestamp ("" for none).
std::string line(const std::string& type, const std::string& uuid, const std::string& parent = "",
                 const std::string& ts = "", const std::string& extra = "") {
  std::string s = "{" + extra;
  if (!parent.empty()) s += R"("parentUuid":")" + parent + "\",";
  if (!ts.empty()) s += R"("timestamp":")" + ts + "\",";
  s += R"("type":")" + type + R"(","uuid":")" + uuid + "\"}\n";
  return s;
}

std::vector<std::string> branch_of(const std::string& file) {
  std::vector<std::string> out;
  auto loaded = index_transcript_entries(parse_transcript_lines(file));
  if (!loaded) return {"<nothing>"};
  for (const auto& e : loaded->entries) out.push_back(*e.uuid);
  return out;
}

using Uuids = std::vector<std::string>;

TEST(ParseTranscriptLines, SkipsWhatIsNotAnEntry) {
  const std::string file =
      "\n   \n"
      "not json\n"
      "[1,2]\n"
      R"({"uuid":"u-x"})"
      "\n"
      R"({"type":"user"})"
      "\n"
      R"({"type":"","uuid":"u-x"})"
      "\n"
      R"({"type":"user","uuid":""})"
      "\n"
      R"({"type":"user","uuid":"u-x","timestamp":5})"
      "\n"
      R"({"type":"user","uuid":"u-x","parentUuid":true})"
      "\n"
      R"({"type":"user","uuid":"u-ok","parentUuid":"","timestamp":null} trailing)"
      "\n"
      "\xC2\xA0"
      R"({"type":"user","uuid":"u-1","parentUuid":null,"timestamp":""})"
      "\xE3\x80\x80\r\n"
      R"({"type":"assistant","uuid":"u-2","parentUuid":"u-1"})"
      "\r\n" +
      std::string(130, '[') + std::string(130, ']') +
      "\n"
      R"({"type":"user","uuid":"u-3","parentUuid":""})";  // last line without a line feed
  const ParsedTranscript parsed = parse_transcript_lines(file);
  ASSERT_EQ(parsed.entries.size(), 3u);
  EXPECT_EQ(parsed.entries[0].uuid, "u-1");
  EXPECT_FALSE(parsed.entries[0].parent_uuid);
  EXPECT_EQ(parsed.entries[0].timestamp, "");  // kept, empty included
  EXPECT_EQ(parsed.entries[1].parent_uuid, "u-1");
  EXPECT_FALSE(parsed.entries[2].parent_uuid);           // empty counts as absent
  EXPECT_EQ(parsed.entries[2].value["parentUuid"], "");  // the stored object is untouched
}

TEST(ParseTranscriptLines, ABadByteCostsAtMostItsOwnLine) {
  // Inside a string the byte reads as U+FFFD and the entry survives; outside one the line goes.
  const std::string file = line("user", "u-1", "", "",
                                R"("text":"a)"
                                "\xFF"
                                R"(b",)") +
                           "{\xFF}\n" + line("assistant", "u-2", "u-1");
  const ParsedTranscript parsed = parse_transcript_lines(file);
  ASSERT_EQ(parsed.entries.size(), 2u);
  EXPECT_EQ(parsed.entries[0].value["text"],
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(parsed.entries[1].uuid, "u-2");
  EXPECT_TRUE(parsed.follows_damage[1]);
}

// A large file is parsed in stretches side by side: cut anywhere, the entries and the damage
// marks must come out as from one pass, also when damage or blank runs sit at a cut.
TEST(ParseTranscriptLines, StretchesGiveTheSameResultAsOnePass) {
  std::string file = "\n\n";
  for (int i = 0; i < 40; ++i) {
    const std::string id = "u-" + std::to_string(i);
    const std::string parent = i == 0 ? "" : "u-" + std::to_string(i - 1);
    if (i % 7 == 3) file += "{torn line\n";
    if (i == 38)
      file += R"({"type":"user"})"
              "\n{torn again\n";  // skipped, then torn: damage
    if (i % 11 == 5) file += "   \n\r\n";
    if (i % 13 == 8)
      file += R"({"type":"user"})"
              "\n";  // readable, skipped: ends the damage
    file += line(i % 2 ? "assistant" : "user", id, parent, "", R"("n":)" + std::to_string(i) + ",");
  }
  file += "{torn at the end";
  const ParsedTranscript one = parse_transcript_lines(file, 1);
  ASSERT_EQ(one.entries.size(), 40u);
  for (unsigned stretches : {2u, 3u, 5u, 8u, 40u, 200u}) {
    const ParsedTranscript many = parse_transcript_lines(file, stretches);
    ASSERT_EQ(many.entries.size(), one.entries.size()) << stretches;
    EXPECT_EQ(many.follows_damage, one.follows_damage) << stretches;
    for (std::size_t i = 0; i < one.entries.size(); ++i) EXPECT_EQ(many.entries[i], one.entries[i]) << stretches;
  }
  EXPECT_TRUE(one.follows_damage[3]);  // right after the first torn line
  EXPECT_FALSE(one.follows_damage[4]);
  EXPECT_TRUE(one.follows_damage[38]);
}

// A file large enough to be read in stretches by threads of their own, with lines longer than
// one read piece, CRLF endings, torn lines near every cut and a torn last line: reading it loads
// the same branch as one pass over the bytes.
TEST(ReadTranscript, ALargeFileReadInStretchesLoadsLikeOnePass) {
  test::TempDir dir;
  std::string file;
  const std::string long_text(1300 * 1024, 'x');  // longer than a read piece
  for (int i = 0; i < 3000; ++i) {
    const std::string parent = i == 0 ? "" : "u-" + std::to_string(i - 1);
    std::string extra = R"("text":")" + std::string(static_cast<std::size_t>(400 + i % 300), 'a' + i % 26) + "\",";
    if (i == 1000 || i == 2500) extra = R"("text":")" + long_text + "\",";
    if (i % 97 == 0) file += "{torn\r\n";
    // A uuid written with escapes (read decoded, as "u-1500") and a text with a byte that is not
    // UTF-8 (read repaired) give their lines texts of their own, which must outlive the reading.
    if (i == 1700) extra = "\"text\":\"bad \xFF byte\",";
    std::string one = line(i % 2 ? "assistant" : "user", i == 1500 ? R"(u-150\u0030)" : "u-" + std::to_string(i),
                           parent, "2026-01-01T00:00:00." + std::to_string(100 + i % 900) + "Z", extra);
    if (i % 5 == 0) one.insert(one.size() - 1, "\r");
    file += one;
  }
  file += R"({"type":"user","uuid":"u-torn-tail","parentUuid":"u-2999")";
  ASSERT_GT(file.size(), 4u << 20);
  const auto path = dir.path() / "big.jsonl";
  test::write_bytes(path, file);

  auto loaded = read_transcript(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  ASSERT_TRUE(*loaded);
  auto expected = index_transcript_entries(parse_transcript_lines(file, 1));
  ASSERT_TRUE(expected);
  ASSERT_EQ((*loaded)->entries.size(), expected->entries.size());
  EXPECT_EQ((*loaded)->entries.size(), 3000u);
  for (std::size_t i = 0; i < expected->entries.size(); ++i) {
    ASSERT_EQ((*loaded)->entries[i], expected->entries[i]) << i;
  }
  EXPECT_EQ((*loaded)->created_at, expected->created_at);
  EXPECT_EQ((*loaded)->entries[1000].value["text"].get_ref<const std::string&>().size(), long_text.size());

  EXPECT_EQ(*(*loaded)->entries[1500].uuid, "u-1500");
  EXPECT_EQ((*loaded)->entries[1700].value["text"], "bad \uFFFD byte");

  // The form a session keeps in memory holds the same entries, read the same way, also once what
  // the reading left behind is gone.
  auto compact = read_compact_transcript(path);
  ASSERT_TRUE(compact.ok() && *compact);
  (*compact)->scratch.reset();
  ASSERT_EQ((*compact)->entries.size(), expected->entries.size());
  for (std::size_t i = 0; i < expected->entries.size(); ++i) {
    ASSERT_EQ((*compact)->entries[i].to_entry(), expected->entries[i]) << i;
  }
  EXPECT_EQ((*compact)->created_at, expected->created_at);
}

// The text kept for each entry parses back to the object the full reading gives, also where bad
// bytes were replaced and where a line carried white space or a repeated key.
TEST(ReadCompactTranscript, KeepsTextThatReadsBackAsTheEntry) {
  test::TempDir dir;
  const std::string file = line("user", "u-1", "", "2026-01-01T00:00:00.000Z", R"("text":"caf\u00e9",)") + "{torn\n" +
                           line("assistant", "u-2", "u-1", "2026-01-01T00:00:01.000Z", "\"text\":\"bad \xFF byte\",") +
                           "  " + line("user", "u-3", "u-2", "", R"("n": 1, "n": 2, )");
  const auto path = dir.path() / "small.jsonl";
  test::write_bytes(path, file);
  auto full = read_transcript(path);
  auto compact = read_compact_transcript(path);
  ASSERT_TRUE(full.ok() && *full && compact.ok() && *compact);
  ASSERT_EQ((*compact)->entries.size(), 3u);
  EXPECT_EQ(to_entries((*compact)->entries), (*full)->entries);
  EXPECT_EQ((*compact)->entries[1].value()["text"], "bad \uFFFD byte");
  EXPECT_EQ((*compact)->entries[2].value()["n"], 2);
  EXPECT_EQ((*compact)->entries[2].to_entry().parent_uuid, "u-2");
}

// The text a session keeps of each entry is its line byte for byte (trimmed), however the file
// was read: one buffer, stretches on threads, or copied out when the branch uses little of the
// file. Bookkeeping members with escapes are decoded, and the entries outlive the file.
TEST(ReadCompactTranscript, KeepsEachLineByteForByte) {
  struct Case {
    const char* name;
    std::string file;
  };
  // `count` entries in a chain below `parent`, on `day`.
  auto chain = [](int count, const std::string& prefix, const std::string& parent, std::size_t text_size,
                  const std::string& day = "2026-01-01") {
    std::string out;
    for (int i = 0; i < count; ++i) {
      const std::string previous = i == 0 ? parent : prefix + std::to_string(i - 1);
      out += line(i % 2 ? "assistant" : "user", prefix + std::to_string(i), previous,
                  day + "T00:00:0" + std::to_string(i % 10) + ".000Z",
                  R"("text":")" + std::string(text_size + static_cast<std::size_t>(i % 7), 'a' + i % 26) +
                      R"( \u00e9\n",)");
    }
    return out;
  };
  const Case cases[] = {
      {"escapes in the bookkeeping members",
       R"({"type":"user","uuid":"u\u002d1","timestamp":"2026-01-01T00:00:00.000Z","text":"\"x\""})"
       "\n"
       "\t" R"({"type":"assist\u0061nt","parentUuid":"u-1","uuid":"u-2","timestamp":"2026-01-01T00:00:01.000Z"})" " \r\n"
       R"({"type":"user","parentUuid":"u\u002d2","uuid":"u\/3","timestamp":"2026-01-01T00:00:02.000Z"})"},
      // A long abandoned branch and many skipped lines: the branch is a small part of the file.
      {"an abandoned branch many times the branch's size",
       chain(3, "root-", "", 20) + chain(400, "dead-", "root-2", 3000) + std::string(2000, '\n') +
           "{torn\n" + chain(5, "live-", "root-2", 10, "2026-01-02")},
      // Large enough to be read in stretches, abandoned part included.
      {"stretches",
       chain(2000, "a-", "", 900) + chain(1500, "b-", "a-999", 1200) + chain(900, "c-", "a-999", 1000, "2026-01-02")},
      // The later line of a uuid is the one its children hang from, wherever the stretches are cut;
      // here it is written with escapes, and it closes a loop the walk must stop at.
      {"stretches, a uuid written again with escapes far from its first line",
       chain(1500, "a-", "", 900) +
           R"({"type":"user","parentUuid":"a\u002d1499","uuid":"a\u002d700","timestamp":"2026-01-03T00:00:00.000Z"})"
           "\n" +
           chain(1500, "b-", "a-700", 900, "2026-01-03")},
  };
  ASSERT_GT(cases[2].file.size(), 4u << 20);
  ASSERT_GT(cases[3].file.size(), 2u << 20);
  for (const Case& c : cases) {
    test::TempDir dir;
    const auto path = dir.path() / "s.jsonl";
    test::write_bytes(path, c.file);
    auto full = read_transcript(path);
    auto compact = read_compact_transcript(path);
    ASSERT_TRUE(full.ok() && *full && compact.ok() && *compact) << c.name;
    std::filesystem::remove(path);
    EXPECT_EQ(to_entries((*compact)->entries), (*full)->entries) << c.name;
    EXPECT_EQ((*compact)->created_at, (*full)->created_at) << c.name;
    // Each kept text is its line as the file holds it.
    std::map<std::string, std::string, std::less<>> lines;
    for (const auto& one : json::split_lines(c.file)) {
      const std::string_view trimmed = text::trim(one.text);
      auto read = json::parse(trimmed);
      if (read && read->is_object() && read->contains("uuid")) lines[(*read)["uuid"].get<std::string>()] = trimmed;
    }
    for (const StoredEntry& entry : (*compact)->entries) {
      ASSERT_TRUE(entry.uuid()) << c.name;
      const auto held = lines.find(*entry.uuid());
      ASSERT_NE(held, lines.end()) << c.name;
      EXPECT_EQ(entry.json().view(), held->second) << c.name;
    }
  }
}

// Another program cuts the file (truncates it, then writes the rest back) or appends to it while
// a session is loaded from it: every load begins with all the entries the file held whole
// throughout, and whatever else it keeps is entries of the file, in order, each its line byte for
// byte (past the cut a read may meet bytes the cut zeroed, and skips them). Nothing crashes.
TEST(ReadCompactTranscript, AFileCutOrGrownWhileItIsReadKeepsTheEntriesItHeld) {
  constexpr int kEntries = 5000;
  constexpr int kAppended = 2000;
  std::vector<std::string> lines;  // each entry's line, the appended ones after the others
  for (int i = 0; i < kEntries + kAppended; ++i) {
    const std::string extra = R"("text":")" + std::string(static_cast<std::size_t>(800 + i % 400), 'a' + i % 26) + "\",";
    // A second apart, so that a branch starting after a gap would win over the one before it.
    char ts[32];
    std::snprintf(ts, sizeof ts, "2026-01-01T%02d:%02d:%02d.000Z", i / 3600, i / 60 % 60, i % 60);
    lines.push_back(line(i % 2 ? "assistant" : "user", "u-" + std::to_string(i),
                         i == 0 ? "" : "u-" + std::to_string(i - 1), ts, extra));
  }
  std::string file;
  std::vector<std::size_t> ends;  // the offset just past each entry's line
  for (int i = 0; i < kEntries; ++i) {
    file += lines[static_cast<std::size_t>(i)];
    ends.push_back(file.size());
  }
  ASSERT_GT(file.size(), 4u << 20);  // read in stretches side by side

  enum class Change { Cut, Grow };
  struct Case {
    const char* name;
    Change change;
    std::size_t cut_at;  // where a cut leaves the file's end
    std::size_t whole;   // the entries every load must keep
  };
  const Case cases[] = {
      {"cut at a line's end", Change::Cut, ends[1999], 2000},
      {"cut inside a line", Change::Cut, ends[1999] + 300, 2000},
      {"cut near the start", Change::Cut, ends[9], 10},
      {"appended to", Change::Grow, 0, kEntries},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const auto path = dir.path() / "s.jsonl";
    test::write_bytes(path, file);
    const fs::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid()) << c.name;
    auto write_all = [&fd](std::string_view bytes, std::size_t at) {
      while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd.get(), bytes.data(), bytes.size(), static_cast<off_t>(at));
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        at += static_cast<std::size_t>(n);
      }
    };
    // Stopped and joined when the case ends, however it ends.
    std::jthread writer([&](std::stop_token stop) {
      std::size_t appended = 0;
      std::size_t end = file.size();
      while (!stop.stop_requested()) {
        if (c.change == Change::Cut) {
          if (::ftruncate(fd.get(), static_cast<off_t>(c.cut_at)) != 0) return;
          std::this_thread::yield();
          write_all(std::string_view(file).substr(c.cut_at), c.cut_at);
        } else if (appended < kAppended) {
          const std::string& next = lines[static_cast<std::size_t>(kEntries) + appended++];
          write_all(next, end);
          end += next.size();
        }
        std::this_thread::yield();
      }
    });
    for (int load = 0; load < 6; ++load) {
      auto loaded = read_compact_transcript(path);
      ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error().message();
      ASSERT_TRUE(*loaded) << c.name;
      const auto& entries = (*loaded)->entries;
      ASSERT_GE(entries.size(), c.whole) << c.name << ", load " << load;
      std::size_t next = 0;  // the first line the next entry may be
      for (std::size_t i = 0; i < entries.size(); ++i) {
        ASSERT_TRUE(entries[i].uuid() && entries[i].uuid()->starts_with("u-")) << c.name << ", load " << load;
        const std::size_t at = std::stoul(std::string(entries[i].uuid()->substr(2)));
        if (i < c.whole) ASSERT_EQ(at, i) << c.name << ", load " << load;
        ASSERT_GE(at, next) << c.name << ", load " << load;
        ASSERT_LT(at, lines.size()) << c.name << ", load " << load;
        ASSERT_EQ(entries[i].json().view(), text::trim(lines[at])) << c.name << ", load " << load;
        next = at + 1;
      }
    }
  }
}

TEST(IndexTranscriptEntries, BranchSelection) {
  struct Case {
    const char* name;
    std::string file;
    Uuids branch;
  };
  const Case cases[] = {
      {"one user entry", line("user", "a", "", "2025-01-01T00:00:00.000Z"), {"a"}},
      {"fork: the later leaf wins",
       line("user", "r", "", "2025-01-01T00:00:00.000Z") + line("assistant", "x1", "r", "2025-01-01T00:00:02.000Z") +
           line("assistant", "y1", "r", "2025-01-01T00:00:01.000Z"),
       {"r", "x1"}},
      {"fork: stamps compare as moments, an offset included",
       line("user", "r", "", "2025-01-01T00:00:00Z") + line("assistant", "x1", "r", "2025-01-01T10:00:00+02:00") +
           line("assistant", "y1", "r", "2025-01-01T09:00:00Z"),
       {"r", "y1"}},
      {"fork: a fraction is later than the whole second it follows",
       line("user", "r", "", "2025-01-01T00:00:00Z") + line("assistant", "x1", "r", "2025-01-01T00:00:01Z") +
           line("assistant", "y1", "r", "2025-01-01T00:00:01.500Z"),
       {"r", "y1"}},
      {"fork: a stamp that parses beats one that does not",
       line("user", "r", "", "2025-01-01T00:00:00Z") + line("assistant", "x1", "r", "zzz") +
           line("assistant", "y1", "r", "2025-01-01T00:00:01Z"),
       {"r", "y1"}},
      {"fork: equal timestamps, the leaf first in the file wins",
       line("user", "r", "", "t0") + line("assistant", "x1", "r", "t1") + line("assistant", "y1", "r", "t1"),
       {"r", "x1"}},
      {"a trailing system entry is not part of the branch",
       line("user", "a", "", "t1") + line("assistant", "b", "a", "t2") + line("system", "c", "b", "t3"),
       {"a", "b"}},
      {"a non-message leaf counts by its last message ancestor",
       line("user", "a", "", "t1") + line("assistant", "b", "a", "t2") + line("assistant", "z", "a", "t3") +
           line("system", "c", "b", "t9"),
       {"a", "z"}},
      {"only non-message entries: nothing", line("system", "a") + line("attachment", "b", "a"), {"<nothing>"}},
      {"an unknown parent makes a root",
       line("user", "a", "gone", "t1") + line("assistant", "b", "a", "t2"),
       {"a", "b"}},
      {"a repeated uuid: the later line counts everywhere",
       line("user", "a", "", "t1") + line("assistant", "b", "a", "t2") + line("assistant", "c", "a", "t3") +
           line("assistant", "b", "c", "t4"),
       {"a", "c", "b"}},
      {"a cycle ends the walk", line("user", "a", "b", "t1") + line("assistant", "b", "a", "t2"), {"<nothing>"}},
      {"a cycle below a message leaf",
       line("user", "a", "c", "t1") + line("assistant", "b", "a", "t2") + line("user", "c", "b", "t3") +
           line("user", "d", "c", "t4"),
       {"a", "b", "c", "d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(branch_of(c.file), c.branch) << c.name;
}

// The engine on cancellation: the assistant asked for two tools, both results came back as one
// batch, then the user interrupted. The interruption entry is the batch's child, so the loaded
// branch keeps the real tool results and ends with the interruption.
TEST(IndexTranscriptEntries, InterruptionAfterACancelledToolBatchKeepsTheResults) {
  const std::string file =
      R"({"message":{"content":[{"text":"list files","type":"text"}],"role":"user"},"timestamp":"2026-12-16T20:00:00.000Z","type":"user","uuid":"u-p1"})"
      "\n"
      R"({"message":{"content":[{"id":"toolu_1","input":{"command":"ls"},"name":"Bash","type":"tool_use"},{"id":"toolu_2","input":{"command":"sleep 60"},"name":"Bash","type":"tool_use"}],"role":"assistant"},"parentUuid":"u-p1","timestamp":"2026-12-16T20:00:01.000Z","type":"assistant","uuid":"u-a1"})"
      "\n"
      R"({"message":{"content":[{"content":"a.txt","tool_use_id":"toolu_1","type":"tool_result"},{"content":"interrupted","is_error":true,"tool_use_id":"toolu_2","type":"tool_result"}],"role":"user"},"parentUuid":"u-a1","timestamp":"2026-12-16T20:00:05.000Z","type":"user","uuid":"u-toolres-cancel-s-1"})"
      "\n"
      R"({"isMeta":true,"message":{"content":"[Request interrupted by user]","role":"user"},"parentUuid":"u-toolres-cancel-s-1","timestamp":"2026-12-16T20:00:05.000Z","type":"user","uuid":"u-interrupt-s-2"})"
      "\n";
  EXPECT_EQ(branch_of(file), (Uuids{"u-p1", "u-a1", "u-toolres-cancel-s-1", "u-interrupt-s-2"}));

  // The next prompt continues from the interruption and the branch still carries the results.
  const std::string next = file + line("user", "u-p2", "u-interrupt-s-2", "2026-12-16T20:01:00.000Z") +
                           line("assistant", "u-a2", "u-p2", "2026-12-16T20:01:02.000Z");
  EXPECT_EQ(branch_of(next), (Uuids{"u-p1", "u-a1", "u-toolres-cancel-s-1", "u-interrupt-s-2", "u-p2", "u-a2"}));
}

TEST(IndexTranscriptEntries, DamagedLinesDoNotCutTheConversation) {
  const std::string head = line("user", "a", "", "t1") + line("assistant", "b", "a", "t2");
  // A torn last line: the transcript as of the last complete line.
  EXPECT_EQ(branch_of(head + R"({"type":"user","uuid":"c","parentUuid":"b","mess)"), (Uuids{"a", "b"}));
  // A garbled line in the middle, which was the parent of the next entry: the branch bridges it.
  const std::string garbled =
      head + "{\"message\":\"\x01 garbage\n" + line("user", "d", "c", "t4") + line("assistant", "e", "d", "t5");
  EXPECT_EQ(branch_of(garbled), (Uuids{"a", "b", "d", "e"}));
  // Without damage right before it, an unknown parent still makes a root (a fork that was never
  // written is not guessed at).
  const std::string unknown = head + line("user", "d", "c", "t4") + line("assistant", "e", "d", "t5");
  EXPECT_EQ(branch_of(unknown), (Uuids{"d", "e"}));
}

// Enough entries that branch selection splits its uuid table and its walks between threads:
// a uuid given again, a fork, a torn line that was a parent and an unknown parent each still
// decide the branch as they do in a short file, whether the file is read in one pass or in
// stretches.
TEST(IndexTranscriptEntries, ALongFileSplitAmongThreadsPicksTheSameBranch) {
  constexpr int kCount = 40000;
  const auto ts = [](int i) { return "2026-01-01T00:" + std::to_string(10 + i / 1000) + ":00.000Z"; };
  std::string file;
  Uuids expected;
  for (int i = 0; i < kCount; ++i) {
    const std::string uuid = "u-" + std::to_string(i);
    std::string parent = i == 0 ? "" : "u-" + std::to_string(i - 1);
    if (i == 30001) {
      // Its parent's line was torn: the branch goes on at the entry before the damage.
      file += "{\"type\":\"user\",\"uuid\":\"u-30000-torn\",\"par\n";
      parent = "u-lost";
    }
    if (i == 35000) file += line("system", "u-orphan", "u-never-written", ts(kCount));  // a root of its own
    file += line(i % 2 ? "assistant" : "user", uuid, parent, ts(i));
    if (i != 99) expected.push_back(uuid);
    if (i == 101) {
      // u-100 again, now below u-98: its later line counts everywhere, so u-99 leaves the branch.
      file += line("user", "u-100", "u-98", ts(i));
    }
    if (i == 20000) {
      // A fork from u-19990 whose leaf is older than the main branch's.
      for (int k = 0; k < 5; ++k) {
        file +=
            line("assistant", "side-" + std::to_string(k), k == 0 ? "u-19990" : "side-" + std::to_string(k - 1), ts(i));
      }
    }
  }
  EXPECT_EQ(branch_of(file), expected);

  test::TempDir dir;
  const auto path = dir.path() / "long.jsonl";
  test::write_bytes(path, file);
  auto compact = read_compact_transcript(path);
  ASSERT_TRUE(compact.ok() && *compact);
  Uuids read;
  for (const StoredEntry& entry : (*compact)->entries) read.emplace_back(*entry.uuid());
  EXPECT_EQ(read, expected);
}

// The shapes read while the lines are checked are those of the branch kept, in its order, each
// numbered by its place on it, as reading the kept entries' texts afterwards gives them: through
// forks, a uuid given again, torn lines, a bad byte, escapes and entries that make no message,
// in a file read in one pass, in one read in stretches on threads, and in one whose branch is long
// enough to be gathered in shares side by side.
TEST(ReadCompactTranscript, ReadsTheShapesOfTheBranchItKeeps) {
  auto shapes_text = [](const EntryShapes& shapes) {
    std::string out;
    for (const ShapeMessage& message : shapes.messages) {
      out += std::to_string(message.entry) + (message.role == ShapeRole::Assistant ? " assistant:" : " user:");
      for (const ShapeBlock& block : shapes.blocks_of(message)) {
        out += " " + std::string(block.id) + "/" + std::string(block.name) + (block.is_error ? "/failed" : "");
      }
      out += "\n";
    }
    return out;
  };
  for (const int count : {60, 4000, 11000}) {
    std::string file;
    std::string parent;
    int written = 0;
    auto add = [&](const std::string& type, const std::string& uuid, const std::string& extra) {
      char ts[32];
      std::snprintf(ts, sizeof ts, "2026-01-01T%02d:%02d:%02d.000Z", written / 3600, written / 60 % 60, written % 60);
      ++written;
      file += line(type, uuid, parent, ts, extra);
      parent = uuid;
    };
    for (int i = 0; i < count; ++i) {
      const std::string n = std::to_string(i);
      const std::string id = i % 7 == 3 ? R"(to\u006flu_)" + n : "toolu_" + n;
      add("user", "p" + n, R"("message":{"role":"user","content":"question )" + n + R"("},)");
      if (i % 13 == 5) file += "{torn\n";
      add("assistant", "c" + n,
          R"("message":{"content":[{"type":"text","text":"on \"it\" {"},{"type":"tool_use","id":")" + id +
              R"(","name":"Bash","input":{"command":"ls"}}]},)");
      const std::string failed = i % 5 == 2 ? "true" : "false";
      if (i % 11 == 4) {
        add("user", "r" + n, "\"text\":\"bad \xFF byte\",\"message\":{\"content\":[{\"type\":\"tool_result\",\"tool_use_id\":\"" + id +
                                 "\",\"is_error\":" + failed + "}]},");
      } else {
        add("user", "r" + n, R"("message":{"content":[{"type":"tool_result","tool_use_id":")" + id +
                                 R"(","content":"out","is_error":)" + failed + "}]},");
      }
      if (i % 17 == 9) add("system", "s" + n, R"("subtype":"note","message":{"content":"not replayed"},)");
      if (i % 19 == 8) add("user", "v" + n, R"("isVisibleInTranscriptOnly":true,"message":{"content":"shown"},)");
      if (i % 23 == 6) {
        // A fork: an abandoned answer below the call, then the branch goes on below the result.
        const std::string kept = parent;
        parent = "c" + n;
        add("assistant", "abandoned" + n, R"("message":{"content":[{"type":"tool_use","id":"gone","name":"Read"}]},)");
        parent = kept;
      }
      if (i == count / 2) add("user", "p0", R"("message":{"content":"the first prompt written again"},)");
    }
    test::TempDir dir;
    const auto path = dir.path() / "shapes.jsonl";
    test::write_bytes(path, file);
    if (count > 1000) ASSERT_GT(file.size(), std::size_t{2} << 20) << "read in stretches";
    auto compact = read_compact_transcript(path);
    ASSERT_TRUE(compact.ok() && *compact);
    const auto& entries = (*compact)->entries;
    ASSERT_NE((*compact)->shapes, nullptr);
    const EntryShapes& loaded = *(*compact)->shapes;
    EXPECT_EQ(loaded.read_to, entries.size());
    const EntryShapes read = read_entry_shapes(entries, 0, entries.size());
    ASSERT_GT(read.size(), static_cast<std::size_t>(count) * 2);
    if (count > 10000) ASSERT_GT(entries.size(), 2u * 16384) << "gathered on several threads";
    EXPECT_EQ(shapes_text(loaded), shapes_text(read)) << count;
    // The typed prompts are noted where their stored string lies in the entry's text; no other
    // message is.
    std::size_t prompts = 0;
    for (const ShapeMessage& message : loaded.messages) {
      if (message.prompt_size == 0) continue;
      ++prompts;
      const std::string_view text = entries[message.entry].json();
      ASSERT_LE(message.prompt_at + message.prompt_size, text.size());
      const std::string_view stored = text.substr(message.prompt_at, message.prompt_size);
      EXPECT_TRUE((stored.starts_with("\"question ") && stored.ends_with("\"")) ||
                  stored == "\"the first prompt written again\"")
          << stored;
      EXPECT_FALSE(message.prompt_escaped);
    }
    EXPECT_GE(prompts, static_cast<std::size_t>(count) - 1) << count;
  }
}

TEST(IndexTranscriptEntries, CreatedAtIsTheFirstWellFormedTimestampRootFirst) {
  auto created = [](const std::string& file) {
    auto loaded = index_transcript_entries(parse_transcript_lines(file));
    return loaded ? loaded->created_at : Clock::time_point::max();
  };
  const auto expected = Clock::time_point{} + std::chrono::milliseconds(1741356309042);
  EXPECT_EQ(created(line("user", "a", "", "2025-03-07T14:05:09.042Z")), expected);
  EXPECT_EQ(created(line("user", "a") + line("assistant", "b", "a", "2025-03-07T14:05:09.042Z")), expected);
  EXPECT_EQ(created(line("user", "a", "", "bad") + line("assistant", "b", "a", "2025-03-07T14:05:09.042Z")), expected);
  // Before the epoch ends the search with the epoch itself.
  EXPECT_EQ(
      created(line("user", "a", "", "1969-12-31T23:59:59Z") + line("assistant", "b", "a", "2025-03-07T14:05:09.042Z")),
      Clock::time_point{});
  EXPECT_EQ(created(line("user", "a")), Clock::time_point{});
}

TEST(ParseTimestamp, Forms) {
  using std::chrono::nanoseconds;
  const auto base = Clock::time_point{} + std::chrono::seconds(1741356309);  // 2025-03-07T14:05:09Z
  struct Case {
    const char* text;
    std::optional<Clock::time_point> time;
  };
  const Case cases[] = {
      {"2025-03-07T14:05:09.042Z", base + std::chrono::milliseconds(42)},
      {"2025-03-07T14:05:09.042000000Z", base + std::chrono::milliseconds(42)},
      {"2025-03-07T14:05:09.1234567891Z", base + std::chrono::duration_cast<Clock::duration>(nanoseconds(123456789))},
      {"2025-03-07T16:05:09+02:00", base},
      {"2025-03-07T16:05:09+0200", base},
      {"2025-03-07T12:05:09-02:00", base},
      {"2025-03-07T14:05:09z", base},
      {"2025-03-07T14:05:09Zjunk", base},
      {"2025-03-07T14:05:09.Z", base},
      {"2025-02-30T00:00:00Z", Clock::time_point{} + std::chrono::seconds(1740873600)},  // 2 March
      {"2025-03-07 14:05:09Z", std::nullopt},
      {"2025-03-07T14:05Z", std::nullopt},
      {"2025-03-07T14:05:09.042", std::nullopt},
      {"2025-03-07T14:05:09+2", std::nullopt},
      {"2025-13-07T14:05:09Z", std::nullopt},
      {"2025-03-00T14:05:09Z", std::nullopt},
      {"2025-03-07t14:05:09Z", std::nullopt},
      {"2025-03-07T14:05:09X", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_timestamp(c.text), c.time) << c.text;
  bool before = false;
  EXPECT_FALSE(parse_timestamp("1969-12-31T23:59:59Z", &before));
  EXPECT_TRUE(before);
  EXPECT_FALSE(parse_timestamp("1970-01-01T00:30:00+01:00", &before));
  EXPECT_TRUE(before);
}

TEST(ReadTranscript, MissingAndUnreadableFiles) {
  test::TempDir dir;
  auto missing = read_transcript(dir.path() / "nope" / "s.jsonl");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(*missing);
  test::write_bytes(dir.path() / "empty.jsonl", "");
  auto empty = read_transcript(dir.path() / "empty.jsonl");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(*empty);
  auto directory = read_transcript(dir.path());  // a directory is not a transcript: an error
  EXPECT_FALSE(directory.ok());
}

TEST(ReadSessionPreview, FirstUserTextInFileOrder) {
  test::TempDir dir;
  const auto root = dir.path();
  const auto path = transcript_path(root, "/w", "s");
  test::write_bytes(
      path,
      R"({"type":"assistant","uuid":"a0","message":{"content":"not me"}})"
      "\n"
      R"({"type":"user","uuid":"a1","message":{"content":"   "}})"
      "\n"
      R"({"type":"user","uuid":"a2","isMeta":true,"message":{"content":[{"type":"image","source":{}},{"type":"text","text":"  first  "},{"type":"text","text":"second"},{"type":"text","text":5}]}})"
      "\n"
      R"({"type":"user","uuid":"a3","message":{"content":"later"}})"
      "\n");
  EXPECT_EQ(read_session_preview(root, "/w", "s"), "first  \nsecond");
  EXPECT_EQ(read_session_preview(root, "/w", "missing"), std::nullopt);
  EXPECT_EQ(read_session_preview(root, "/w", ".."), std::nullopt);
}

// The head is read piece by piece: lines longer than a piece, a damaged line, and a last line
// without a line feed still give the first user text.
TEST(ReadSessionPreview, LinesAcrossReadPieces) {
  test::TempDir dir;
  const auto root = dir.path();
  const std::string long_answer(40'000, 'a');
  const std::string long_prompt(40'000, 'p');
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> preview;
  } cases[] = {
      {"long line first",
       R"({"type":"assistant","uuid":"a0","message":{"content":")" + long_answer + R"("}})" "\n"
       R"({"type":"user","uuid":"u1","message":{"content":"after"}})" "\n",
       "after"},
      {"long prompt", R"({"type":"user","uuid":"u1","message":{"content":")" + long_prompt + R"("}})" "\n", long_prompt},
      {"damaged line, no final line feed",
       "{\"type\":\"user\",\"uuid\":\n"
       R"({"type":"user","uuid":"u2","message":{"content":"sound"}})",
       "sound"},
      {"no user text", R"({"type":"assistant","uuid":"a0","message":{"content":"x"}})" "\n", std::nullopt},
  };
  for (const Case& c : cases) {
    test::write_bytes(transcript_path(root, "/w", "s"), c.bytes);
    EXPECT_EQ(read_session_preview(root, "/w", "s"), c.preview) << c.name;
  }
}

}  // namespace
}  // namespace tavik::session
