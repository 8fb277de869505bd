/*
 * Checks how session controls hand pending messages, tool results and a plan to a turn, first for
 * a text queue alone and then for several controls folded into one. The recorders share one log,
 * so the order in which the fold reaches them can be compared as a single list. Messages and plans
 * are given out once: taking them leaves the control empty.
 */
#include "engine-core/query/session_control.hpp"

#include <gtest/gtest.h>

namespace {

namespace api = tavik::api;
namespace engine = tavik::engine;

api::ModelMessage text_message(std::string text) {
  api::ModelMessage m{api::ModelRole::User, {}};
  m.content.emplace_back(api::block::Text{std::move(text)});
  return m;
}

// The log is borrowed, so it has to outlive the recorder. Fetching messages is not logged; the
// test judges that by the messages returned.
class Recorder final : public engine::TurnSessionControl {
 public:
  Recorder(std::string name, std::vector<std::string>* log, std::vector<api::ModelMessage> messages,
           std::optional<std::vector<api::ModelMessage>> plan)
      : name_(std::move(name)), log_(log), messages_(std::move(messages)), plan_(std::move(plan)) {}
  std::vector<api::ModelMessage> pending_messages(std::uint64_t) override { return std::exchange(messages_, {}); }
  void note_task_tools_used(std::uint64_t n) override { log_->push_back(name_ + ":task" + std::to_string(n)); }
  void on_tool_result(std::string_view tool, bool, const tavik::json::Value*) override {
    log_->push_back(name_ + ":" + std::string(tool));
  }
  // The call is logged even when there is no plan, which shows who was asked and not just who
  // answered.
  std::optional<std::vector<api::ModelMessage>> take_plan_implementation() override {
    log_->push_back(name_ + ":plan");
    return std::exchange(plan_, std::nullopt);
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
  std::vector<api::ModelMessage> messages_;
  std::optional<std::vector<api::ModelMessage>> plan_;
};

TEST(SessionControl, QueuedTextsBecomeUserMessagesOnce) {
  auto queue = std::make_shared<engine::QueuedTextControl::Queue>();
  queue->texts = {"first", "second"};
  engine::QueuedTextControl control(queue);
  auto messages = control.pending_messages(1);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(std::get<api::block::Text>(messages[1].content[0]).text, "second");
  // The first call drained the queue, so the next turn gets nothing.
  EXPECT_TRUE(control.pending_messages(2).empty());
}

TEST(SessionControl, NestedPairsKeepOrderAndTheFirstPlanWins) {
  std::vector<std::string> log;
  auto c1 = std::make_shared<Recorder>("c1", &log, std::vector<api::ModelMessage>{}, std::nullopt);
  auto c2 = std::make_shared<Recorder>("c2", &log, std::vector<api::ModelMessage>{text_message("a"), text_message("b")},
                                       std::vector<api::ModelMessage>{text_message("plan two")});
  auto c3 = std::make_shared<Recorder>("c3", &log, std::vector<api::ModelMessage>{text_message("c")},
                                       std::vector<api::ModelMessage>{text_message("plan three")});
  // The null entry is skipped, and c1 adds no messages, so the total is 0 + 2 + 1 = 3 in list
  // order.
  auto folded = engine::fold_session_controls({c1, nullptr, c2, c3});
  auto messages = folded->pending_messages(1);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(std::get<api::block::Text>(messages[2].content[0]).text, "c");
  folded->on_tool_result("Bash", true, nullptr);
  auto plan = folded->take_plan_implementation();
  ASSERT_TRUE(plan);
  EXPECT_EQ(std::get<api::block::Text>((*plan)[0].content[0]).text, "plan two");
  // A tool result reaches all three, but the plan request stops at c2, the first to have one; c3
  // is never asked.
  EXPECT_EQ(log, (std::vector<std::string>{"c1:Bash", "c2:Bash", "c3:Bash", "c1:plan", "c2:plan"}));
  // Folding nothing gives null, so the result needs a check before use.
  EXPECT_EQ(engine::fold_session_controls({}), nullptr);
}

}  // namespace
