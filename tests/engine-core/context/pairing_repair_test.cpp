/*
 * Feeds small conversations of tool uses and results to ensure_tool_result_pairing, which edits
 * them in place, and checks both the edited messages and the report it returns. A use is answered
 * by results in the run of user messages directly after its assistant message; where one is
 * missing, an error placeholder is added. Results that answer no use at all, or that sit in the
 * run of the wrong assistant message, are removed and reported as global or local orphans.
 * Conversations are compared through a short text rendering, and the last test holds the read-only
 * pairing_intact to the repair's own verdict.
 */
#include "engine-core/context/pairing_repair.hpp"

#include <gtest/gtest.h>

namespace tavik::engine::context_prune {
namespace {

using api::ContentBlock;
using api::ModelMessage;
using api::ModelRole;
namespace block = api::block;

ContentBlock text(std::string t) { return block::Text{std::move(t)}; }
// The name matters only to the placeholder's text and the report; the rendering shows the id
// alone.
ContentBlock use(std::string id, std::string name = "Bash") {
  return block::ToolUse{std::move(id), std::move(name), json::Value::object()};
}
// Never an error, so an "err" in a rendered conversation always marks a placeholder that the
// repair added.
ContentBlock result(std::string id, std::string content = "ok") {
  return block::ToolResult{std::move(id), std::move(content), false};
}
ModelMessage user(std::vector<ContentBlock> c) { return {ModelRole::User, std::move(c)}; }
ModelMessage assistant(std::vector<ContentBlock> c) { return {ModelRole::Assistant, std::move(c)}; }

// A compact picture of a conversation: one line per message, role letter and its blocks.
std::string shape(const std::vector<ModelMessage>& messages) {
  // Tool names and result contents are left out, so tests that depend on them read the blocks
  // directly.
  std::string out;
  for (const auto& m : messages) {
    out += m.role == ModelRole::User ? "U:" : m.role == ModelRole::Assistant ? "A:" : "S:";
    for (const auto& b : m.content) {
      if (const auto* t = std::get_if<block::Text>(&b))
        out += " text(" + t->text + ")";
      else if (const auto* u = std::get_if<block::ToolUse>(&b))
        out += " use(" + u->id + ")";
      else if (const auto* r = std::get_if<block::ToolResult>(&b)) {
        out += " result(" + r->tool_use_id + (r->is_error ? ",err" : "") + ")";
      } else if (std::holds_alternative<block::Thinking>(b))
        out += " thinking";
      else
        out += " other";
    }
    // Written for a message without blocks too, so one that the repair emptied still shows as "U:"
    // instead of vanishing from the picture.
    out += "\n";
  }
  return out;
}

// Keeps the report's order, which the tests compare along with the ids.
std::vector<std::string> ids(const std::vector<RepairedToolUse>& uses) {
  std::vector<std::string> out;
  for (const auto& u : uses) out.push_back(u.id);
  return out;
}

TEST(PairingRepair, WellFormedConversationsPassUnchanged) {
  // The third case answers b before a and adds a note: the order of the results within a run is
  // free, and the repair must not sort them.
  std::vector<std::vector<ModelMessage>> cases = {
      {},
      {user({text("hi")}), assistant({text("hello")})},
      {user({text("go")}), assistant({block::Thinking{"hm", "sig"}, use("a"), use("b")}),
       user({result("b"), result("a"), text("note")}), assistant({text("done")})},
      // Results split over two user messages of the same run still answer the uses.
      {assistant({use("a"), use("b")}), user({result("a")}), user({result("b")})},
      // Two results for one use in the same run are both kept.
      {assistant({use("a")}), user({result("a"), result("a")})},
  };
  for (auto& messages : cases) {
    // Taken before the call, because the repair works on the list itself and leaves no original to
    // compare with.
    const auto before = shape(messages);
    const auto report = ensure_tool_result_pairing(messages);
    EXPECT_TRUE(report.empty()) << before;
    EXPECT_TRUE(report.synthesized_tail.empty());
    EXPECT_EQ(shape(messages), before);
  }
}

TEST(PairingRepair, InterruptedLastCallGetsPlaceholderNamingTheTool) {
  std::vector<ModelMessage> messages = {user({text("run it")}), assistant({text("ok"), use("t1", "Bash")})};
  const auto report = ensure_tool_result_pairing(messages);
  // No user message follows the call, so the repair has to append one to hold the placeholder.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(shape(messages), "U: text(run it)\nA: text(ok) use(t1)\nU: result(t1,err)\n");
  const auto& r = std::get<block::ToolResult>(messages[2].content[0]);
  EXPECT_EQ(std::get<std::string>(r.content), "[Tool result missing \u2014 the `Bash` call was interrupted]");
  EXPECT_EQ(report.synthesized, (std::vector<RepairedToolUse>{{"t1", "Bash"}}));
  // The tail list holds the placeholders made for the last assistant message; here that is the
  // only one with a use, so both lists agree.
  EXPECT_EQ(report.synthesized_tail, report.synthesized);
  EXPECT_TRUE(report.globally_orphaned.empty());
  EXPECT_TRUE(report.locally_orphaned.empty());
}

TEST(PairingRepair, PlaceholderTextWithoutName) {
  EXPECT_EQ(missing_result_text(""), "[Tool result missing \u2014 the tool call was interrupted]");
  EXPECT_EQ(missing_result_text("Read"), "[Tool result missing \u2014 the `Read` call was interrupted]");
}

TEST(PairingRepair, MissingMiddleResultAppendedAfterExistingBlocks) {
  std::vector<ModelMessage> messages = {assistant({use("a"), use("b"), use("c")}),
                                        user({result("a", "A"), result("c", "C"), text("typed")})};
  const auto report = ensure_tool_result_pairing(messages);
  // The run already has a user message, so b's placeholder joins it instead of opening a new one.
  // It goes behind the typed text, and the blocks already there keep their order.
  EXPECT_EQ(shape(messages), "A: use(a) use(b) use(c)\nU: result(a) result(c) text(typed) result(b,err)\n");
  // The rendering hides contents, so this checks that a real result kept its own output.
  EXPECT_EQ(std::get<std::string>(std::get<block::ToolResult>(messages[1].content[0]).content), "A");
  EXPECT_EQ(ids(report.synthesized), std::vector<std::string>{"b"});
}

TEST(PairingRepair, GlobalOrphansRemovedAndEmptyMessageKept) {
  std::vector<ModelMessage> messages = {user({result("x"), result("x"), result("y")}), assistant({text("hi")}),
                                        user({text("q"), result("z")})};
  const auto report = ensure_tool_result_pairing(messages);
  // The first message loses all its blocks but stays in the list, so the number and order of
  // messages do not change.
  EXPECT_EQ(shape(messages), "U:\nA: text(hi)\nU: text(q)\n");
  // x had two results removed but is listed once; the ids come in the order in which they were
  // first met.
  EXPECT_EQ(report.globally_orphaned, (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(report.synthesized.empty());
  EXPECT_TRUE(report.locally_orphaned.empty());
}

TEST(PairingRepair, ConsecutiveAssistantsEachGetTheirOwnRun) {
  std::vector<ModelMessage> messages = {user({text("go")}), assistant({use("a", "Read")}),
                                        assistant({use("b", "Grep")})};
  const auto report = ensure_tool_result_pairing(messages);
  // The run between the two assistant messages is empty, so a's placeholder needs a new user
  // message between them. Adding it moves the second assistant message from index 2 to 3, and its
  // use must still be handled.
  EXPECT_EQ(shape(messages), "U: text(go)\nA: use(a)\nU: result(a,err)\nA: use(b)\nU: result(b,err)\n");
  EXPECT_EQ(ids(report.synthesized), (std::vector<std::string>{"a", "b"}));
  // Only b belongs to the last assistant message; a's placeholder was made further up.
  EXPECT_EQ(ids(report.synthesized_tail), std::vector<std::string>{"b"});
}

TEST(PairingRepair, ResultAfterTheWrongAssistantMovesToAPlaceholder) {
  // b's result turned up after the second assistant message (say, the first run was cut).
  std::vector<ModelMessage> messages = {assistant({use("a")}), user({result("a")}), assistant({use("b")}),
                                        assistant({use("c")}), user({result("b"), result("c")})};
  const auto report = ensure_tool_result_pairing(messages);
  // A use with id b exists, so its late result is no global orphan, yet it sits in c's run and is
  // removed there. b gets a placeholder in its own run; the late output is not carried over.
  EXPECT_EQ(shape(messages), "A: use(a)\nU: result(a)\nA: use(b)\nU: result(b,err)\nA: use(c)\nU: result(c)\n");
  EXPECT_EQ(report.locally_orphaned, std::vector<std::string>{"b"});
  EXPECT_EQ(ids(report.synthesized), std::vector<std::string>{"b"});
  EXPECT_TRUE(report.synthesized_tail.empty());  // the tail (c) was answered
}

TEST(PairingRepair, OtherBlocksAndRolesStayInPlace) {
  std::vector<ModelMessage> messages = {
      assistant({block::Thinking{"", "sig"}, block::ServerToolUse{"s1", "web_search", json::Value::object()},
                 block::WebSearchResult{"s1", {}, std::nullopt}, use("a")}),
      {ModelRole::System, {text("sys")}},
      // Not in a's run (the system message ends it), but a exists, so pass 2 keeps it.
      user({result("a"), text("after")}),
  };
  const auto report = ensure_tool_result_pairing(messages);
  // a's placeholder goes directly behind the assistant message, ahead of the system message, while
  // the real result stays where it was. The server tool use s1 and its search result count as
  // other blocks and call for no placeholder.
  EXPECT_EQ(shape(messages),
            "A: thinking other other use(a)\nU: result(a,err)\nS: text(sys)\nU: result(a) text(after)\n");
  EXPECT_EQ(ids(report.synthesized), std::vector<std::string>{"a"});
}

TEST(PairingRepair, DuplicateUseIdsInOneMessageEachGetAPlaceholder) {
  std::vector<ModelMessage> messages = {assistant({use("a"), use("a")})};
  const auto report = ensure_tool_result_pairing(messages);
  // Placeholders are made per use block, not per id, so two uses that share an id get two results.
  EXPECT_EQ(shape(messages), "A: use(a) use(a)\nU: result(a,err) result(a,err)\n");
  EXPECT_EQ(report.synthesized.size(), 2u);
}

TEST(PairingRepair, SecondRunIsANoOp) {
  // Mixes the repairs in one conversation: "ghost" answers nothing, a is missing from its run and
  // turns up in c's, c has no result, and d ends the list unanswered and without a name.
  std::vector<ModelMessage> messages = {
      user({result("ghost")}), assistant({use("a"), use("b")}), user({result("b")}),
      assistant({use("c")}),   user({result("a"), text("x")}),  assistant({use("d", "")})};
  const auto first = ensure_tool_result_pairing(messages);
  EXPECT_FALSE(first.empty());
  const auto repaired = shape(messages);
  const auto second = ensure_tool_result_pairing(messages);
  // The first call's placeholders must count as answers and the message it emptied must not count
  // as damage, or every further call would change the conversation again.
  EXPECT_TRUE(second.empty());
  EXPECT_EQ(shape(messages), repaired);
  // The last message is the one added for d, whose empty name selects the wording without a tool
  // name.
  const auto& last = std::get<block::ToolResult>(messages.back().content[0]);
  EXPECT_EQ(std::get<std::string>(last.content), "[Tool result missing \u2014 the tool call was interrupted]");
  EXPECT_TRUE(last.is_error);
}

// The read-only check must agree with the repair on every shape, or an estimate taken without
// the repair would count a conversation the provider never sees.
TEST(PairingRepair, IntactAgreesWithTheRepair) {
  // Intact and damaged shapes are mixed on purpose: with one kind alone, a check that gave the
  // same answer every time would pass.
  const std::vector<std::vector<ModelMessage>> cases = {
      {},
      {user({text("hi")}), assistant({text("hello")})},
      {assistant({use("a"), use("b")}), user({result("a")}), user({result("b")})},
      {assistant({use("a")}), user({result("a"), result("a")})},
      {assistant({use("a"), use("a")}), user({result("a")})},
      {assistant({use("a"), use("a")})},
      {assistant({use("a"), use("b")}), user({result("a")})},
      {user({result("ghost")}), assistant({text("x")})},
      {assistant({use("a")}), user({result("a")}), assistant({use("b")}), assistant({use("c")}),
       user({result("b"), result("c")})},
      {assistant({use("a")}), {ModelRole::System, {text("sys")}}, user({result("a")})},
      {assistant({use("a")}), user({result("a")}), assistant({text("t")}), user({result("a")})},
      {assistant({use("a")}), user({result("a")}), user({result("b")})},
      {assistant({use("a")})},
  };
  for (const auto& messages : cases) {
    // The repair gets a copy, so that pairing_intact judges the conversation as it was before any
    // edit.
    auto repaired = messages;
    // Both conditions are needed: an edit missing from the report would still show in the shape,
    // and a reported one that the shape cannot show still counts as a change.
    const bool unchanged = ensure_tool_result_pairing(repaired).empty() && shape(repaired) == shape(messages);
    // The expected value comes from the repair and not from a table, so covering another shape
    // takes just one more entry in the list.
    EXPECT_EQ(pairing_intact(messages), unchanged) << shape(messages);
  }
}

}  // namespace
}  // namespace tavik::engine::context_prune
