// The session-bound controls of a turn: plan-mode bookkeeping after the plan tools, the plan to
// implement in a fresh context, queued input handed to the turn, and how a queued message is
// recorded.
#include "engine/executor/session_controls.hpp"

#include <gtest/gtest.h>

#include "engine/executor/queued_entry.hpp"

namespace {

namespace api = tavik::api;
namespace acp = tavik::protocol::acp;
namespace json = tavik::json;
namespace session = tavik::session;
namespace ex = tavik::engine::executor;

// Members are built in declaration order: `id` needs `registry`, and `control` needs both, so
// reordering these fields breaks the setup. The control shares the registry, which lets a test
// read what the control wrote.
struct PlanWorld {
  std::shared_ptr<session::SessionRegistry> registry = std::make_shared<session::SessionRegistry>();
  std::string id = registry->create_session("/tmp", {}).session_id;
  ex::SessionPlanControl control{id, registry};
  // Returns a fresh copy on each call, so take it after the action under test. The lookup is
  // dereferenced unchecked and relies on the session still being registered.
  session::SessionState state() const { return *registry->lookup_session(id); }
};

TEST(SessionPlanControl, FollowsThePlanToolsOutcomes) {
  // One tool result and the session state expected after it. An empty `approved` or `to_implement`
  // means that field must be unset, not merely ignored.
  struct Case {
    const char* name;
    std::string start_mode;
    std::string tool;
    bool success;
    std::optional<json::Value> output;
    std::string mode;
    std::optional<std::string> approved;
    std::optional<std::string> to_implement;
  };
  // In these rows a plan lands in one place at most. {"plan": "step 1"} ends up in `approved`;
  // adding a boolean true `clearContext` moves it to `to_implement` and leaves `approved` unset.
  // The string "true" does not count, so that plan stays approved. The resulting mode is settled
  // separately: "acceptEdits" and "bypassPermissions" are taken over, while "plan", "yolo" or no
  // mode at all end in "default".
  const std::vector<Case> cases = {
      {"enter plan", "default", "EnterPlanMode", true, json::Value::object(), "plan", {}, {}},
      {"failed enter changes nothing", "default", "EnterPlanMode", false, std::nullopt, "default", {}, {}},
      {"exit keeps the plan as approved",
       "plan",
       "ExitPlanMode",
       true,
       json::Value{{"plan", "step 1"}},
       "default",
       "step 1",
       {}},
      {"exit with a fresh context",
       "plan",
       "ExitPlanMode",
       true,
       json::Value{{"plan", "step 1"}, {"clearContext", true}},
       "default",
       {},
       "step 1"},
      {"clearContext as a string is false",
       "plan",
       "ExitPlanMode",
       true,
       json::Value{{"plan", "step 1"}, {"clearContext", "true"}},
       "default",
       "step 1",
       {}},
      {"exit in the mode the answer chose",
       "plan",
       "ExitPlanMode",
       true,
       json::Value{{"plan", "step 1"}, {"clearContext", true}, {"mode", "bypassPermissions"}},
       "bypassPermissions",
       {},
       "step 1"},
      {"exit accepting edits",
       "plan",
       "ExitPlanMode",
       true,
       json::Value{{"plan", "step 1"}, {"mode", "acceptEdits"}},
       "acceptEdits",
       "step 1",
       {}},
      {"a reported plan mode leaves plan mode all the same",
       "plan",
       "ExitPlanMode",
       true,
       json::Value{{"plan", "step 1"}, {"mode", "plan"}},
       "default",
       "step 1",
       {}},
      {"an unknown mode is default",
       "plan",
       "ExitPlanMode",
       true,
       json::Value{{"plan", "step 1"}, {"mode", "yolo"}},
       "default",
       "step 1",
       {}},
      {"exit without a plan string", "plan", "ExitPlanMode", true, json::Value{{"plan", 5}}, "default", {}, {}},
      {"exit with output that is no object", "plan", "ExitPlanMode", true, json::Value("done"), "default", {}, {}},
      {"other letter case is another tool", "plan", "exitplanmode", true, json::Value{{"plan", "p"}}, "plan", {}, {}},
      {"any other tool", "plan", "Bash", true, json::Value{{"plan", "p"}}, "plan", {}, {}},
  };
  for (const auto& c : cases) {
    // A new registry and session for each row, so a plan stored by one row cannot satisfy or spoil
    // the next.
    PlanWorld world;
    // The start mode must be set before the result arrives. Rows such as "any other tool" expect
    // "plan" to survive, which would prove nothing if the session had never been in it.
    world.registry->set_config_value(world.id, c.start_mode);
    // A row without output passes a null pointer, the case of a tool that failed and returned
    // nothing. Otherwise the pointer refers to the row itself, which outlives the call.
    world.control.on_tool_result(c.tool, c.success, c.output ? &*c.output : nullptr);
    const auto state = world.state();
    EXPECT_EQ(state.permission_mode, c.mode) << c.name;
    EXPECT_EQ(state.approved_plan, c.approved) << c.name;
    EXPECT_EQ(state.pending_plan_implementation, c.to_implement) << c.name;
  }
}

TEST(SessionPlanControl, APlanToImplementIsTakenOnce) {
  PlanWorld world;
  world.registry->set_config_value(world.id, "plan");
  // The boolean `clearContext` is what makes the plan available to take; with the plan alone it
  // would be recorded as approved instead.
  const json::Value output{{"plan", "1. do it"}, {"clearContext", true}};
  world.control.on_tool_result("ExitPlanMode", true, &output);
  auto first = world.control.take_plan_implementation();
  // The size and presence checks are ASSERTs because the lines after them dereference `first` and
  // index into its content.
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(first->front().role, api::ModelRole::User);
  ASSERT_EQ(first->front().content.size(), 1u);
  EXPECT_EQ(std::get<api::block::Text>(first->front().content[0]).text, "Implement the following plan:\n\n1. do it");
  // Taking the plan also clears it. If it stayed, the same plan could be started again on a later
  // take.
  EXPECT_FALSE(world.control.take_plan_implementation().has_value());
}

// The control is given an id the registry never issued. The result must be dropped quietly, and
// the registry must stay empty: recording a plan may not create a session as a side effect.
TEST(SessionPlanControl, AnUnknownSessionChangesNothing) {
  auto registry = std::make_shared<session::SessionRegistry>();
  ex::SessionPlanControl control("sess-gone", registry);
  const json::Value output{{"plan", "p"}, {"clearContext", true}};
  control.on_tool_result("ExitPlanMode", true, &output);
  EXPECT_FALSE(control.take_plan_implementation().has_value());
  EXPECT_TRUE(registry->session_ids().empty());
}

TEST(QueuedInputControl, HandsEachWaitingMessageOverOnceWithItsMarker) {
  auto queue = std::make_shared<session::QueuedInput>();
  ex::QueuedInputControl control(queue);
  // Polling an empty queue yields no messages, and it must not stop the same control from
  // delivering what is pushed afterwards.
  EXPECT_TRUE(control.pending_messages(1).empty());
  queue->push(
      {"q1", {acp::ContentBlock::text("first"), acp::ContentBlock::text("<tavik-queued-user-input uuid=\"q1\" />")}});
  queue->push(
      {"q2", {acp::ContentBlock::text("second"), acp::ContentBlock::text("<tavik-queued-user-input uuid=\"q2\" />")}});
  // Both waiting entries come out in one call, in push order, as separate messages. The marker
  // stays behind the text as its own block, because it ties the message to its queue id.
  auto messages = control.pending_messages(1);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(std::get<api::block::Text>(messages[0].content[0]).text, "first");
  EXPECT_EQ(std::get<api::block::Text>(messages[0].content[1]).text, "<tavik-queued-user-input uuid=\"q1\" />");
  EXPECT_EQ(std::get<api::block::Text>(messages[1].content[0]).text, "second");
  EXPECT_TRUE(control.pending_messages(2).empty());
  // Handing a message over does not erase its trace: the queue can still be asked by id and
  // answers that it was taken.
  EXPECT_EQ(queue->fate("q1").state, session::QueuedPromptFate::State::Taken);
}

// Builds a user message with one text block per string. Keeping the strings apart matters, since
// the functions tested below sort content block by block into markers, model text and visible
// text.
api::ModelMessage user(std::vector<std::string> texts) {
  api::ModelMessage message;
  message.role = api::ModelRole::User;
  for (auto& t : texts) message.content.emplace_back(api::block::Text{std::move(t)});
  return message;
}

TEST(QueuedEntry, ImagePasteIdsReadFromTheFirstMarkerThatHasThem) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::vector<std::uint32_t> ids;
  };
  // Pieces are read one by one: from "3,x,,+4,-1,5 " the 3 and the +4 count, while x, the empty
  // piece, -1 and the 5 with its trailing space are skipped, giving {3, 4}. An empty attribute
  // still counts as found and ends the search with no ids, whereas a marker lacking the attribute
  // lets the search go on to the next one.
  const std::vector<Case> cases = {
      {"unreadable pieces skipped", {"<tavik-queued-user-input uuid=\"q\" imagePasteIds=\"3,x,,+4,-1,5 \" />"}, {3, 4}},
      {"empty value ends the search",
       {"<tavik-queued-user-input uuid=\"q\" imagePasteIds=\"\" />",
        "<tavik-queued-user-input uuid=\"r\" imagePasteIds=\"7\" />"},
       {}},
      {"first marker without the attribute is passed over",
       {"<tavik-queued-user-input uuid=\"q\" />", "<tavik-queued-user-input uuid=\"r\" imagePasteIds=\"7\" />"},
       {7}},
      {"unterminated value", {"<tavik-queued-user-input uuid=\"q\" imagePasteIds=\"1,2"}, {}},
      {"no marker", {"imagePasteIds=\"1\""}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ex::queued_image_paste_ids(user(c.texts)), c.ids) << c.name;
}

