// What the model knows when the interactive interface asks it: the user's and the project's
// instruction files, the memory index and the skills of the project reach the scripted model
// server from the real binary in a real terminal, as they do over the editor protocol.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "e2e/tui/tmux_pane.hpp"
#include "e2e/tui/tui_world.hpp"
#include "support/model_server/model_server.hpp"
#include "support/temp_dir.hpp"

namespace tavik::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Every text the model was shown in one request: the system text and each text block.
std::string request_texts(const nlohmann::json& body) {
  std::string out;
  auto add = [&](const nlohmann::json& v) {
    if (v.is_string()) out += v.get<std::string>() + "\n\x01\n";
  };
  if (body.contains("system")) {
    if (body["system"].is_string()) add(body["system"]);
    if (body["system"].is_array())
      for (const auto& b : body["system"]) add(b.value("text", nlohmann::json()));
  }
  for (const auto& m : body["messages"]) {
    if (m["content"].is_string()) add(m["content"]);
    if (m["content"].is_array())
      for (const auto& b : m["content"]) add(b.value("text", nlohmann::json()));
  }
  return out;
}

class TuiKnowledgeE2e : public TmuxTest {};

TEST_F(TuiKnowledgeE2e, InstructionsMemoryAndSkillsReachTheModel) {
  TuiWorld world(Script{});
  const fs::path work = world.work();
  const fs::path config = world.config_dir();
  ModelServer& server = world.server();
  write(config / "TAVIK.md", "Always answer in English.\n");
  write(work / "TAVIK.md", "Project rules. @docs/style.md\n<!-- private note -->\n");
  write(work / "docs" / "style.md", "Use tabs.\n");
  write(work / "TAVIK.local.md", "Call me Sam.\n");
  write(config / "memory" / "user" / "MEMORY.md", "- [Tabs](user-tabs.md) \u2014 prefers tabs\n");
  write(work / ".tavik" / "skills" / "deploy" / "SKILL.md", "---\ndescription: Ship the current branch\n---\nShip.\n");
  write(work / "notes.txt", "alpha\n");

  // A Read between two requests, so the notes for the second request are sent.
  server.push(tool_use_response("toolu_read", "Read", {{"file_path", (work / "notes.txt").string()}}));
  server.push(text_response("Read it."));
  auto pane = world.start("");
  ask(*pane, "look");
  // Read is a read-only tool inside the project: it runs without a question.
  ASSERT_TRUE(pane->wait_for("Read it.", 30s)) << pane->screen();
  ASSERT_EQ(server.requests().size(), 2u);

  const std::string first = request_texts(server.request_json(0));
  const std::string w = work.string();
  const std::string expected = "Contents of " + config.string() +
                               "/TAVIK.md (user's global instructions):\n\nAlways answer in English.\n\n"
                               "Contents of " +
                               w + "/docs/style.md (project instructions):\n\nUse tabs.\n\nContents of " + w +
                               "/TAVIK.md (project instructions):\n\nProject rules. @docs/style.md\n\nContents of " +
                               w + "/TAVIK.local.md (local/private instructions):\n\nCall me Sam.";
  EXPECT_NE(first.find(expected), std::string::npos) << first;
  EXPECT_EQ(first.find("private note"), std::string::npos);
  EXPECT_NE(first.find("## MEMORY.md \u2014 user-scope\n\nPath: `" + config.string() +
                       "/memory/user/`\n\n- [Tabs](user-tabs.md) \u2014 prefers tabs"),
            std::string::npos)
      << first;
  // The git status rides on the request's tail, behind the prompt, and not with the turn's sections.
  std::string tail;
  const nlohmann::json leading = messages_without_tail_context(server.request_json(0), &tail);
  EXPECT_TRUE(tail.starts_with("gitStatus: This is the git status")) << tail;
  EXPECT_EQ(leading.dump().find("gitStatus:"), std::string::npos) << leading.dump();

  // The skills of the project are announced to the model before its second request.
  const std::string second = request_texts(server.request_json(1));
  EXPECT_NE(second.find("<system-reminder>\nThe following skills are available via the Skill tool:\n\n"),
            std::string::npos)
      << second;
  EXPECT_NE(second.find("\n- deploy: Ship the current branch"), std::string::npos) << second;
}

