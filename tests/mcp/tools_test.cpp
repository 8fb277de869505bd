// The generic Mcp tool and the dynamic per-server tools as the tool road sees them: validation,
// the permission question, the flags taken from the server's hints, and the errors without a
// client. Calls through real servers are covered end to end (tests/e2e/acp/acp_mcp_e2e.mjs).

#include <gtest/gtest.h>

#include "mcp/client.hpp"
#include "mcp/tools.hpp"

namespace tavik::mcp {
namespace {

json::Value parse(std::string_view text) { return json::parse(text).value(); }

template <class T>
T run(async::Task<T> task) {
  // Each call gets a runtime of its own and blocks until the task is done, so tests read results
  // like those of plain functions and share no scheduler state.
  async::Runtime rt;
  return rt.block_on(std::move(task));
}

TEST(McpTools, GenericToolValidatesAndAsksWithTheInputAsWritten) {
  McpTool tool;
  EXPECT_EQ(tool.name(), "Mcp");
  EXPECT_EQ(
      json::dump(tool.input_schema()),
      R"({"additionalProperties":false,"properties":{"arguments":{"description":"JSON arguments forwarded to the server.","type":"object"},"name":{"description":"Tool name exposed by the server.","type":"string"},"server":{"description":"Logical MCP server name.","type":"string"}},"required":["server","name"],"type":"object"})");
  auto invalid = run(tool.validate_input(parse(R"({"server":"s","name":"n","arguments":[]})")));
  // Refused input is not a failed task: the task succeeds, and the refusal sits in its value with
  // a message and the code 400. `call` reports the same kind of fault as an error instead.
  ASSERT_TRUE(invalid.ok());
  EXPECT_FALSE(invalid.value().result);
  EXPECT_EQ(invalid.value().message, "`arguments` must be an object");
  EXPECT_EQ(invalid.value().error_code, 400);

  tool::ToolContext context;
  // The question is built from the raw input, before any validation. A missing server is shown as
  // `<unknown>`, and ` read ` keeps its blanks, so the user sees what was really written.
  auto check = run(tool.check_permissions(parse(R"({"name":" read "})"), context));
  ASSERT_TRUE(check.ok());
  ASSERT_TRUE(check.value().prompt.has_value());
  EXPECT_EQ(check.value().prompt->title, "Call MCP tool");
  EXPECT_EQ(check.value().prompt->message, "Call  read  on MCP server <unknown>");

  // The input is valid and the context has no client, so the call gets as far as looking for one.
  auto no_client = run(tool.call(parse(R"({"server":"s","name":"n"})"), context));
  ASSERT_FALSE(no_client.ok());
  EXPECT_EQ(no_client.error().display(),
            "tool `Mcp` execution failed: McpTool requires an McpClient on the ToolContext");
  // The client is still missing, but the blank server is reported, which shows that `call` checks
  // its input before it needs a client.
  auto bad = run(tool.call(parse(R"({"server":" ","name":"n"})"), context));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().display(), "invalid input for tool `Mcp`: `server` must not be empty");
}

// A server tool the session's filter denies by its own name stays out of reach through the generic
// tool, however the call spells the server and the tool; only a denial reaches through.
TEST(McpTools, TheGenericToolKeepsToAFilterThatDeniesItsTarget) {
  McpTool tool;
  tool::ToolFilter denied;
  // Denials are written as dynamic tool names. The tool has to build the same name from its input
  // before comparing, so `my server` and `read.file` meet the second entry.
  denied.denied = {"mcp__s__echo", "mcp__my_server__read_file"};
  // Blanks around a name, including the tab decoded from `\t`, do not get a call past the filter.
  // Near misses such as `echo2`, `sx` or the capital `S` are different names and pass. The last
  // row allows just `Mcp`: the target is missing from that list, but it is not denied, so the call
  // goes through.
  const struct {
    const char* input;
    std::optional<tool::ToolFilter> filter;
    bool refused;
  } cases[] = {
      {R"({"server":"s","name":"echo"})", denied, true},
      {R"({"server":" s ","name":"\techo "})", denied, true},
      {R"({"server":"my server","name":"read.file"})", denied, true},
      {R"({"server":"s","name":"echo","arguments":{"x":1}})", denied, true},
      {R"({"server":"s","name":"echo2"})", denied, false},
      {R"({"server":"sx","name":"echo"})", denied, false},
      {R"({"server":"S","name":"echo"})", denied, false},
      {R"({"server":"s","name":"echo"})", std::nullopt, false},
      {R"({"server":"s","name":"echo"})", tool::filter::allow_only({"Mcp"}), false},
  };
  for (const auto& c : cases) {
    tool::ToolContext context;
    // A row without a filter leaves the context as built. The others move it through
    // `with_tool_filter` and store the result back.
    if (c.filter) context = std::move(context).with_tool_filter(*c.filter);
    auto checked = run(tool.validate_in_context(parse(c.input), context));
    if (c.refused) {
      // A filter refusal comes back as an error, unlike refused input, which is a successful task
      // holding a message.
      ASSERT_FALSE(checked.ok()) << c.input;
      EXPECT_NE(checked.error().display().find("` is not available in this session"), std::string::npos) << c.input;
    } else {
      ASSERT_TRUE(checked.ok()) << c.input;
      EXPECT_TRUE(checked.value().result) << c.input;
    }
  }
  // An input the tool refuses anyway keeps its own reason.
  tool::ToolContext context = tool::ToolContext{}.with_tool_filter(denied);
  auto blank = run(tool.validate_in_context(parse(R"({"server":" ","name":"echo"})"), context));
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(blank.value().message, "`server` must not be empty");
}

TEST(McpTools, DynamicToolsCarryTheServersHints) {
  McpToolDescriptor d;
  d.name = "read.file";
  d.description = "Reads";
  d.input_schema = parse(R"({"type":"object"})");
  // Read-only and destructive are set together to show that neither hint overrides the other.
  // Read-only also makes the tool safe to run concurrently, and `always_load` being false makes it
  // deferred.
  d.read_only_hint = true;
  d.destructive_hint = true;
  d.always_load = false;
  McpDynamicTool tool("my server", d);
  EXPECT_EQ(tool.name(), "mcp__my_server__read_file");
  EXPECT_TRUE(tool.is_read_only());
  EXPECT_TRUE(tool.is_concurrency_safe());
  EXPECT_TRUE(tool.is_destructive(json::Value::object()));
  EXPECT_TRUE(tool.is_deferred());
  EXPECT_EQ(tool.prompt(), "Reads");

  auto invalid = run(tool.validate_input(parse("[]")));
  ASSERT_TRUE(invalid.ok());
  EXPECT_EQ(invalid.value().message, "MCP tool input must be a JSON object");
  tool::ToolContext context;
  // The whole input is the server tool's arguments, so keys called `server` and `name` do not
  // redirect the call. The question shows the server's and tool's own names, not the rewritten
  // dynamic one.
  auto check = run(tool.check_permissions(parse(R"({"server":"x","name":"y"})"), context));
  ASSERT_TRUE(check.ok());
  EXPECT_EQ(check.value().prompt->message, "Call read.file on MCP server my server");
  auto no_client = run(tool.call(json::Value::object(), context));
  ASSERT_FALSE(no_client.ok());
  EXPECT_EQ(no_client.error().display(),
            "tool `mcp__my_server__read_file` execution failed: MCP proxy tool requires an McpClient on the "
            "ToolContext");
}

TEST(McpTools, ListedToolsResolveByTheirModelFacingNameWithinTheFilter) {
  tool::ToolContext context;
  // Both entries share one dynamic name but differ in description and read-only flag, so the
  // checks below can tell which was taken: the first listed.
  context.listed_mcp_tools = std::make_shared<const std::vector<tool::ListedMcpTool>>(std::vector<tool::ListedMcpTool>{
      {"my.server", "x", "first", json::Value::object(), std::nullopt, true, false, true},
      {"my_server", "x", "second", json::Value::object(), std::nullopt, false, false, true}});
  auto found = find_listed_dynamic_tool(context, "mcp__my_server__x");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->description(), "first");
  EXPECT_TRUE(found->is_read_only());
  EXPECT_EQ(find_listed_dynamic_tool(context, "mcp__nope__x"), nullptr);
  // The filter applies to the lookup itself, and a tool it leaves out gives null, the same as an
  // unknown name.
  context.tool_filter = tool::filter::allow_only({"Read"});
  EXPECT_EQ(find_listed_dynamic_tool(context, "mcp__my_server__x"), nullptr);
}

