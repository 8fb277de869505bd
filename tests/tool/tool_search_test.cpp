/*
 * Tests how deferred tools are found: entries split their names into terms, search ranks entries
 * by query terms, resolve_tool_names looks up exact names, and render_search_result builds the
 * JSON answer around the gateway tool. The first tests call these steps directly, mostly on a
 * small catalogue; the later ones go through ToolSearchTool, which picks lookup or ranking from
 * the query text and records returned tools as discovered. Search results are pointers into the
 * entry vector, so that vector must outlive them and must not be resized while they are in use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/runtime.hpp"
#include "tool/tool_context.hpp"
#include "tool/tool_search.hpp"
#include "tool/tool_search_tool.hpp"

namespace tavik::tool {
namespace {

using tool_search::EntryRefs;

// In this initializer form nested pairs become objects and {"id"} becomes a one-element array, as
// the rendered parameters further down show.
const json::Value kSchema = {{"type", "object"}, {"properties", {{"id", {{"type", "string"}}}}}, {"required", {"id"}}};

// Order and count matter to the tests: equal scores keep this order, entries[2] must be Sleep, and
// the expected totals are 6. The last field is the search hint, absent for three entries.
std::vector<DeferredToolEntry> catalogue() {
  return {
      {"CronCreate", "Schedule a prompt on a cron schedule.", kSchema, "schedule recurring one-shot cron prompt timer"},
      {"CronList", "List active scheduled cron jobs.", kSchema, "list scheduled cron jobs"},
      {"Sleep", "Wait for a specified duration.", kSchema, "wait pause delay timer rest idle"},
      {"TeamCreate", "Start a new multi-agent team.", kSchema, std::nullopt},
      {"mcp__slack__send_message", "Send a chat message.", kSchema, std::nullopt},
      {"mcp__github__create_issue", "Open an issue on a repository.", kSchema, std::nullopt},
  };
}

std::vector<std::string> names(const EntryRefs& refs) {
  std::vector<std::string> out;
  for (const auto* r : refs) out.push_back(r->name);
  return out;
}

TEST(DeferredToolEntry, NameTermsSplitAtUnderscoresAndCapitals) {
  // A capital starts a new term even after another capital, so XML becomes x, m, l, while a digit
  // stays with its word, as in tool2. Leading, trailing and doubled underscores leave no empty
  // terms, and capitals beyond ASCII count too.
  const struct {
    const char* name;
    std::vector<std::string> terms;
  } cases[] = {
      {"CronCreate", {"cron", "create"}},
      {"mcp__github__create_issue", {"mcp", "github", "create", "issue"}},
      {"parseXMLFile", {"parse", "x", "m", "l", "file"}},
      {"__lead__trail_", {"lead", "trail"}},
      {"Tool2Go", {"tool2", "go"}},
      {"ÉtéMode", {"été", "mode"}},
  };
  for (const auto& c : cases) {
    DeferredToolEntry e(c.name, "", json::Value::object(), std::nullopt);
    EXPECT_EQ(e.name_terms, c.terms) << c.name;
  }
  EXPECT_EQ(DeferredToolEntry("ÉtéMode", "", {}, std::nullopt).name_lower, "étémode");
}

TEST(ToolSearchScoring, QueriesRankByTheirTerms) {
  const auto entries = catalogue();
  // In "+cron list" the required cron scores the same for both cron tools, and list occurs only in
  // CronList, which moves it ahead. "++cron" loses one plus as the marker and then requires the
  // text "+cron", which no entry contains. The maximum applies after ranking: for cron both tools
  // reach 10+3+4+2 = 19, so a limit of 1 keeps CronCreate, the earlier entry.
  const struct {
    const char* label;
    const char* query;
    std::size_t max;
    std::vector<std::string> expected;
  } cases[] = {
      {"blank query", "  \t ", 5, {}},
      {"lone plus signs", "+ +", 5, {}},
      // cron equals a name term of both cron tools (10) and sits in name (3), hint (4), description (2).
      {"name word", "cron", 5, {"CronCreate", "CronList"}},
      {"required term filters, others rank", "+cron list", 5, {"CronList", "CronCreate"}},
      {"required term in the description only", "+chat", 5, {"mcp__slack__send_message"}},
      {"double plus requires the plus term", "++cron", 5, {}},
      {"max results cuts", "cron", 1, {"CronCreate"}},
      {"zero results", "cron", 0, {}},
      // create: a name word of CronCreate, TeamCreate and the mcp tool (13, 13, 15: its weight is 12).
      {"mcp name words weigh more", "create", 5, {"mcp__github__create_issue", "CronCreate", "TeamCreate"}},
      {"nothing matches", "zebra", 5, {}},
      {"hint only", "idle", 5, {"Sleep"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names(tool_search::search(entries, c.query, c.max)), c.expected) << c.label;
  }
}

TEST(ToolSearchScoring, RepeatedTermCountsTwiceAndContainmentOnce) {
  std::vector<DeferredToolEntry> entries = {
      {"Alpha", "alpha alpha", {}, std::nullopt},
      {"AlphaAlphabet", "", {}, std::nullopt},
  };
  // "alph": contained in the name words (5 once, not per word), the name (3); description (2) for Alpha.
  auto hits = tool_search::search(entries, "alph", 5);
  // The sums are 5+3+2 = 10 and 5+3 = 8. Counted per word, containment would give AlphaAlphabet
  // 5+5+3 = 13 and put it first.
  ASSERT_EQ(names(hits), (std::vector<std::string>{"Alpha", "AlphaAlphabet"}));
  // The same word twice: the order is unchanged, and a term that ties keeps catalogue order.
  EXPECT_EQ(names(tool_search::search(entries, "alph alph", 5)), (std::vector<std::string>{"Alpha", "AlphaAlphabet"}));
  // Equal to a word of both: Alpha 10+3+2, AlphaAlphabet 10+3: Alpha first.
  EXPECT_EQ(names(tool_search::search(entries, "alpha", 5)), (std::vector<std::string>{"Alpha", "AlphaAlphabet"}));
  // "alphabet": equal to a word of the second only.
  EXPECT_EQ(names(tool_search::search(entries, "alphabet", 5)), (std::vector<std::string>{"AlphaAlphabet"}));
}

TEST(ToolSearchResolve, CaseInsensitiveNamesKeepDuplicatesAndMissing) {
  const auto entries = catalogue();
  // Found entries follow the order of the request, one for each name asked, so "cronlist" and
  // "CronList" give the same entry twice. Read is not in the catalogue and comes back as missing.
  auto r = tool_search::resolve_tool_names(entries, {"cronlist", "CronList", "Read", "SLEEP"});
  EXPECT_EQ(names(r.found), (std::vector<std::string>{"CronList", "CronList", "Sleep"}));
  EXPECT_EQ(r.missing, (std::vector<std::string>{"Read"}));
}

TEST(ToolSearchAnswer, RendersTheGatewayInstructionsAndFunctions) {
  const auto entries = catalogue();
  EntryRefs matched = {&entries[2]};
  json::Value answer = tool_search::render_search_result(matched, {"Nope"}, entries.size());
  EXPECT_EQ(
      json::dump(answer),
      R"({"gateway_tool":"InvokeDeferredTool","invocation_hint":"Call InvokeDeferredTool with {\"tool_name\": <matched tool name>, \"arguments\": <object matching that tool's parameters schema>}.","matched_tools":["Sleep"],"missing_tools":["Nope"],"result":"Use the stable native gateway `InvokeDeferredTool` to call any matched deferred tool.\nDo not call matched tool names directly; they are schema references only.\nGateway call shape:\nInvokeDeferredTool({\"tool_name\":\"<matched tool name>\",\"arguments\":{...}})\n<functions>\n<function>{\"description\":\"Wait for a specified duration.\",\"name\":\"Sleep\",\"parameters\":{\"properties\":{\"id\":{\"type\":\"string\"}},\"required\":[\"id\"],\"type\":\"object\"}}</function>\n</functions>","total_deferred_tools":6})");

  // One missing name is enough for the full gateway answer, here with an empty match list and an
  // empty functions block. With neither matches nor missing names, only the short text and the
  // total remain.
  json::Value only_missing = tool_search::render_search_result({}, {"Read"}, 6);
  EXPECT_EQ(only_missing["matched_tools"], json::Value::array());
  EXPECT_TRUE(only_missing["result"].get<std::string>().ends_with("<functions>\n</functions>"));

  EXPECT_EQ(tool_search::render_search_result({}, {}, 3),
            (json::Value{{"result", "No matching deferred tools found."}, {"total_deferred_tools", 3}}));
}

// The tool itself: query forms, max_results and what counts as discovered.
struct SearchCall {
  // Members are initialized in declaration order, so index must stand before context, which is
  // built from it.
  std::shared_ptr<DeferredToolIndex> index = std::make_shared<DeferredToolIndex>(catalogue());
  ToolContext context = ToolContext{}.with_tool_search_index(index);

  json::Value run(json::Value input) {
    async::Runtime rt;
    auto out = rt.block_on(ToolSearchTool().call(std::move(input), context));
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. After a failure the caller gets a default json::Value.
    EXPECT_TRUE(out.ok());
    return out.ok() ? out.value() : json::Value();
  }
};

TEST(ToolSearchTool, SelectAndKeywordFormsRecordWhatTheyReturn) {
  // The max_results values 2.5, -1 and "1" fall back to 5, so both cron tools come back, but 0 is
  // a valid count and returns none. "Select:Sleep" lacks the lower-case prefix and is searched as
  // a keyword that no entry contains.
  const struct {
    const char* label;
    json::Value input;
    std::vector<std::string> matched;  // empty: the no-match answer
    std::vector<std::string> missing;
    std::vector<std::string> discovered;
    std::vector<std::string> not_discovered;
  } cases[] = {
      {"select with blanks and empty items",
       {{"query", "select: CronList , ,Sleep"}},
       {"CronList", "Sleep"},
       {},
       {"CronList", "Sleep"},
       {"CronCreate"}},
      {"select twice", {{"query", "select:Sleep,sleep"}}, {"Sleep", "Sleep"}, {}, {"Sleep"}, {}},
      {"select of an uncatalogued tool", {{"query", "select:Read"}}, {}, {"Read"}, {}, {"Read"}},
      {"empty select", {{"query", "select:"}}, {}, {}, {}, {}},
      {"Select in another case is a keyword query", {{"query", "Select:Sleep"}}, {}, {}, {}, {"Sleep"}},
      {"keyword search records only what it returns",
       {{"query", "cron"}, {"max_results", 1}},
       {"CronCreate"},
       {},
       {"CronCreate"},
       {"CronList"}},
      {"fractional max_results means 5",
       {{"query", "cron"}, {"max_results", 2.5}},
       {"CronCreate", "CronList"},
       {},
       {},
       {}},
      {"negative max_results means 5",
       {{"query", "cron"}, {"max_results", -1}},
       {"CronCreate", "CronList"},
       {},
       {},
       {}},
      {"string max_results means 5", {{"query", "cron"}, {"max_results", "1"}}, {"CronCreate", "CronList"}, {}, {}, {}},
      {"zero max_results", {{"query", "cron"}, {"max_results", 0}}, {}, {}, {}, {"CronCreate"}},
      {"missing query", json::Value::object(), {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Discovered names stay reachable through the call's context, so a fresh SearchCall per row
    // keeps one row's finds out of the next.
    SearchCall call;
    json::Value answer = call.run(c.input);
    EXPECT_EQ(answer["total_deferred_tools"], 6);
    if (c.matched.empty() && c.missing.empty()) {
      EXPECT_EQ(answer["result"], "No matching deferred tools found.");
      EXPECT_FALSE(answer.contains("matched_tools"));
    } else {
      EXPECT_EQ(answer["matched_tools"], json::Value(c.matched));
      if (c.missing.empty()) {
        EXPECT_FALSE(answer.contains("missing_tools"));
      } else {
        EXPECT_EQ(answer["missing_tools"], json::Value(c.missing));
      }
    }
    for (const auto& n : c.discovered) EXPECT_TRUE(call.context.context_has_name(n)) << n;
    for (const auto& n : c.not_discovered) EXPECT_FALSE(call.context.context_has_name(n)) << n;
  }
}

TEST(ToolSearchTool, WithoutACatalogueTheCallFails) {
  async::Runtime rt;
  // The context has no index, which must be reported as an error and not as an empty search.
  auto out = rt.block_on(ToolSearchTool().call({{"query", "cron"}}, ToolContext{}));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().display(),
            "tool `ToolSearch` execution failed: ToolSearchTool requires a ToolSearchIndex on the ToolContext");
}

}  // namespace
}  // namespace tavik::tool
