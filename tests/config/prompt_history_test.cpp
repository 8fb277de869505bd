// The prompt history file and the paste cache: what is recorded, how pastes are stored, and what
// is recalled from a file that several sessions, projects and damaged writes have touched.
#include "config/prompt_history.hpp"

#include <sys/stat.h>

#include <fstream>

#include "config_fixture.hpp"
#include "platform/json/json.hpp"
#include "platform/base/environment.hpp"

namespace tavik::config {
namespace {

using testing::ConfigFixture;

class PromptHistoryTest : public ConfigFixture {
 protected:
  // Runs even when a test stops early, so a variable that turns recording off can't leak into the
  // next test. The base version has to be called explicitly because this one overrides it.
  void TearDown() override {
    tavik::env::set_override("KESHRO_SKIP_PROMPT_HISTORY", std::nullopt);
    ConfigFixture::TearDown();
  }
  // Returns the raw lines instead of going through the recall, so tests can compare exact bytes
  // and member order. The lines are copied because `text` ends with the call.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    const std::string text = read_file(dir_ / "history.jsonl");
    for (const auto& l : json::split_lines(text)) out.emplace_back(l.text);
    return out;
  }
  // The three kinds matter for what is recorded: `clear` takes no argument and has an alias,
  // `model` may take one (square brackets) and `review` needs one (angle brackets).
  const std::vector<HistoryCommand> catalogue = {
      {"clear", {"reset"}, std::nullopt}, {"model", {}, " [name]"}, {"review", {}, " <pr>"}};
};

// A command that is complete as typed isn't recorded, whether by name or alias, which includes
// `/model` without its optional name. `/review` without its argument is recorded, and so are
// `/clear all` and unknown commands.
TEST_F(PromptHistoryTest, WhatIsRecorded) {
  struct Case {
    std::string text;
    // Null means that the variable is unset. The value is trimmed and case doesn't matter, so "
    // TRUE " turns recording off, but "2" isn't a yes.
    const char* skip_env;
    bool recorded;
  } cases[] = {
      {"  ", nullptr, false},
      {" hello ", nullptr, true},
      {"hello", " TRUE ", false},
      {"hello", "on", false},
      {"hello", "2", true},
      {"/clear", nullptr, false},
      {"/reset  ", nullptr, false},
      {"/model", nullptr, false},
      {"/review", nullptr, true},
      {"/clear all", nullptr, true},
      {"/nosuchcommand", nullptr, true},
      {"/", nullptr, true},
  };
  for (const auto& c : cases) {
    if (c.skip_env) {
      tavik::env::set_override("KESHRO_SKIP_PROMPT_HISTORY", c.skip_env);
    } else {
      // Cleared for each row without a value; otherwise "2" or "on" would carry over from the row
      // before.
      tavik::env::set_override("KESHRO_SKIP_PROMPT_HISTORY", std::nullopt);
    }
    EXPECT_EQ(should_record_prompt(c.text, catalogue), c.recorded)
        << '"' << c.text << "\" env " << (c.skip_env ? c.skip_env : "-");
  }
}

TEST_F(PromptHistoryTest, LinesAndPasteCache) {
  // The two sizes sit on either side of the limit: a text of 1024 bytes stays in the history line,
  // one of 1025 goes to the cache.
  const std::string small(1024, 's'), large(1025, 'L');
  append_prompt_history(dir_, " first ", {}, "/p", "sess-1", catalogue, 1700000000123);
  // The ids are out of order on purpose, to show that they are sorted on writing. The image of
  // five characters goes to the cache in spite of its size, while the empty one stays in the line.
  append_prompt_history(dir_, "second",
                        {{2, "text", large, std::nullopt, std::nullopt},
                         {1, "text", small, std::nullopt, "a.txt"},
                         {3, "image", "iVBOR", "image/png", std::nullopt},
                         {4, "image", "", "image/png", std::nullopt}},
                        "/p", std::nullopt, catalogue, 1700000000456);
  append_prompt_history(dir_, "/clear", {}, "/p", "sess-1", catalogue, 1700000000789);
  const auto got = lines();
  ASSERT_EQ(got.size(), 2u);
  // Compared as text because the order of the members counts too. The prompt keeps its blanks.
  EXPECT_EQ(
      got[0],
      R"({"display":" first ","pastedContents":{},"timestamp":1700000000123,"project":"/p","sessionId":"sess-1"})");
  json::Value second = json::Value::parse(got[1]);
  const std::string large_hash = paste_content_hash(large);
  EXPECT_EQ(large_hash.size(), 16u);
  EXPECT_EQ(second["pastedContents"]["1"],
            json::Value::parse(R"({"id":1,"type":"text","content":")" + small +
                               R"(","contentHash":null,"mediaType":null,"filename":"a.txt"})"));
  // Exactly one of the two members carries the paste: content that moved to the cache is null here
  // and the hash stands in its place.
  EXPECT_EQ(second["pastedContents"]["2"]["content"], nullptr);
  EXPECT_EQ(second["pastedContents"]["2"]["contentHash"], large_hash);
  EXPECT_EQ(second["pastedContents"]["4"]["content"], "");
  EXPECT_EQ(second["sessionId"], nullptr);
  EXPECT_LT(got[1].find("\"1\""), got[1].find("\"2\"")) << "members in ascending id order";
  // The file name is the content's hash plus an ending for its form, `.txt` for text and `.b64`
  // for images.
  EXPECT_EQ(read_file(dir_ / "paste-cache" / (large_hash + ".txt")), large);
  EXPECT_EQ(read_file(dir_ / "paste-cache" / (paste_content_hash("iVBOR") + ".b64")), "iVBOR");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "history.jsonl").c_str(), &st), 0);
  // Only the owner may read the prompts. The mask removes the file type bits from the mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto recalled = load_prompt_history(dir_, "/p", "sess-1");
  ASSERT_EQ(recalled.size(), 2u);
  EXPECT_EQ(recalled[0].display, "second") << "other sessions first, the current session's last";
  EXPECT_EQ(recalled[1].display, " first ");
  ASSERT_EQ(recalled[0].pasted.size(), 4u);
  EXPECT_EQ(recalled[0].pasted[1], (PastedItem{2, "text", large, std::nullopt, std::nullopt}));
  EXPECT_EQ(recalled[0].pasted[2], (PastedItem{3, "image", "iVBOR", "image/png", std::nullopt}));

  // A lost cache file costs only its paste.
  std::filesystem::remove(dir_ / "paste-cache" / (large_hash + ".txt"));
  EXPECT_EQ(load_prompt_history(dir_, "/p", "sess-1")[0].pasted.size(), 3u);
  // So does one that is not text.
  std::ofstream(dir_ / "paste-cache" / (paste_content_hash("iVBOR") + ".b64"), std::ios::trunc) << "iV\xff\xfeOR";
  // The image is now gone as well, so of four pastes only ids 1 and 4 are left, the two whose
  // content stood in the line.
  const auto damaged = load_prompt_history(dir_, "/p", "sess-1");
  ASSERT_EQ(damaged[0].pasted.size(), 2u);
  EXPECT_EQ(damaged[0].pasted[1].id, 4u);
}