// A typed "/name args" naming a project skill runs that skill before the model is asked: the
// first request already holds the Skill call and its result, just ahead of the prompt. A skill
// only the model may use is refused on the spot, and a "/name" no skill has stays a prompt.
TEST_F(TuiKnowledgeE2e, SlashSkillRunsBeforeTheModelIsAsked) {
  TuiWorld world(Script{});
  const fs::path work = world.work();
  const fs::path config = world.config_dir();
  ModelServer& server = world.server();
  write(work / ".tavik" / "skills" / "deploy" / "SKILL.md",
        "---\ndescription: Ship the current branch\n---\nShip the branch to $ARGUMENTS now.\n");
  write(work / ".tavik" / "skills" / "vault" / "SKILL.md",
        "---\ndescription: Model-only helper\nuser-invocable: false\n---\nOpen the vault.\n");

  server.push(text_response("Deployed."));
  server.push(text_response("No such skill here."));
  auto pane = world.start("");
  ask(*pane, "/vault");
  ASSERT_TRUE(pane->wait_for("can only be invoked by the model", 15s)) << pane->screen();
  EXPECT_TRUE(pane->wait_for("Ask Tavik to use the \"vault\"", 5s)) << pane->screen();
  // The refused prompt stays in the transcript above its refusal.
  EXPECT_NE(pane->screen().find("\u276f /vault"), std::string::npos) << pane->screen();

  submit(*pane, "/deploy staging");
  ASSERT_TRUE(pane->wait_for("Deployed.", 30s)) << pane->screen();
  // The refused prompt never reached the model.
  ASSERT_EQ(server.requests().size(), 1u);

  const nlohmann::json body = server.request_json(0);
  const auto& messages = body["messages"];
  ASSERT_GE(messages.size(), 3u) << body.dump(2);
  const auto& call_message = messages[messages.size() - 3];
  const auto& result_message = messages[messages.size() - 2];
  const auto& prompt_message = messages[messages.size() - 1];
  ASSERT_EQ(call_message["role"], "assistant") << body.dump(2);
  ASSERT_TRUE(call_message["content"].is_array()) << body.dump(2);
  const auto& call = call_message["content"][0];
  EXPECT_EQ(call["type"], "tool_use");
  EXPECT_EQ(call["name"], "Skill");
  EXPECT_EQ(call["input"], (nlohmann::json{{"skill", "deploy"}, {"args", "staging"}}));
  ASSERT_EQ(result_message["role"], "user");
  const auto& result = result_message["content"][0];
  EXPECT_EQ(result["type"], "tool_result");
  EXPECT_EQ(result["tool_use_id"], call["id"]);
  EXPECT_NE(result.value("is_error", false), true) << result.dump(2);
  EXPECT_EQ(prompt_message["role"], "user");
  EXPECT_NE(
      request_texts(nlohmann::json{{"messages", nlohmann::json::array({prompt_message})}}).find("/deploy staging"),
      std::string::npos)
      << body.dump(2);

  // A name no skill has goes to the model as typed, with no Skill call in front of it.
  submit(*pane, "/nosuch thing");
  ASSERT_TRUE(pane->wait_for("No such skill here.", 30s)) << pane->screen();
  ASSERT_EQ(server.requests().size(), 2u);
  const nlohmann::json second = server.request_json(1);
  const auto& last = second["messages"].back();
  EXPECT_NE(request_texts(nlohmann::json{{"messages", nlohmann::json::array({last})}}).find("/nosuch thing"),
            std::string::npos)
      << second.dump(2);
  int skill_calls = 0;
  for (const auto& m : second["messages"]) {
    if (!m["content"].is_array()) continue;
    for (const auto& b : m["content"])
      if (b.value("type", "") == "tool_use" && b.value("name", "") == "Skill") ++skill_calls;
  }
  EXPECT_EQ(skill_calls, 1) << second.dump(2);
}

