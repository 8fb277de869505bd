/*
 * Checks the state that accompanies a tool call: the ToolContext, the tool filter and the table of
 * read files. Several tests copy an object, write through one copy and look through the other,
 * because loaded tool names and read records are shared between copies. The others fix what
 * happens when an optional part is absent.
 */
#include <gtest/gtest.h>

#include "tool/tool_context.hpp"
#include "tool/tool_filter.hpp"

namespace tavik::tool {
namespace {

TEST(ToolContext, LoadedToolsExistOnlyWithAnIndexAndSurviveAReattach) {
  ToolContext bare;
  // Without a search index there is nowhere to keep the name, so adding it has no effect and
  // raises no error.
  bare.context_add_name("Sleep");
  EXPECT_FALSE(bare.context_has_name("Sleep"));

  ToolContext ctx = ToolContext{}.with_tool_search_index(std::make_shared<ToolSearchIndex>());
  ctx.context_add_name("Sleep");
  ToolContext derived = ctx;  // a copy shares the set
  // Attaching a second index must keep the set already in use, so `Sleep` is still found.
  derived = std::move(derived).with_tool_search_index(std::make_shared<ToolSearchIndex>());
  EXPECT_TRUE(derived.context_has_name("Sleep"));
  EXPECT_FALSE(derived.context_has_name("sleep"));
  derived.context_add_name("Cron");
  EXPECT_TRUE(ctx.context_has_name("Cron"));
}

TEST(ToolContext, ProgressWithoutChannelOrReceiverIsDroppedSilently) {
  ToolContext none;
  none.send_progress_event({"sleep_start", std::nullopt, std::nullopt});

  auto [tx, rx] = async::channel<ToolProgressEvent>();
  ToolContext ctx = ToolContext{}.with_progress(tx);
  ctx.send_progress_event({"stdout", "one", std::nullopt});
  auto first = rx.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "one");
  { auto gone = std::move(rx); }
  // The receiver is destroyed by now; sending must simply return.
  ctx.send_progress_event({"stdout", "two", std::nullopt});
}

TEST(ToolContext, TeammateNameIsCopiedOnlyOnce) {
  ToolContext ctx = ToolContext{}.with_teammate({"alice", "team", "red", {}, std::nullopt});
  ctx = std::move(ctx).with_teammate({"bob", "team", "blue", {}, std::nullopt});
  EXPECT_EQ(ctx.teammate->agent_name, "bob");
  // The first name sticks: the second call replaces `teammate` but leaves this field at `alice`.
  EXPECT_EQ(ctx.teammate_agent_name, "alice");
  EXPECT_EQ(ctx.tool_call_id_or_default(), "tool-call");
}

TEST(ToolFilter, AllowOnlyAndNames) {
  auto f = filter::allow_only({"Read", "Grep", "Read"});
  EXPECT_EQ(filter::allowed_tool_names(f), (std::vector<std::string>{"Grep", "Read"}));
  EXPECT_TRUE(f.allows("Read"));
  EXPECT_FALSE(f.allows("Bash"));
  // An empty allow list permits nothing, whereas a default filter has no list at all and reports
  // nullopt.
  auto none = filter::allow_only({});
  EXPECT_EQ(filter::allowed_tool_names(none), std::vector<std::string>{});
  EXPECT_FALSE(none.allows("Read"));
  EXPECT_EQ(filter::allowed_tool_names(ToolFilter{}), std::nullopt);
  ToolFilter denied;
  denied.denied.insert("Bash");
  EXPECT_FALSE(denied.allows("Bash"));
  EXPECT_TRUE(denied.allows("Read"));
}

TEST(ReadStateTable, CopiesShareOneTableAndRecordsReplace) {
  ReadStateTable table;
  ReadStateTable copy = table;
  table.record("/a", {std::nullopt, std::nullopt, content_digest("one"), 1, false});
  copy.record("/a", {std::nullopt, std::nullopt, content_digest("two"), 2, false});
  ASSERT_TRUE(table.lookup("/a"));
  // The later record for the same path wins, even though it was written through the copy.
  EXPECT_EQ(table.lookup("/a")->content, content_digest("two"));
  EXPECT_FALSE(table.lookup("/A"));  // Linux paths compare byte for byte
}

}  // namespace
}  // namespace tavik::tool
