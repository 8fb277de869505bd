// The count of older tool calls kept as a conversation grows must be, at every length, what
// counting the conversation in one go gives: the condensed history a later turn sends must not
// depend on how the session got there.
#include "engine-core/context/tool_call_tally.hpp"

#include <gtest/gtest.h>

namespace {

namespace api = tavik::api;
namespace json = tavik::json;
namespace cp = tavik::engine::context_prune;

api::ModelMessage calls(std::vector<std::pair<std::string, std::string>> id_names) {
  api::ModelMessage m{api::ModelRole::Assistant, {}};
  for (auto& [id, name] : id_names) m.content.emplace_back(api::block::ToolUse{id, name, json::Value::object()});
  return m;
}
api::ModelMessage results(std::vector<std::pair<std::string, bool>> id_errors) {
  api::ModelMessage m{api::ModelRole::User, {api::block::Text{"note"}}};
  for (auto& [id, error] : id_errors) m.content.emplace_back(api::block::ToolResult{id, std::string("out"), error});
  return m;
}
api::ModelMessage text(api::ModelRole role) { return {role, {api::block::Text{"words"}}}; }

std::string show(const cp::ToolCallCounts& c) {
  std::string out;
  for (const auto& [name, count] : c.by_name) out += name + "=" + std::to_string(count) + " ";
  return out + "ok=" + std::to_string(c.succeeded) + " err=" + std::to_string(c.errored);
}

TEST(ToolCallTally, GrownMessageByMessageEqualsCountingAtOnce) {
  struct Case {
    const char* name;
    std::vector<api::ModelMessage> messages;
    std::string counted;  // of the whole list
  };
  const std::vector<Case> cases = {
      {"calls answered in order",
       {text(api::ModelRole::User), calls({{"a", "Bash"}}), results({{"a", false}}),
        calls({{"b", "Read"}, {"c", "Bash"}}), results({{"b", true}, {"c", false}}), text(api::ModelRole::Assistant)},
       "Bash=2 Read=1 ok=2 err=1"},
      {"a result before its call", {results({{"x", false}}), calls({{"x", "Grep"}})}, "Grep=1 ok=1 err=0"},
      {"an id used again by another tool counts under the last name",
       {calls({{"d", "Read"}}), results({{"d", false}}), calls({{"d", "Edit"}}), results({{"d", true}})},
       "Edit=2 ok=1 err=1"},
      {"an id used again by the same tool",
       {calls({{"e", "Bash"}}), results({{"e", false}}), calls({{"e", "Bash"}})},
       "Bash=1 ok=1 err=0"},
      {"results nobody asked for",
       {results({{"ghost", false}}), calls({{"f", "Bash"}}), results({{"g", true}})},
       "ok=0 err=0"},
      {"an empty id and ids that differ only in their middle",
       {calls({{"", "Bash"}, {"toolu_01AAAAAAAAAAAAAAAXAAAAAAAAAAAAAAA_end", "Read"},
               {"toolu_01AAAAAAAAAAAAAAAYAAAAAAAAAAAAAAA_end", "Edit"}}),
        results({{"", false}, {"toolu_01AAAAAAAAAAAAAAAYAAAAAAAAAAAAAAA_end", true}})},
       "Bash=1 Edit=1 ok=1 err=1"},
      {"roles that carry neither",
       {api::ModelMessage{api::ModelRole::Assistant, {api::block::ToolResult{"h", std::string("x"), false}}},
        api::ModelMessage{api::ModelRole::User, {api::block::ToolUse{"h", "Bash", json::Value::object()}}}},
       "ok=0 err=0"},
  };
  for (const auto& c : cases) {
    cp::ToolCallTally tally;
    for (std::size_t i = 0; i < c.messages.size(); ++i) {
      tally.add(c.messages[i]);
      EXPECT_EQ(show(tally.counts()), show(cp::count_tool_calls(c.messages, i + 1))) << c.name << " after " << i + 1;
    }
    EXPECT_EQ(show(tally.counts()), c.counted) << c.name;
  }
}

// A long run added in one go (its counts by name summed at the end): the counts, and what later
// messages make of the old ids, must be what adding the events one by one gives.
TEST(ToolCallTally, LongRunAddedAtOnceEqualsAddedOneByOne) {
  const std::vector<std::string> names = {"Bash", "Read", "Edit", "Grep"};
  std::vector<std::string> ids;
  for (int i = 0; i < 12000; ++i) ids.push_back("toolu_" + std::to_string(i));
  std::vector<cp::ToolCallTally::Event> events;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string& name = names[i % names.size()];
    switch (i % 7) {
      case 0:  // the result first
        events.push_back({ids[i], {}, false, false});
        events.push_back({ids[i], name, true, false});
        break;
      case 1:  // the id used again by another tool, with results under each
        events.push_back({ids[i], name, true, false});
        events.push_back({ids[i], {}, false, true});
        events.push_back({ids[i], names[(i + 1) % names.size()], true, false});
        events.push_back({ids[i], {}, false, false});
        break;
      case 2:  // a result nobody asked for
        events.push_back({ids[i], {}, false, true});
        break;
      case 3:  // a call left unanswered
        events.push_back({ids[i], name, true, false});
        break;
      default:
        events.push_back({ids[i], name, true, false});
        events.push_back({ids[i], {}, false, i % 5 == 0});
    }
  }
  cp::ToolCallTally at_once;
  at_once.add_all(events);
  cp::ToolCallTally one_by_one;
  auto add_one_by_one = [&] {
    for (const auto& event : events) {
      if (event.is_call) {
        one_by_one.add_call(event.id, event.name);
      } else {
        one_by_one.add_result(event.id, event.is_error);
      }
    }
  };
  add_one_by_one();
  EXPECT_EQ(show(at_once.counts()), show(one_by_one.counts()));
  EXPECT_GT(at_once.counts().total(), 10000u);