TEST_F(PromptHistoryTest, RecallSkipsBadLinesOtherProjectsAndKeepsTheNewestHundred) {
  std::string file;
  // An empty session leaves the member out altogether, which recall has to accept just like
  // another session's entry.
  auto line = [](int i, const std::string& project, const std::string& session) {
    return R"({"display":"p)" + std::to_string(i) + R"(","timestamp":)" + std::to_string(i) + R"(,"project":")" +
           project + "\"" + (session.empty() ? "" : R"(,"sessionId":")" + session + "\"") + "}\n";
  };
  for (int i = 0; i < 150; ++i) {
    file += line(i, "/p", i % 10 == 0 ? "me" : "");
    file += line(i, "/other", "me");
  }
  // From here on come lines that must be dropped whole: no timestamp, a negative one, a fraction,
  // text after the object, a paste key that is no number, and 4294967296, one more than 32 bits
  // hold.
  file += R"({"display":"no time","project":"/p"})"
          "\n";
  file += R"({"display":"neg","timestamp":-1,"project":"/p"})"
          "\n";
  file += R"({"display":"frac","timestamp":1.5,"project":"/p"})"
          "\n";
  file += R"({"display":"tail","timestamp":1,"project":"/p"} x)"
          "\n";
  file += R"({"display":"badkey","timestamp":1,"project":"/p","pastedContents":{"x":{"id":1,"type":"text"}}})"
          "\n";
  file += R"({"display":"big","timestamp":1,"project":"/p","pastedContents":{"4294967296":{"id":1,"type":"text"}}})"
          "\n";
  file += "   \n";
  // A line may also be an array with its values by position, here with the largest key that fits
  // and a Windows line ending. The id comes from the paste itself, 7, and not from its key.
  file += R"(["array form",{"4294967295":[7,"text","c"]},5,"/p"])"
          "\r\n";
  file += R"({"display":"cut short","timesta)";
  write_file(dir_ / "history.jsonl", file);

  const auto recalled = load_prompt_history(dir_, "/p", "me");
  // There are 151 usable lines for `/p`: p0 to p149 and the array form. The last 100 start at p51.
  // Nine of them belong to the session "me" (p60, p70 up to p140) and move to the end, which
  // leaves 90 numbered entries and the array form at index 90. Newest means last in the file: the
  // array form has timestamp 5 and is kept.
  ASSERT_EQ(recalled.size(), 100u);
  EXPECT_EQ(recalled[90].display, "array form");
  ASSERT_EQ(recalled[90].pasted.size(), 1u);
  EXPECT_EQ(recalled[90].pasted[0], (PastedItem{7, "text", "c", std::nullopt, std::nullopt}));
  EXPECT_EQ(recalled[0].display, "p51") << "the other entries oldest first";
  EXPECT_EQ(recalled[89].display, "p149");
  EXPECT_EQ(recalled[91].display, "p60") << "then the current session's";
  EXPECT_EQ(recalled[99].display, "p140");

  // One bad byte anywhere loses the whole history, whereas a damaged cache file costs a single
  // paste.
  write_file(dir_ / "history.jsonl", file + "\xff\n");
  EXPECT_TRUE(load_prompt_history(dir_, "/p", "me").empty()) << "a file that is not UTF-8 is not recalled";
}

