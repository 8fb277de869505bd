// Outbound pruning of old tool output: the per-request policy, the user's sweep and the
// microcompact step, on small conversations whose shape shows what changed.
#include "engine-core/context/prune.hpp"

#include <gtest/gtest.h>

namespace tavik::engine::context_prune {
namespace {

using api::ContentBlock;
using api::ModelMessage;
using api::ModelRole;
namespace block = api::block;

ContentBlock text(std::string t) { return block::Text{std::move(t)}; }
ContentBlock thinking() { return block::Thinking{"hm", "sig"}; }
ContentBlock use(std::string id, std::string name, json::Value input) {
  return block::ToolUse{std::move(id), std::move(name), std::move(input)};
}
ContentBlock bash(std::string id, std::string command) {
  return use(std::move(id), "Bash", json::Value{{"command", std::move(command)}});
}
ContentBlock read(std::string id, json::Value input) { return use(std::move(id), "Read", std::move(input)); }
ContentBlock result(std::string id, std::string content = "output", bool is_error = false) {
  return block::ToolResult{std::move(id), std::move(content), is_error};
}
ContentBlock failed(std::string id) { return result(std::move(id), "boom", true); }
ModelMessage user(std::vector<ContentBlock> c) { return {ModelRole::User, std::move(c)}; }
ModelMessage assistant(std::vector<ContentBlock> c) { return {ModelRole::Assistant, std::move(c)}; }

// One line per message: role letter and blocks; a cleared result shows as "cleared(id)", a call
// whose input is {} as "use(id,{})".
std::string shape(const std::vector<ModelMessage>& messages) {
  std::string out;
  for (const auto& m : messages) {
    out += m.role == ModelRole::User ? "U:" : "A:";
    for (const auto& b : m.content) {
      if (const auto* t = std::get_if<block::Text>(&b)) {
        out += " text(" + t->text + ")";
      } else if (const auto* u = std::get_if<block::ToolUse>(&b)) {
        out += " use(" + u->id + (u->input == json::Value::object() ? ",{})" : ")");
      } else if (const auto* r = std::get_if<block::ToolResult>(&b)) {
        out += (is_cleared(*r) ? " cleared(" : " result(") + r->tool_use_id + (r->is_error ? ",err)" : ")");
      } else if (std::holds_alternative<block::Thinking>(b)) {
        out += " thinking";
      }
    }
    out += "\n";
  }
  return out;
}

// Nine messages: with P = 1 and A = 1 the last two are protected and the first five are old.
std::vector<ModelMessage> reads_and_commands(json::Value second_read) {
  return {user({text("go")}),  assistant({thinking(), bash("a", "ls")}),
          user({result("a")}), assistant({thinking(), read("b", {{"file_path", "/x"}, {"limit", 5}})}),
          user({result("b")}), assistant({thinking(), read("c", std::move(second_read))}),
          user({result("c")}), assistant({thinking(), bash("d", "make")}),
          user({result("d")})};
}

// Nine messages of repeated and failing calls.
std::vector<ModelMessage> repeated_calls() {
  return {user({text("go")}),
          assistant({bash("a", "ls")}),
          user({failed("a")}),
          assistant({bash("b", "ls"), bash("e", "pwd")}),
          user({result("b"), result("e")}),
          assistant({use("c", "Grep", {{"pattern", "x"}})}),
          user({failed("c")}),
          assistant({bash("d", "ls")}),
          user({result("d")})};
}

TEST(PruneMessages, LevelsProvidersAndSweeps) {
  const PruneConfig tight{1, 1, 0};
  struct Case {
    const char* name;
    std::vector<ModelMessage> messages;
    PruneConfig config;
    PruneLevel level;
    SweepRequest sweep;
    std::string_view provider;
    bool deepseek;
    std::string expected;
    PruneCounts counts;
  };
  const std::string untouched = shape(reads_and_commands({{"file_path", "/x"}, {"limit", 5}}));
  std::vector<Case> cases = {
      {"off leaves everything",
       reads_and_commands({{"file_path", "/x"}, {"limit", 5}}),
       tight,
       PruneLevel::Off,
       SweepRequest::none(),
       "riradidud",
       false,
       untouched,
       {}},
      {"defaults leave a short conversation alone",
       reads_and_commands({{"file_path", "/x"}, {"limit", 5}}),
       PruneConfig{},
       PruneLevel::Aggressive,
       SweepRequest::none(),
       "riradidud",
       false,
       untouched,
       {}},
      // b and c read the same range: only the latest (c) survives; thinking goes before message 5.
      {"old results cleared, latest read kept",
       reads_and_commands({{"file_path", "/x"}, {"limit", 5}}),
       tight,
       PruneLevel::Conservative,
       SweepRequest::none(),
       "riradidud",
       false,
       "U: text(go)\nA: use(a)\nU: cleared(a)\nA: use(b)\nU: cleared(b)\nA: thinking use(c)\nU: result(c)\n"
       "A: thinking use(d)\nU: result(d)\n",
       {2, 0, 0, 2, 0}},
      {"another limit is another range",
       reads_and_commands({{"file_path", "/x"}, {"limit", 6}}),
       tight,
       PruneLevel::Conservative,
       SweepRequest::none(),
       "riradidud",
       false,
       "U: text(go)\nA: use(a)\nU: cleared(a)\nA: use(b)\nU: result(b)\nA: thinking use(c)\nU: result(c)\n"
       "A: thinking use(d)\nU: result(d)\n",
       {1, 0, 0, 2, 0}},
      {"openai-compatible keeps thinking",
       reads_and_commands({{"file_path", "/x"}, {"limit", 5}}),
       tight,
       PruneLevel::Conservative,
       SweepRequest::none(),
       "openai-compatible",
       false,
       "U: text(go)\nA: thinking use(a)\nU: cleared(a)\nA: thinking use(b)\nU: cleared(b)\nA: thinking use(c)\n"
       "U: result(c)\nA: thinking use(d)\nU: result(d)\n",
       {2, 0, 0, 0, 0}},
      {"deepseek models get only the sweep",
       reads_and_commands({{"file_path", "/x"}, {"limit", 5}}),
       tight,
       PruneLevel::Aggressive,
       SweepRequest::at_most(1),
       "openai-compatible",
       true,
       "U: text(go)\nA: thinking use(a)\nU: result(a)\nA: thinking use(b)\nU: result(b)\nA: thinking use(c)\n"
       "U: result(c)\nA: thinking use(d)\nU: cleared(d)\n",
       {1, 0, 0, 0, 0}},
      {"off with a sweep of everything",
       reads_and_commands({{"file_path", "/x"}, {"limit", 5}}),
       tight,
       PruneLevel::Off,
       SweepRequest::all(),
       "riradidud",
       false,
       "U: text(go)\nA: thinking use(a)\nU: cleared(a)\nA: thinking use(b)\nU: cleared(b)\nA: thinking use(c)\n"
       "U: cleared(c)\nA: thinking use(d)\nU: cleared(d)\n",
       {4, 0, 0, 0, 0}},
      // a and b repeat d (the newest copy survives); their messages empty out and go; the failed
      // Grep call is older than P + E turns once the list has shrunk, so its input is emptied.
      {"aggressive drops repeats and failed inputs",
       repeated_calls(),
       tight,
       PruneLevel::Aggressive,
       SweepRequest::none(),
       "riradidud",
       false,
       "U: text(go)\nA: use(e)\nU: cleared(e)\nA: use(c,{})\nU: result(c,err)\nA: use(d)\nU: result(d)\n",
       {3, 1, 1, 0, 0}},
      // With P = 4 every copy of "ls" lies inside the protected turns: nothing is deduplicated.
      {"repeats inside the protected turns stay",
       repeated_calls(),
       PruneConfig{4, 0, 0},
       PruneLevel::Aggressive,
       SweepRequest::none(),
       "riradidud",
       false,
       "U: text(go)\nA: use(a)\nU: result(a,err)\nA: use(b) use(e)\nU: result(b) result(e)\nA: use(c)\n"
       "U: result(c,err)\nA: use(d)\nU: result(d)\n",
       {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = shape(c.messages);
    const auto outcome = prune_messages(c.provider, c.config, c.messages, c.level, c.sweep, c.deepseek);
    EXPECT_EQ(shape(outcome.messages), c.expected);
    EXPECT_EQ(outcome.counts, c.counts) << outcome.counts.cleared << " " << outcome.counts.deduped << " "
                                        << outcome.counts.errors << " " << outcome.counts.thinking;
    EXPECT_EQ(shape(c.messages), before);  // the caller's list is never touched
  }
}

TEST(PruneMessages, SecondPassCountsNothingAgain) {
  auto messages = repeated_calls();
  const PruneConfig tight{1, 1, 0};
  auto first = prune_in_place("riradidud", tight, messages, PruneLevel::Aggressive, SweepRequest::none(), false);
  EXPECT_EQ(first.cleared, 3u);
  EXPECT_EQ(prune_in_place("riradidud", tight, messages, PruneLevel::Aggressive, SweepRequest::none(), false),
            PruneCounts{});
}

TEST(PruneMessages, OnlyTheExactMarkerCountsAsCleared) {
  const std::string other(kClearedMarker.size(), 'x');
  std::vector<ModelMessage> messages = {assistant({bash("a", "1"), bash("b", "2")}),
                                        user({result("a", std::string(kClearedMarker)), result("b", other)})};
  EXPECT_EQ(sweep_tool_results(messages, messages.size(), std::nullopt), 1u);
  EXPECT_EQ(shape(messages), "A: use(a) use(b)\nU: cleared(a) cleared(b)\n");
  // A block list holding the marker text is an ordinary result.
  block::ToolResult listed{
      "c", std::vector<api::ToolResultContentBlock>{api::tool_result::Text{std::string(kClearedMarker)}}, false};
  EXPECT_FALSE(is_cleared(listed));
}

TEST(PruneMessages, ReadRangesCompareAsSignedIntegers) {
  // Same file: offset 1.5 reads as no offset, so the later read replaces the earlier one; a
  // negative offset is a range of its own.
  const PruneConfig no_age{0, 0, 0};
  std::vector<ModelMessage> messages = {
      assistant({read("a", {{"file_path", "/f"}}), read("b", {{"file_path", "/f"}, {"offset", -3}})}),
      user({result("a"), result("b")}),
      assistant({read("c", {{"file_path", "/f"}, {"offset", 1.5}}), read("d", {{"file_path", 7}})}),
      user({result("c"), result("d")}), assistant({text("done")})};
  auto outcome = prune_messages("riradidud", no_age, messages, PruneLevel::Conservative, SweepRequest::none(), false);
  EXPECT_EQ(shape(outcome.messages),
            "A: use(a) use(b)\nU: cleared(a) result(b)\nA: use(c) use(d)\nU: result(c) cleared(d)\nA: text(done)\n");
}

TEST(SweepToolResults, NewestFirstUpToTheLimit) {
  std::vector<ModelMessage> messages = {
      assistant({bash("o", "0")}), user({result("o")}),
      assistant({bash("a", "1"), bash("b", "2"), bash("c", "3"), bash("d", "4"), bash("e", "5")}),
      user({result("a"), result("b"), result("c"), result("d"), result("e")})};
  EXPECT_EQ(sweep_tool_results(messages, messages.size(), 3u), 3u);
  EXPECT_EQ(shape(messages),
            "A: use(o)\nU: result(o)\nA: use(a) use(b) use(c) use(d) use(e)\n"
            "U: result(a) result(b) cleared(c) cleared(d) cleared(e)\n");
  EXPECT_EQ(sweep_tool_results(messages, 2, std::nullopt), 1u);  // only messages before the end index
  EXPECT_EQ(sweep_tool_results(messages, 99, std::nullopt), 2u);
  EXPECT_EQ(sweep_tool_results(messages, 99, std::nullopt), 0u);
}

// Candidate results of the given token sizes (4 bytes each), oldest first, then a last assistant message.
std::vector<ModelMessage> sized_results(const std::vector<std::size_t>& tokens, std::string tool = "Read") {
  std::vector<ModelMessage> messages;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string id = "t" + std::to_string(i);
    messages.push_back(assistant({use(id, tool, json::Value::object())}));
    messages.push_back(user({result(id, std::string(tokens[i] * 4, 'x'))}));
  }
  messages.push_back(assistant({text("next")}));
  return messages;
}

std::string cleared_ids(const std::vector<ModelMessage>& messages) {
  std::string out;
  for (const auto& m : messages) {
    for (const auto& b : m.content) {
      const auto* r = std::get_if<block::ToolResult>(&b);
      if (r && is_cleared(*r)) out += r->tool_use_id + " ";
    }
  }
  return out;
}

TEST(ClearOldToolResults, FreesTheNeededTokensNewestFirstSparingTheRecent) {
  struct Case {
    const char* name;
    std::vector<ModelMessage> messages;
    std::uint32_t current, target;
    std::size_t keep;
    std::uint32_t cleared;
    std::string ids;
  };
  const std::vector<std::size_t> example = {100, 5000, 300, 2000, 50, 40, 30, 20};
  std::vector<Case> cases = {
      {"the worked example", sized_results(example), 12100, 10000, 4, 2, "t2 t3 "},
      {"target reached already", sized_results(example), 10000, 10000, 4, 0, ""},
      {"no more candidates than kept", sized_results({100, 200, 300, 400}), 5000, 0, 4, 0, ""},
      {"everything old when the need is large", sized_results(example), 100000, 0, 4, 4, "t0 t1 t2 t3 "},
      {"other tools are never candidates", sized_results(example, "Agent"), 100000, 0, 0, 0, ""},
      // A result costing no more than the marker frees nothing, so the walk goes on past it.
      {"small results free nothing", sized_results({100, 8, 5, 1}), 1000, 950, 1, 3, "t0 t1 t2 "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(clear_old_tool_results(c.messages, c.current, c.target, c.keep), c.cleared);
    EXPECT_EQ(cleared_ids(c.messages), c.ids);
  }

  // Results after the last assistant message (the current batch) and results of unknown calls stay.
  std::vector<ModelMessage> messages = {user({result("ghost", std::string(4000, 'x'))}),
                                        assistant({use("r", "Read", json::Value::object())}),
                                        user({result("r", std::string(4000, 'x'))})};
  EXPECT_EQ(clear_old_tool_results(messages, 5000, 0, 0), 0u);
  // Images and documents count 8000 and 16000 bytes.
  std::vector<ModelMessage> media = {
      assistant({use("i", "Read", json::Value::object())}),
      user({block::ToolResult{"i", std::vector<api::ToolResultContentBlock>{api::tool_result::Image{}}, false}}),
      assistant({use("p", "Read", json::Value::object())}),
      user({block::ToolResult{"p", std::vector<api::ToolResultContentBlock>{api::tool_result::Document{}}, false}}),
      assistant({text("next")})};
  // need 3992: the document (4000 tokens, frees 3992) is enough on its own.
  EXPECT_EQ(clear_old_tool_results(media, 5000, 1008, 0), 1u);
  EXPECT_EQ(cleared_ids(media), "p ");
}

}  // namespace
}  // namespace tavik::engine::context_prune
