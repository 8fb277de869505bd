#include <gtest/gtest.h>

#include "hooks/input.hpp"
#include "hooks/output.hpp"

namespace tavik::hooks {
namespace {

TEST(HookInput, DocumentShapeAndOmissions) {
  HookContext context{"/work/p", "/t/s.jsonl", "sid", {}};
  json::Value input = json::Value::parse(R"({"b":"\u0001é","a":1})");
  auto doc = HookInput::build(context, HookEventPayload::pre_tool_use("Bash", input, "tu1")).to_json();
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(*doc,
            "{\"cwd\":\"/work/p\",\"transcript_path\":\"/t/s.jsonl\",\"session_id\":\"sid\",\"hook_event_name\":"
            "\"PreToolUse\",\"payload\":{\"hook_event_name\":\"PreToolUse\",\"tool_name\":\"Bash\",\"tool_input\":"
            "{\"a\":1,\"b\":\"\\u0001\xc3\xa9\"},\"tool_use_id\":\"tu1\"}}");
  struct Case {
    HookEventPayload payload;
    const char* payload_json;
  };
  const Case cases[] = {
      {HookEventPayload::setup(), R"({"hook_event_name":"Setup"})"},
      {HookEventPayload::notification("m", std::nullopt), R"({"hook_event_name":"Notification","message":"m"})"},
      {HookEventPayload::notification("m", ""), R"({"hook_event_name":"Notification","message":"m","title":""})"},
      {HookEventPayload::config_change({}), R"({"hook_event_name":"ConfigChange"})"},
      {HookEventPayload::onboarding({"opened", "startup", {}, {}, {}, {}, {}, false}),
       R"({"hook_event_name":"Onboarding","phase":"opened","source":"startup","theme_only":false})"},
      {HookEventPayload::permission_request("Write", json::Value("not an object"), "t", std::nullopt),
       R"({"hook_event_name":"PermissionRequest","tool_name":"Write","tool_input":{},"tool_use_id":"t"})"},
  };
  for (const auto& c : cases) {
    auto text = HookInput::build(context, c.payload).to_json();
    ASSERT_TRUE(text.ok());
    auto pos = text->find(",\"payload\":");
    EXPECT_EQ(text->substr(pos + 11, text->size() - pos - 12), c.payload_json);
  }
}

HookRunOutput command_run(std::string_view stdout_text, int exit_code, std::string stderr_text = {}) {
  ParsedHookOutput parsed = parse_command_stdout(stdout_text);
  HookRunOutput run;
  run.output = parsed.output;
  run.stdout_text = parsed.plain_text;
  run.output_error = parsed.error;
  run.stderr_text = std::move(stderr_text);
  run.command = "check.sh";
  run.exit_code = exit_code;
  return run;
}

TEST(HookOutput, ExitCodePathAndJsonPath) {
  // Exit code 2 blocks with stderr, else stdout, else a fixed text.
  auto blocked =
      std::get<HookResult>(process_handler_output(command_run("plain out", 2, "bad command\n"), std::nullopt));
  EXPECT_EQ(blocked.outcome, HookOutcome::Blocking);
  EXPECT_EQ(blocked.blocking_error->blocking_error, "[check.sh]: bad command\n");
  auto from_stdout = std::get<HookResult>(process_handler_output(command_run("plain out", 2), std::nullopt));
  EXPECT_EQ(from_stdout.blocking_error->blocking_error, "[check.sh]: plain out");
  auto nothing = std::get<HookResult>(process_handler_output(command_run("", 2), std::nullopt));
  EXPECT_EQ(nothing.blocking_error->blocking_error, "[check.sh]: No stderr output");
  auto other = std::get<HookResult>(process_handler_output(command_run("", 1, "long"), std::nullopt));
  EXPECT_EQ(other.outcome, HookOutcome::NonBlockingError);
  EXPECT_FALSE(other.blocking_error);
  // JSON output: the exit code is not consulted; an array is plain text.
  auto json_exit2 = std::get<HookResult>(process_handler_output(command_run("  {}  ", 2), std::nullopt));
  EXPECT_EQ(json_exit2.outcome, HookOutcome::Success);
  EXPECT_FALSE(json_exit2.blocking_error);
  auto array = std::get<HookResult>(process_handler_output(command_run("[1]", 0), std::nullopt));
  EXPECT_EQ(array.outcome, HookOutcome::Success);

  auto deny = std::get<HookResult>(process_handler_output(
      command_run(R"({"decision":"block","reason":"R","hookSpecificOutput":{"hookEventName":"PreToolUse"}})", 0),
      HookEvent::PreToolUse));
  EXPECT_EQ(deny.permission_behavior, HookPermissionDecision::Deny);
  EXPECT_EQ(deny.blocking_error->blocking_error, "R");
  EXPECT_FALSE(deny.decision_reason);  // the event part has no reason of its own

  auto allow = std::get<HookResult>(process_handler_output(
      command_run(R"({"hookSpecificOutput":{"hookEventName":0,"permissionDecision":{"allow":{}},)"
                  R"("updatedInput":{"command":"ls -a"},"additionalContext":"ctx"}})",
                  0),
      HookEvent::PreToolUse));
  EXPECT_EQ(allow.permission_behavior, HookPermissionDecision::Allow);
  EXPECT_EQ(allow.updated_input, json::Value({{"command", "ls -a"}}));
  EXPECT_EQ(allow.additional_context, "ctx");

  auto async = std::get<HookResult>(
      process_handler_output(command_run(R"({"async":false,"decision":"block"})", 0), HookEvent::PreToolUse));
  EXPECT_FALSE(async.permission_behavior);
  auto not_async = std::get<HookResult>(
      process_handler_output(command_run(R"({"async":"x","decision":"block"})", 0), HookEvent::PreToolUse));
  EXPECT_EQ(not_async.blocking_error->blocking_error, "Blocked by hook");

  auto stop = std::get<HookResult>(
      process_handler_output(command_run(R"({"continue":false,"stopReason":"S"})", 0), std::nullopt));
  EXPECT_EQ(stop.prevent_continuation, true);
  EXPECT_EQ(stop.stop_reason, "S");
}

TEST(HookOutput, UnusableOutputsBecomeOutputErrors) {
  auto invalid = std::get<HookOutputError>(process_handler_output(command_run("{", 0), std::nullopt));
  EXPECT_EQ(invalid.command, "check.sh");
  EXPECT_EQ(invalid.message.rfind("Hook JSON output validation failed:\n  - invalid JSON: ", 0), 0u);
  EXPECT_NE(invalid.message.find(
                "\n\nExpected schema:\n{\"async\":true} | {\"continue\":false,\"hookSpecificOutput\":{...}}"),
            std::string::npos);
  auto trailing = std::get<HookOutputError>(process_handler_output(command_run("{} x", 0), std::nullopt));
  EXPECT_NE(trailing.message.find("invalid JSON"), std::string::npos);

  auto variant =
      std::get<HookOutputError>(process_handler_output(command_run(R"({"decision":"maybe"})", 0), std::nullopt));
  EXPECT_EQ(variant.message.rfind("Hook JSON output validation failed:\n  - data did not match any variant of untagged "
                                  "enum HookJsonOutput\n\nThe hook's output was: {\n  \"decision\": \"maybe\"\n}",
                                  0),
            0u)
      << variant.message;

  auto mismatch = std::get<HookOutputError>(process_handler_output(
      command_run(R"({"hookSpecificOutput":{"hookEventName":"PostToolUse","additionalContext":"c"}})", 0),
      HookEvent::PreToolUse));
  EXPECT_EQ(
      mismatch.message,
      "Hook returned incorrect event name: expected 'PreToolUse' but got 'PostToolUse'. Full stdout: {\n"
      "  \"hookSpecificOutput\": {\n    \"hookEventName\": \"PostToolUse\",\n    \"additionalContext\": \"c\"\n  }\n}");

  for (const char* text :
       {R"({"continue":"no"})", R"({"hookSpecificOutput":{}})", R"({"hookSpecificOutput":{"hookEventName":"Stop"}})",
        R"({"hookSpecificOutput":{"hookEventName":16}})",
        R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest"}})",
        R"({"hookSpecificOutput":["PermissionDenied",true,false]})"}) {
    EXPECT_TRUE(std::holds_alternative<HookOutputError>(process_handler_output(command_run(text, 0), std::nullopt)))
        << text;
  }
}

TEST(HookOutput, PermissionRequestResultForms) {
  auto read = [](const char* text) { return PermissionRequestResult::from_json(json::Value::parse(text)); };
  auto deny = read(R"(["deny","m",true])");
  ASSERT_TRUE(deny.ok());
  EXPECT_EQ(deny->behavior, PermissionRequestResult::Behavior::Deny);
  EXPECT_EQ(deny->message, "m");
  EXPECT_EQ(deny->interrupt, true);
  auto by_index = read(R"({"behavior":1,"message":"m","updatedInput":{}})");
  ASSERT_TRUE(by_index.ok());
  EXPECT_EQ(by_index->behavior, PermissionRequestResult::Behavior::Deny);
  EXPECT_FALSE(by_index->updated_input);
  auto allow = read(R"({"behavior":"allow","updatedPermissions":[],"updatedInput":null})");
  ASSERT_TRUE(allow.ok());
  EXPECT_TRUE(allow->updated_permissions && allow->updated_permissions->empty());
  EXPECT_FALSE(allow->updated_input);
  for (const char* bad : {R"({"behavior":2})", R"({"behavior":"Allow"})", R"({"behavior":-1})", R"({})", R"("allow")",
                          R"(["deny","m",true,false])", R"([])", R"({"behavior":"allow","updatedInput":"x"})"}) {
    EXPECT_FALSE(read(bad).ok()) << bad;
  }
  EXPECT_EQ(read_hook_permission_decision(json::Value::parse(R"({"defer":null})")).value(),
            HookPermissionDecision::Defer);
  EXPECT_FALSE(read_hook_permission_decision(json::Value::parse(R"({"defer":0})")).ok());
  EXPECT_FALSE(read_hook_decision(json::Value::parse(R"({"approve":{}})")).ok());
}

TEST(HookOutput, HttpBodies) {
  EXPECT_TRUE(parse_http_response_body(" ").output.has_value());
  auto word = parse_http_response_body("nope");
  EXPECT_EQ(word.error, "HTTP hook must return JSON, but got non-JSON response body: nope");
  EXPECT_FALSE(word.plain_text);
  std::string long_body(250, 'x');
  EXPECT_EQ(parse_http_response_body(long_body).error,
            "HTTP hook must return JSON, but got non-JSON response body: " + std::string(200, 'x') + "\u2026");
  std::string wide;
  for (int i = 0; i < 200; ++i) wide += "\u00e9";
  EXPECT_EQ(parse_http_response_body(wide).error,
            "HTTP hook must return JSON, but got non-JSON response body: " + wide);
}

}  // namespace
}  // namespace tavik::hooks
