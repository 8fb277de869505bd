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

}  // namespace