// A hash edited by hand never leads out of the paste cache, nor to a file of another form: only
// the form the writer produces is looked up, anything else is a paste that is gone.
TEST_F(PromptHistoryTest, RecallLooksUpOnlyHashesOfTheWrittenForm) {
  const std::string good = paste_content_hash("kept");
  write_file(dir_ / "paste-cache" / (good + ".txt"), "kept");
  // This file and the three below really exist under the names that the bad hashes would lead to.
  // Finding no paste therefore means that the hash was refused and not that a file was missing.
  write_file(dir_ / "x.txt", "outside");
  write_file(dir_ / "paste-cache" / "short.txt", "short");
  write_file(dir_ / "paste-cache" / "0123456789ABCDEF.txt", "upper");
  write_file(dir_ / "paste-cache" / "0123456789abcdef0.txt", "long");
  const char* hashes[] = {"../x", "short", "0123456789ABCDEF", "0123456789abcdef0", "/etc/passwd", ""};
  std::string file;
  for (const char* hash : hashes) {
    file += R"({"display":"h","timestamp":1,"project":"/p","pastedContents":{"1":{"id":1,"type":"text","contentHash":")" +
            std::string(hash) + R"("}}})" "\n";
  }
  file += R"({"display":"good","timestamp":2,"project":"/p","pastedContents":{"1":{"id":1,"type":"text","contentHash":")" +
          good + R"("}}})" "\n";
  write_file(dir_ / "history.jsonl", file);
  // Without a current session nothing is moved to the end, so entry `i` belongs to `hashes[i]`.
  const auto recalled = load_prompt_history(dir_, "/p", std::nullopt);
  // A refused hash costs the paste only; its prompt is still recalled.
  ASSERT_EQ(recalled.size(), std::size(hashes) + 1);
  for (std::size_t i = 0; i < std::size(hashes); ++i) {
    EXPECT_TRUE(recalled[i].pasted.empty()) << '"' << hashes[i] << "\" was looked up";
  }
  // The counterpart to the refused ones: a hash of the right form does find its file, so the empty
  // results above don't come from a lookup that fails for everything.
  ASSERT_EQ(recalled.back().pasted.size(), 1u);
  EXPECT_EQ(recalled.back().pasted[0].content, "kept");
}

}  // namespace
}  // namespace tavik::config
