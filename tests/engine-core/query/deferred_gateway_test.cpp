/*
 * Checks how a request to run a deferred tool through the gateway becomes a target name with
 * arguments, or is refused with an error text. Both tests walk a table: each case builds a new
 * Gateway fixture, adds discovered names or a filter to its context, and compares the one string
 * its unwrap returns with the expected one. The target tool itself is not run. Whether the context
 * carries an index decides if a tool must have been discovered first, so the tables choose it per
 * case.
 */
#include "engine-core/query/deferred_gateway.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tool/sleep_tool.hpp"
#include "tool/tool_search.hpp"
#include "tool/web_search_tool.hpp"

namespace tavik::engine {
namespace {

// A registered tool with a chosen name, deferral and schema; it is never called here.
class NamedTool final : public tool::Tool {
 public:
  // The aliases are views and are not copied into owned strings, so the text behind them must
  // outlive the tool. The callers here pass string literals, which live for the whole program; a
  // temporary std::string would leave the views dangling.
  NamedTool(std::string name, bool deferred, json::Value schema, std::vector<std::string_view> aliases = {})
      : name_(std::move(name)), deferred_(deferred), schema_(std::move(schema)), aliases_(std::move(aliases)) {}
  std::string name() const override { return name_; }
  std::vector<std::string_view> aliases() const override { return aliases_; }
  std::string_view description() const override { return "named"; }
  std::string_view prompt() const override { return "named"; }
  json::Value input_schema() const override { return schema_; }
  bool is_deferred() const override { return deferred_; }
  async::Task<tool::ToolCallOutcome> call(json::Value, const tool::ToolContext&) const override {
    co_return json::Value::object();
  }

 private:
  std::string name_;
  bool deferred_;
  json::Value schema_;
  std::vector<std::string_view> aliases_;
};

// Shared by the registered tool and its index entry, so the two agree. The order of the names
// matters: the refusal for empty arguments lists them as "path, content".
const json::Value kTwoRequired = {{"type", "object"}, {"required", {"path", "content"}}};

// Holds the two things the gateway consults besides the input. The members are public because the
// tests change the context after construction and before calling unwrap.
struct Gateway {
  tool::ToolRegistry registry;
  tool::ToolContext context;

  // Registers one tool for each way the gateway can decide: Read is not deferred, Sleep,
  // CronCreate and Loose are deferred and also indexed, while Agent, WebSearch and
  // StructuredOutput are registered but left out of the index. Loose has a required list that is
  // present but empty, which must not count as having required fields.
  explicit Gateway(bool with_index) {
    registry.add(std::make_shared<NamedTool>("Read", false, json::Value::object(),
                                             std::vector<std::string_view>{"FileReadTool"}));
    registry.add(std::make_shared<tool::SleepTool>());
    registry.add(
        std::make_shared<NamedTool>("CronCreate", true, kTwoRequired, std::vector<std::string_view>{"CronCreateTool"}));
    registry.add(std::make_shared<NamedTool>("Agent", true, json::Value::object()));
    registry.add(std::make_shared<tool::WebSearchTool>());
    registry.add(std::make_shared<NamedTool>("Loose", true,
                                             json::Value{{"type", "object"}, {"required", json::Value::array()}}));
    registry.add(std::make_shared<NamedTool>("StructuredOutput", true, json::Value::object()));
    if (with_index) {
      // An entry here makes a tool known to the catalogue but does not mark it as discovered; that
      // takes a separate context_add_name. Aliases are not listed, which is why CronCreateTool is
      // refused even after CronCreate was discovered.
      auto index = std::make_shared<tool::DeferredToolIndex>(
          std::vector<tool::DeferredToolEntry>{{"Sleep", "", tool::SleepTool().input_schema(), std::nullopt},
                                               {"CronCreate", "", kTwoRequired, std::nullopt},
                                               {"Loose", "", json::Value::object(), std::nullopt}});
      context = tool::ToolContext{}.with_tool_search_index(index);
    }
  }