TEST(QueuedEntry, RecordsWhatTheUserSawAndWhatTheModelReadWhenTheyDiffer) {
  const std::string marker = "<tavik-queued-user-input uuid=\"q1\" />";
  // The line break belongs to the prefix: it is stripped with the tag, so the recorded model text
  // starts at "expanded hi".
  const std::string model_text = "<tavik-queued-user-model-text>\n";

  auto entry = ex::queued_input_entry(user({marker, model_text + "expanded hi", "hi"}), 7);
  // Comparing the whole dump also pins the key order and the absence of extra keys. The marker
  // appears in neither content, and the 7 passed in comes back as `iteration`.
  EXPECT_EQ(entry.dump(), R"({"iteration":7,"message":{"content":[{"text":"hi","type":"text"}],"role":"user"},)"
                          R"("modelContent":[{"text":"expanded hi","type":"text"}],"queuedCommand":true})");

  auto same = ex::queued_input_entry(user({"hi", marker, model_text + "hi"}), 1);
  EXPECT_FALSE(same.contains("modelContent")) << "a model text equal to the visible text adds nothing";

  // The ids keep the order of the attribute, 2 before 1; they are not sorted.
  auto ids = ex::queued_input_entry(user({"<tavik-queued-user-input uuid=\"q\" imagePasteIds=\"2,1\" />", "x"}), 1);
  EXPECT_EQ(ids["imagePasteIds"], json::Value::array({2, 1}));

  const auto only_markers = user({marker, model_text + "for the model"});
  // With nothing visible the content is an empty array, not a missing key, so readers of the entry
  // can rely on it being there.
  EXPECT_EQ(ex::queued_input_entry(only_markers, 1)["message"]["content"], json::Value::array());
  EXPECT_TRUE(ex::queued_visible_blocks(only_markers).empty()) << "nothing to show: no update is published";
  auto visible = ex::queued_visible_blocks(user({"hi", marker}));
  ASSERT_EQ(visible.size(), 1u);
  EXPECT_EQ(visible[0], acp::ContentBlock::text("hi"));
}

}  // namespace