// A server answering with one fixed content list.
class FixedAnswer final : public McpClient {
 public:
  explicit FixedAnswer(json::Value content) : content_(std::move(content)) {}
  async::Task<McpResult<McpCallResult>> call_tool(McpCallRequest request) override {
    // The request's server and tool are echoed, and the false marks the answer as no error.
    co_return McpCallResult{request.server, request.tool, content_, false};
  }
  async::Task<std::optional<std::vector<McpToolDescriptor>>> list_tools(std::string) override {
    co_return std::nullopt;
  }
  std::optional<std::vector<McpToolDescriptor>> cached_tools(std::string_view) const override { return std::nullopt; }
  std::vector<std::string> server_names() const override { return {"s"}; }

 private:
  json::Value content_;
};

// The output's content is the server's answer as it came, however large: text blocks are not cut,
// and other blocks pass as they are.
TEST(McpTools, TheContentIsTheServersAnswerAsReturned) {
  const std::string big(3u << 20, 'a');
  json::Value image = {{"type", "image"}, {"data", "AAAA"}, {"mimeType", "image/png"}};
  // The block of 3 MiB (3 * 1048576 bytes) sits in the middle, so a limit on the total size would
  // show up as a shortened text or as a lost image or tail.
  json::Value content = json::Value::array(
      {json::Value{{"type", "text"}, {"text", "small"}}, json::Value{{"type", "text"}, {"text", big}}, image,
       json::Value{{"type", "text"}, {"text", "tail"}}});
  tool::ToolContext context = tool::ToolContext{}.with_mcp_client(std::make_shared<FixedAnswer>(content));
  McpTool tool;
  auto out = run(tool.call(parse(R"({"server":"s","name":"n"})"), context));
  ASSERT_TRUE(out.ok()) << out.error().display();
  // The content is compared as a whole, which covers the order of the blocks and the fields of the
  // image too.
  EXPECT_TRUE(json::strict_equal(out.value()["content"], content));
}

}  // namespace
}  // namespace tavik::mcp