  // Folds both outcomes into one string so that a table needs a single expected column. Success
  // starts with "-> ", which none of the expected error texts does, so a refusal cannot pass for a
  // dispatch. Arguments are dumped as they came: null arguments for Sleep give "-> Sleep null".
  std::string unwrap(const json::Value& input) {
    auto out = deferred_gateway::unwrap(registry, context, input);
    if (!out.ok()) return out.error().display();
    return "-> " + out.value().tool_name + " " + json::dump(out.value().arguments);
  }
};

// The cases also pin which check wins. A malformed input is reported before discovery is looked
// at: Sleep without arguments says the field is missing, although Sleep was not discovered either.
// Empty arguments are refused just where the target has required fields, so CronCreate with {}
// fails and Loose with {} passes.
TEST(DeferredGateway, RefusesWhatTheModelMayNotCallAndUnwrapsTheRest) {
  const struct {
    const char* label;
    // False leaves the context without a catalogue, and then Sleep is dispatched with no discovery
    // at all.
    bool index;
    // Canonical names marked as found before the call; an empty list stands for a model that has
    // not searched yet.
    std::vector<std::string> discovered;
    json::Value input;
    std::string expected;
  } cases[] = {
      {"discovered target",
       true,
       {"Sleep"},
       {{"tool_name", "Sleep"}, {"arguments", {{"duration_ms", 5}}}},
       R"(-> Sleep {"duration_ms":5})"},
      {"array form", true, {"Loose"}, json::Value::array({"Loose", json::Value::object()}), "-> Loose {}"},
      {"extra key ignored",
       true,
       {"Sleep"},
       {{"tool_name", "Sleep"}, {"arguments", {{"duration_ms", 5}}}, {"x", 1}},
       R"(-> Sleep {"duration_ms":5})"},
      {"arguments passed unchanged when not an object",
       true,
       {"Sleep"},
       {{"tool_name", "Sleep"}, {"arguments", nullptr}},
       "-> Sleep null"},
      {"not discovered yet",
       true,
       {},
       {{"tool_name", "Sleep"}, {"arguments", {{"duration_ms", 5}}}},
       "invalid input for tool `InvokeDeferredTool`: Deferred tool `Sleep` has not been discovered through "
       "ToolSearch; call ToolSearch first."},
      {"no index skips discovery",
       false,
       {},
       {{"tool_name", "Sleep"}, {"arguments", {{"duration_ms", 5}}}},
       R"(-> Sleep {"duration_ms":5})"},
      {"always visible tool",
       true,
       {},
       {{"tool_name", "Read"}, {"arguments", json::Value::object()}},
       "invalid input for tool `InvokeDeferredTool`: tool `Read` is not a deferred tool and cannot be invoked "
       "through InvokeDeferredTool"},
      {"alias of a visible tool",
       true,
       {},
       {{"tool_name", "FileReadTool"}, {"arguments", json::Value::object()}},
       "invalid input for tool `InvokeDeferredTool`: tool `FileReadTool` is not a deferred tool and cannot be "
       "invoked through InvokeDeferredTool"},
      {"Agent reports deferred but is never catalogued",
       true,
       {},
       {{"tool_name", "Agent"}, {"arguments", json::Value::object()}},
       "tool `Agent` is not registered"},
      {"alias of a catalogued tool",
       true,
       {"CronCreate"},
       {{"tool_name", "CronCreateTool"}, {"arguments", {{"path", "a"}}}},
       "tool `CronCreateTool` is not registered"},
      // Not catalogued where the provider cannot search, yet handed on: the tool itself tells the
      // model which providers can, where "not registered" would say there is no such tool.
      {"WebSearch where the provider cannot search",
       true,
       {},
       {{"tool_name", "WebSearch"}, {"arguments", {{"query", "news"}}}},
       "-> WebSearch {\"query\":\"news\"}"},
      {"WebSearch by its alias",
       true,
       {},
       {{"tool_name", "WebSearchTool"}, {"arguments", {{"query", "news"}}}},
       "-> WebSearchTool {\"query\":\"news\"}"},
      {"unknown tool",
       true,
       {},
       {{"tool_name", "Nope"}, {"arguments", json::Value::object()}},
       "tool `Nope` is not registered"},
      {"empty arguments for required fields",
       true,
       {"CronCreate"},
       {{"tool_name", "CronCreate"}, {"arguments", json::Value::object()}},
       "invalid input for tool `InvokeDeferredTool`: Empty arguments for `CronCreate`. Target tool requires: path, "
       "content."},
      {"empty arguments with an empty required list",
       true,
       {"Loose"},
       {{"tool_name", "Loose"}, {"arguments", json::Value::object()}},
       "-> Loose {}"},
      {"missing arguments",
       true,
       {},
       {{"tool_name", "Sleep"}},
       "invalid input for tool `InvokeDeferredTool`: invalid InvokeDeferredTool input: missing field `arguments`"},
      {"array of one",
       true,
       {},
       json::Value::array({"Sleep"}),
       "invalid input for tool `InvokeDeferredTool`: invalid InvokeDeferredTool input: invalid length 1, expected "
       "struct InvokeDeferredToolInput with 2 elements"},
      {"a name that is not a text",
       true,
       {},
       {{"tool_name", 1}, {"arguments", json::Value::object()}},
       "invalid input for tool `InvokeDeferredTool`: invalid InvokeDeferredTool input: invalid type: integer `1`, "
       "expected struct InvokeDeferredToolInput"},
  };
  for (const auto& c : cases) {
    // A new fixture per case, since the names added below stay in the context and would make a
    // later "not discovered yet" case pass through.
    Gateway g(c.index);
    for (const auto& n : c.discovered) g.context.context_add_name(n);
    EXPECT_EQ(g.unwrap(c.input), c.expected) << c.label;
  }
}

// The gateway never reaches a tool the context's filter denies, with or without a catalogue: without
// one (a worker's context, deferral switched off) the filter is all that stands between the model
// and a tool it is not offered.
TEST(DeferredGateway, RefusesWhatTheContextFilterDeniesAsNotRegistered) {
  // Builds a filter from denied names alone, leaving its other members at their defaults.
  const auto deny = [](std::set<std::string, std::less<>> names) {
    tool::ToolFilter f;
    f.denied = std::move(names);
    return f;
  };
  // A denial holds for the tool and not just for the spelling used: denying CronCreate also stops
  // CronCreateTool, and denying the alias also stops the name. The error repeats the name that was
  // asked for. StructuredOutput gets through an allow list that does not mention it.
  const struct {
    const char* label;
    bool index;
    tool::ToolFilter filter;
    json::Value input;
    std::string expected;
  } cases[] = {
      {"denied by name, no catalogue",
       false,
       deny({"Sleep"}),
       {{"tool_name", "Sleep"}, {"arguments", {{"duration_ms", 5}}}},
       "tool `Sleep` is not registered"},
      {"denied by name, with a catalogue that still lists it",
       true,
       deny({"Sleep"}),
       {{"tool_name", "Sleep"}, {"arguments", {{"duration_ms", 5}}}},
       "tool `Sleep` is not registered"},
      {"outside an allow list",
       false,
       tool::filter::allow_only({"Loose"}),
       {{"tool_name", "Sleep"}, {"arguments", {{"duration_ms", 5}}}},
       "tool `Sleep` is not registered"},
      {"inside the allow list",
       false,
       tool::filter::allow_only({"Loose"}),
       {{"tool_name", "Loose"}, {"arguments", json::Value::object()}},
       "-> Loose {}"},
      {"asked for by its alias while its name is denied",
       false,
       deny({"CronCreate"}),
       {{"tool_name", "CronCreateTool"}, {"arguments", {{"path", "a"}}}},
       "tool `CronCreateTool` is not registered"},
      {"asked for by its name while its alias is denied",
       false,
       deny({"CronCreateTool"}),
       {{"tool_name", "CronCreate"}, {"arguments", {{"path", "a"}}}},
       "tool `CronCreate` is not registered"},
      {"a tool the filter passes still dispatches",
       false,
       deny({"CronCreate"}),
       {{"tool_name", "Sleep"}, {"arguments", {{"duration_ms", 5}}}},
       R"(-> Sleep {"duration_ms":5})"},
      {"StructuredOutput stays callable, as it is by name",
       false,
       tool::filter::allow_only({"Loose"}),
       {{"tool_name", "StructuredOutput"}, {"arguments", {{"n", 1}}}},
       R"(-> StructuredOutput {"n":1})"},
  };
  for (const auto& c : cases) {
    Gateway g(c.index);
    // The context is moved through the builder and assigned back, so an index set by the
    // constructor goes along with it.
    g.context = std::move(g.context).with_tool_filter(c.filter);
    // With Sleep already discovered, a refusal in the indexed case can come from the filter alone
    // and not from the discovery check.
    g.context.context_add_name("Sleep");
    EXPECT_EQ(g.unwrap(c.input), c.expected) << c.label;
  }
}

}  // namespace
}  // namespace tavik::engine