  // Later messages that answer, rename and ask for old ids of every kind above.
  const std::vector<api::ModelMessage> later = {
      results({{ids[3], false}, {ids[2], true}, {ids[0], false}}),
      calls({{ids[2], "Bash"}, {ids[1], "Read"}, {ids[4], "Edit"}}),
      results({{ids[1], true}, {ids[4], false}, {"toolu_new", false}}),
  };
  EXPECT_EQ(show(at_once.counts_after(later, 0, later.size())), show(one_by_one.counts_after(later, 0, later.size())));
  for (const auto& m : later) {
    at_once.add(m);
    one_by_one.add(m);
  }
  EXPECT_EQ(show(at_once.counts()), show(one_by_one.counts()));
  // Again, on a tally that has these calls already: some ids move to another name, whose count
  // the same run may have given.
  at_once.add_all(events);
  add_one_by_one();
  EXPECT_EQ(show(at_once.counts()), show(one_by_one.counts()));
}

// A conversation handed out keeps the tally it was given while the cache goes on with a copy:
// each must go on as if it were the only one.
TEST(ToolCallTally, CopyGoesOnApartFromItsOriginal) {
  cp::ToolCallTally original;
  for (int i = 0; i < 300; ++i) {
    const std::string id = "toolu_" + std::to_string(i);
    original.add(calls({{id, i % 2 ? "Bash" : "Read"}}));
    if (i % 3) original.add(results({{id, i % 5 == 0}}));
  }
  const std::string before = show(original.counts());
  cp::ToolCallTally copy = original;
  // Renames, new ids (enough to make the copy grow) and late results, on the copy only.
  std::vector<api::ModelMessage> more = {calls({{"toolu_1", "Edit"}}), results({{"toolu_3", false}})};
  for (int i = 300; i < 900; ++i) {
    more.push_back(calls({{"toolu_" + std::to_string(i), "Grep"}}));
    more.push_back(results({{"toolu_" + std::to_string(i), false}}));
  }
  for (const auto& m : more) copy.add(m);
  EXPECT_EQ(show(original.counts()), before);
  EXPECT_EQ(show(copy.counts()), show(original.counts_after(more, 0, more.size())));
  // The original still finds its own ids where they were.
  original.add(results({{"toolu_1", false}}));
  std::vector<api::ModelMessage> all;
  for (int i = 0; i < 300; ++i) {
    const std::string id = "toolu_" + std::to_string(i);
    all.push_back(calls({{id, i % 2 ? "Bash" : "Read"}}));
    if (i % 3) all.push_back(results({{id, i % 5 == 0}}));
  }
  all.push_back(results({{"toolu_1", false}}));
  EXPECT_EQ(show(original.counts()), show(cp::count_tool_calls(all, all.size())));
}

}  // namespace
