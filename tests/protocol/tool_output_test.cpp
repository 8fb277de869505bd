/*
 * Checks what is drawn from a tool's JSON result: the content items to show, the paths it touched
 * and the text of a failure it reported. It then checks the hook times kept in an update's
 * `_meta`. The first tests turn the results into short strings, with `none` for an absent one, so
 * that a table row can state its expectation as plain text. The result's kind is never passed in,
 * so the outcome rests on the keys alone.
 */
#include "protocol/tool_output.hpp"
#include "protocol/tool_hook_times.hpp"

#include <gtest/gtest.h>

namespace tavik::protocol {
namespace {

using tool_output::render_tool_output;
using tool_output::tool_output_paths;

// One line per item: "diff <path> <old|-> <new>" or "text <text>"; "none" when nothing renders.
std::string describe(const std::optional<std::vector<ToolCallContent>>& items) {
  // An absent list gives `none`, while a list that is present but empty would give an empty
  // string, so the tables can tell the two apart.
  if (!items) return "none";
  std::string out;
  for (const auto& item : *items) {
    if (!out.empty()) out += " | ";
    if (const auto* d = item.get_if<DiffContent>()) {
      // The dash stands for no old text. An old text that is present but empty would show as two
      // spaces in a row instead.
      out += "diff " + d->path + " " + d->old_text.value_or("-") + " " + d->new_text;
    } else if (const auto* r = item.get_if<RegularContent>()) {
      const auto* t = r->content.get_if<acp::TextContent>();
      // A block that is not text shows as `?`, which makes the comparison fail visibly without
      // dereferencing a null pointer.
      out += "text " + (t ? t->text : std::string("?"));
    } else {
      out += "terminal";
    }
  }
  return out;
}

// Only the paths are joined, so line numbers play no part in the comparison.
std::string describe(const std::optional<std::vector<ToolCallLocation>>& locations) {
  if (!locations) return "none";
  std::string out;
  for (const auto& l : *locations) out += (out.empty() ? "" : " ") + l.path;
  return out;
}

// Takes the parsed value without checking for an error first, so the literals in the tables must
// be valid JSON.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

TEST(ToolOutputProjection, ContentAndLocationsFollowTheResultShape) {
  // Each output goes through both projections, and neither result follows from the other: a PDF
  // gives a path but no content, while a skill gives content but no path.
  const struct {
    const char* label;
    // In the skill row the blank description, the blank tool name and the number 7 are dropped,
    // which leaves `Bash`. The prompt's `\r\n` becomes `\n` and its last newline is cut. A title
    // equal to the name is not repeated.
    const char* output;
    // A path with a new string makes a diff and wins over a skill. An empty old string counts as
    // no old text. A memory notice is added after other content, stands alone when there is none,
    // and is left out when it repeats the text. Standard error is not shown, even when standard
    // output is empty.
    const char* content;
    // Entries in `filenames` that are not strings are skipped, and an empty list falls back to
    // `filePath`. The `file` key may be an object with a path inside or the path itself.
    const char* locations;
  } cases[] = {
      {"edit", R"({"filePath":"/w/a.txt","oldString":"beta","newString":"gamma"})", "diff /w/a.txt beta gamma",
       "/w/a.txt"},
      {"write of a new file", R"({"filePath":"/w/n.txt","oldString":"","newString":"fresh\n"})",
       "diff /w/n.txt - fresh\n", "/w/n.txt"},
      {"edit with a memory notice", R"({"filePath":"/w/a","newString":"x","memoryNotification":"saved"})",
       "diff /w/a - x | text saved", "/w/a"},
      {"diff wins over skill", R"({"filePath":"/w/a","newString":"x","skill":"s","prompt":"p"})", "diff /w/a - x",
       "/w/a"},
      {"skill",
       R"({"skill":"commit","title":"Commit","description":" ","suggested_tools":["Bash"," ",7],"prompt":"Step 1\r\nStep 2\n"})",
       "text Loaded skill /commit\nTitle: Commit\nSuggested tools: Bash\nExpanded instructions:\nStep 1\nStep 2",
       "none"},
      {"skill title equal to name, blank prompt", R"({"skill":"a","title":"a","prompt":" \n "})",
       "text Loaded skill /a", "none"},
      {"skill without a prompt string", R"({"skill":"a","content":"c"})", "text c", "none"},
      {"image", R"({"type":"image","file":{"filePath":"/w/p.png","base64":"AA==","type":"image/png"}})",
       "text Image file: /w/p.png", "none"},
      {"text read", R"({"type":"text","file":{"filePath":"/w/t","content":"     1\thi"}})", "text      1\thi", "/w/t"},
      {"pdf", R"({"type":"pdf","file":{"filePath":"/w/d.pdf","base64":"JVBE","originalSize":9}})", "none", "/w/d.pdf"},
      {"grep", R"({"filenames":["/w/a",3,"/w/b"],"content":"a:1"})", "text a:1", "/w/a /w/b"},
      {"empty filenames fall through", R"({"filenames":[],"filePath":"/w/c"})", "none", "/w/c"},
      {"shell", R"({"stdout":"hi\n","stderr":"warn"})", "text hi\n", "none"},
      {"shell with empty stdout", R"({"stdout":"","stderr":"warn"})", "none", "none"},
      {"notice alone", R"({"memoryNotification":"kept","ok":true})", "text kept", "none"},
      {"notice equal to the text", R"({"content":"same","memoryNotification":"same"})", "text same", "none"},
      {"file object hides top-level content", R"({"file":{"content":3},"content":"top"})", "none", "none"},
      {"file string keeps top-level content", R"({"file":"/w/f","content":"top"})", "text top", "/w/f"},
      {"plain string", R"("just text")", "none", "none"},
      {"empty object", R"({})", "none", "none"},
  };
  for (const auto& c : cases) {
    const json::Value output = parse(c.output);
    EXPECT_EQ(describe(render_tool_output(output)), c.content) << c.label;
    EXPECT_EQ(describe(tool_output_paths(output)), c.locations) << c.label;
  }
}

// Only an MCP answer the server marked as its own failure reads as failed; its text is whole.
TEST(ToolOutputProjection, AReportedFailureIsAnMcpAnswerMarkedIsError) {
  // The flag must be the JSON value true, not the string `"true"`, and both `server` and `content`
  // must be there. Text blocks are joined with a newline, and other blocks appear as their JSON.
  const struct {
    const char* label;
    const char* output;
    const char* failure;  // "none" for no failure
  } cases[] = {
      {"text blocks joined", R"({"content":[{"type":"text","text":"one"},{"type":"text","text":"two"}],"isError":true,"name":"t","server":"s"})",
       "one\ntwo"},
      {"another block as its JSON", R"({"content":[{"type":"image","data":"AA=="}],"isError":true,"name":"t","server":"s"})",
       R"({"data":"AA==","type":"image"})"},
      {"content that is a text", R"({"content":"broke","isError":true,"name":"t","server":"s"})", "broke"},
      {"a success", R"({"content":[{"type":"text","text":"ok"}],"isError":false,"name":"t","server":"s"})", "none"},
      {"the flag as a text", R"({"content":[],"isError":"true","name":"t","server":"s"})", "none"},
      {"no server: not an MCP answer", R"({"content":"x","isError":true})", "none"},
      {"no content", R"({"isError":true,"server":"s"})", "none"},
      {"not an object", R"("isError")", "none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tool_output::reported_failure(parse(c.output)).value_or("none"), c.failure) << c.label;
}

}  // namespace
}  // namespace tavik::protocol

namespace tavik::protocol {
namespace {

// The hooks' times ride in an update's `_meta`, beside whatever else a client put there.
TEST(ToolHookTimes, ReadFromTheMetaOfAnUpdate) {
  using tool_hook_times::HookTime;
  // A duration of 0 is included because it must survive the round trip and not be taken for a
  // missing one.
  const std::vector<HookTime> times{{"check.sh", 40}, {"log.sh", 0}};
  EXPECT_EQ(tool_hook_times::from_meta(tool_hook_times::to_meta(times)), times);
  struct Case {
    const char* name;
    json::Value meta;
    // Unset means there was no usable list; an empty list means the key was there with nothing in
    // it.
    std::optional<std::vector<HookTime>> read;
  };
  // A wrong shape around the list makes the whole result unset, but a bad entry inside it costs
  // only that entry. Of the five in the last row just `a` with 5 remains: the others lack a name,
  // have -1 or 1.5 as duration, or are not objects.
  const Case cases[] = {
      {"beside other keys", json::Value{{"preToolUseHooks", json::Value::array()}, {"other", "x"}},
       std::vector<HookTime>{}},
      {"without the key", json::Value{{"other", "x"}}, std::nullopt},
      {"not a list", json::Value{{"preToolUseHooks", "x"}}, std::nullopt},
      {"not an object", json::Value::array(), std::nullopt},
      {"entries without a name or a whole duration are left out",
       json::Value{{"preToolUseHooks",
                    {json::Value{{"name", "a"}, {"durationMs", 5}}, json::Value{{"durationMs", 5}},
                     json::Value{{"name", "b"}, {"durationMs", -1}}, json::Value{{"name", "c"}, {"durationMs", 1.5}},
                     json::Value("d")}}},
       std::vector<HookTime>{{"a", 5}}},
  };
  for (const Case& c : cases) EXPECT_EQ(tool_hook_times::from_meta(c.meta), c.read) << c.name;
}

}  // namespace
}  // namespace tavik::protocol