// A goal's objective is the user's own words, though the model reads the goal's instructions: a
// "/name" in it is checked as a typed one is. A model-only skill refuses the goal's first turn and
// nothing is sent; a skill the user may run goes ahead of the goal's instructions.
TEST_F(TuiKnowledgeE2e, AGoalNamingASkillIsCheckedAsATypedPromptIs) {
  TuiWorld world(Script{});
  const fs::path work = world.work();
  ModelServer& server = world.server();
  write(work / ".tavik" / "skills" / "deploy" / "SKILL.md",
        "---\ndescription: Ship the current branch\n---\nShip the branch to $ARGUMENTS now.\n");
  write(work / ".tavik" / "skills" / "vault" / "SKILL.md",
        "---\ndescription: Model-only helper\nuser-invocable: false\n---\nOpen the vault.\n");
  server.push(text_response("Deployed for the goal."));
  server.push(text_response("{\"completed\":true,\"reason\":\"shipped\"}"));

  auto pane = world.start("", 160, 40);
  ask(*pane, "/goal /vault now");
  ASSERT_TRUE(pane->wait_for("This skill can only be invoked by the model, not directly by users. Ask Tavik to use "
                             "the \"vault\" skill for you.",
                             15s))
      << pane->screen();
  EXPECT_NE(pane->screen().find("goal set: /vault now"), std::string::npos) << pane->screen();
  EXPECT_NE(pane->screen().find("\u276f /vault now"), std::string::npos) << pane->screen();
  ASSERT_TRUE(wait_until_idle(*pane)) << pane->screen();
  EXPECT_EQ(server.requests().size(), 0u) << "the refused goal reached the model";

  ask(*pane, "/goal /deploy staging");
  ASSERT_TRUE(pane->wait_for("Goal complete: shipped", 30s)) << pane->screen();
  ASSERT_EQ(server.requests().size(), 2u);
  const nlohmann::json body = server.request_json(0);
  const auto& messages = body["messages"];
  ASSERT_GE(messages.size(), 3u) << body.dump(2);
  const auto& call = messages[messages.size() - 3]["content"][0];
  EXPECT_EQ(call.value("name", ""), "Skill") << body.dump(2);
  EXPECT_EQ(call["input"], (nlohmann::json{{"skill", "deploy"}, {"args", "staging"}})) << body.dump(2);
  const std::string prompt = last_user_text(body);
  EXPECT_TRUE(prompt.starts_with("Continue working toward this persistent goal until it is complete.")) << prompt;
  EXPECT_NE(prompt.find("<goal>\n/deploy staging\n</goal>"), std::string::npos) << prompt;
  leave_cleanly(*pane);
}

// A skill that waits for a matching file is registered during the turn that reads one; its body
// then names the session the interface opened, as a skill loaded at start cannot.
TEST_F(TuiKnowledgeE2e, SkillActivatedByAReadNamesTheSession) {
  TuiWorld world(Script{});
  const fs::path work = world.work();
  ModelServer& server = world.server();
  write(work / ".tavik" / "skills" / "cond" / "SKILL.md",
        "---\ndescription: Source helper\npaths: src/**\n---\nsid=[${VERADO_SESSION_ID}]\n");
  write(work / "src" / "a.txt", "alpha\n");

  server.push(tool_use_response("toolu_read", "Read", {{"file_path", (work / "src" / "a.txt").string()}}));
  server.push(tool_use_response("toolu_skill", "Skill", {{"skill", "cond"}}));
  server.push(text_response("Skill ran."));
  auto pane = world.start("");
  ask(*pane, "look");
  ASSERT_TRUE(pane->wait_for("Skill ran.", 30s)) << pane->screen();
  ASSERT_EQ(server.requests().size(), 3u);

  const std::string body = server.request_json(2).dump();
  const auto at = body.find("sid=[");
  ASSERT_NE(at, std::string::npos) << body;
  const std::string id = body.substr(at + 5, body.find(']', at) - at - 5);
  EXPECT_FALSE(id.empty()) << body;
  // The id is the one the session is stored under.
  bool stored = false;
  for (const auto& entry : fs::recursive_directory_iterator(world.config_dir()))
    if (entry.path().stem() == id) stored = true;
  EXPECT_TRUE(stored) << id;
}

}  // namespace
}  // namespace tavik::testing
