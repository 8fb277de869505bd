// Stopping a running turn: withdrawn while nothing came back (the echo line goes, the prompt comes
// back where it came from), cancelled once anything did (what was shown stays, sealed), and the
// composer tidied first where that is all a press should do.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tui/runner/interrupt_flow.hpp"
#include "tui/runner/prompt_withdrawal.hpp"

namespace tavik::tui::runner {
namespace {

// The tests set up an App with a turn in its slot, press stop through cancel_active_prompt and
// compare the slot, transcript, composer and queue with what each outcome should leave. The choice
// between withdrawing and cancelling rests on the positions recorded around the prompt's echo
// line, so the set-up must record them exactly as a real dispatch does. The later tests cover Esc
// with no turn in the slot, where a task registry and the time of the previous press decide the
// result. Times are passed in as plain numbers, so nothing has to wait.
constexpr std::string_view kSession = "sess-1";

// The content is derived from the id, so comparing whole pastes also shows that the right text
// came back with each number.
protocol::StoredPastedContent paste(std::uint32_t id) {
  protocol::StoredPastedContent p;
  p.id = id;
  p.type = "text";
  p.content = "pasted " + std::to_string(id);
  return p;
}

// A transcript with one earlier exchange, then a prompt dispatched from the composer as the loop
// does it: its echo line pushed and its withdrawal recorded around it.
struct Dispatched {
  App app;
  std::optional<TaskRuntime> slot;
  std::optional<async::OneshotSender<session::PromptTurnOutcome>> reply;  // kept open: the turn runs
};

Dispatched dispatch_typed(RestoreComposer typed) {
  Dispatched d;
  app::push_user_message(d.app, "u-earlier", "earlier prompt");
  // Together with the earlier prompt this makes two entries before the dispatch. Later counts
  // build on that: 2 remain after a withdrawal, 3 while the turn runs.
  app::push_system_message(d.app, protocol::SystemMessageLevel::Info, "earlier note");
  auto [reply, outcome] = async::oneshot<session::PromptTurnOutcome>();
  // The sender is moved into the result because destroying it here would close the channel, and
  // the turn would look as if it had ended.
  d.reply.emplace(std::move(reply));
  TaskRuntime runtime{std::move(outcome), async::InterruptSignal(), std::chrono::steady_clock::now(), "u-user-now"};
  // The count is taken before the echo line is pushed and again after it, so the withdrawal
  // records position 2 and count 3. Taken later, the position would lie behind the echo line and
  // the prompt could not be withdrawn.
  const std::size_t before = d.app.transcript.entries.size();
  app::push_user_message(d.app, runtime.message_id, "the prompt");
  runtime.withdrawal =
      turn_origin_from_text(runtime.message_id, std::move(typed), before, d.app.transcript.entries.size());
  d.app.busy = true;
  // The runtime is moved into the slot last, since its message id is still needed for the echo
  // line and for the withdrawal.
  d.slot = std::move(runtime);
  return d;
}

TEST(InterruptChoice, WithdrawsOnlyWhileTheTranscriptIsAsTheDispatchLeftIt) {
  struct Case {
    const char* name;
    // A case may change any of the three things choose_interrupt looks at: the transcript, the
    // recorded withdrawal, and whether the echo line has been committed.
    void (*change)(TranscriptState&, std::optional<PromptWithdrawal>&, bool& committed);
    InterruptChoice expected;
  };
  const std::vector<Case> cases = {
      {"nothing came back", [](TranscriptState&, std::optional<PromptWithdrawal>&, bool&) {},
       InterruptChoice::Withdraw},
      {"a text chunk is live",
       [](TranscriptState& t, std::optional<PromptWithdrawal>&, bool&) {
         state::apply_stream_event(t, TextDelta{"Hel"});
       },
       InterruptChoice::Cancel},
      {"the echo line reached the scrollback",
       [](TranscriptState&, std::optional<PromptWithdrawal>&, bool& committed) { committed = true; },
       InterruptChoice::Cancel},
      {"a line was added after the dispatch",
       [](TranscriptState& t, std::optional<PromptWithdrawal>&, bool&) {
         // This raises the entry count from the recorded 3 to 4 while the echo line stays where it
         // was, so only the count gives the change away.
         protocol::UserMessage row;
         row.uuid = "u-taken-from-queue";
         state::apply_stream_event(t, PushEntry{protocol::Message(std::move(row))});
       },
       InterruptChoice::Cancel},
      {"the turn cannot be withdrawn", [](TranscriptState&, std::optional<PromptWithdrawal>& w, bool&) { w.reset(); },
       InterruptChoice::Cancel},
      {"no echo line was recorded",
       [](TranscriptState&, std::optional<PromptWithdrawal>& w, bool&) { w->echo_entry_id.reset(); },
       InterruptChoice::Cancel},
      {"the echo line lies before the recorded position",
       [](TranscriptState&, std::optional<PromptWithdrawal>& w, bool&) { w->entry_position = w->entry_count; },
       InterruptChoice::Cancel},
      {"the echo line is gone (the transcript was replaced by as many other entries)",
       [](TranscriptState& t, std::optional<PromptWithdrawal>&, bool&) {
         std::vector<Message> others;
         // Three entries match the recorded count exactly. The length therefore reveals nothing,
         // and only looking for the echo line's id shows that the transcript is another one.
         for (int i = 0; i < 3; ++i) {
           protocol::UserMessage row;
           row.uuid = "u-other-" + std::to_string(i);
           others.emplace_back(std::move(row));
         }
         t = transcript::from_entries(std::move(others));
       },
       InterruptChoice::Cancel},
  };
  for (const auto& c : cases) {
    // Every case gets a fresh dispatch, because the changes are made in place and would otherwise
    // add up.
    Dispatched d = dispatch_typed(RestoreComposer{"the prompt", {}, 3});
    bool committed = false;
    c.change(d.app.transcript, d.slot->withdrawal, committed);
    EXPECT_EQ(choose_interrupt(d.app.transcript, d.slot->withdrawal, committed), c.expected) << c.name;
  }
}

TEST(InterruptFlow, WithdrawingPutsTheTypedPromptBackAndTakesItsEchoLineAway) {
  Dispatched d = dispatch_typed(RestoreComposer{"fix [Pasted text #3] and [Pasted text #7]", {paste(3), paste(7)}, 9});
  // The signal is copied before the call because the call empties the slot. The copy shares its
  // state with the original, so raising one is seen through the other.
  const async::InterruptSignal interrupt = d.slot->interrupt;
  const InterruptOutcome out = cancel_active_prompt(d.app, d.slot, kSession, false, 5000);
  EXPECT_TRUE(out.used);
  EXPECT_TRUE(out.withdrawn);
  ASSERT_TRUE(out.stopped.has_value());
  EXPECT_FALSE(d.slot.has_value()) << "the slot is free at once, before the engine confirms";
  EXPECT_TRUE(interrupt.is_raised());
  // Only the two earlier entries are left. The echo line is removed entirely and nothing takes its
  // place.
  ASSERT_EQ(d.app.transcript.entries.size(), 2u);
  EXPECT_EQ(state::find_entry(d.app.transcript, "u-user-now"), nullptr);
  EXPECT_NE(state::find_entry(d.app.transcript, "u-earlier"), nullptr);
  EXPECT_EQ(d.app.composer.text, "fix [Pasted text #3] and [Pasted text #7]");
  // The cursor returns to the recorded position 9, not to the end of the text.
  EXPECT_EQ(d.app.composer.cursor, 9u);
  EXPECT_EQ(d.app.composer.pasted_contents, (std::vector<protocol::StoredPastedContent>{paste(3), paste(7)}));
  // The next number is one above the largest restored id, 7. Starting lower could give a new paste
  // the number of a placeholder that is already in the text.
  EXPECT_EQ(d.app.composer.next_paste_id, 8u);
  EXPECT_TRUE(d.app.prompt_withdrawn) << "late updates of the turn stay off the screen";
  EXPECT_FALSE(d.app.busy);
}

// A draft typed while the turn ran is not lost to the prompt coming back: it waits behind the
// queue (the loop holds it), and the composer holds the withdrawn prompt.
TEST(InterruptFlow, ADraftTypedDuringTheTurnWaitsInTheQueueWhenThePromptComesBack) {
  Dispatched d = dispatch_typed(RestoreComposer{"the prompt", {}, 10});
  // The draft differs from the prompt, so the checks can tell which text went to the composer and
  // which to the queue.
  d.app.composer.text = "my draft typed meanwhile";
  d.app.composer.cursor = d.app.composer.text.size();
  const InterruptOutcome out = cancel_active_prompt(d.app, d.slot, kSession, false, 5000);
  EXPECT_TRUE(out.withdrawn);
  EXPECT_EQ(d.app.composer.text, "the prompt");
  EXPECT_EQ(d.app.queued_prompts, (std::vector<std::string>{"my draft typed meanwhile"}));

  // Blanks are no draft: the composer just takes the prompt back.
  Dispatched blank = dispatch_typed(RestoreComposer{"the prompt", {}, 10});
  // Two presses are needed here. The first only clears the blanks and leaves the turn running, and
  // the second finds an empty composer and withdraws the prompt.
  blank.app.composer.text = "   ";
  (void)cancel_active_prompt(blank.app, blank.slot, kSession, false, 5000);
  (void)cancel_active_prompt(blank.app, blank.slot, kSession, false, 5000);
  EXPECT_EQ(blank.app.composer.text, "the prompt");
  EXPECT_TRUE(blank.app.queued_prompts.empty());
}

TEST(InterruptFlow, AWithdrawnQueuedPromptGoesBackToTheHeadOfTheHeldQueue) {
  Dispatched d = dispatch_typed({});
  // The origin is replaced by that of a queued prompt while the recorded positions are kept. The
  // turn can still be withdrawn, but its text now belongs to the queue and not to the composer.
  d.slot->withdrawal = turn_origin_from_prompt("u-user-now", "queued one", "queued one",
                                               d.slot->withdrawal->entry_position, d.slot->withdrawal->entry_count);
  d.app.queued_prompts = {"queued two"};
  d.app.queued_prompt_ids = {"offered-id"};
  const InterruptOutcome out = cancel_active_prompt(d.app, d.slot, kSession, false, 5000);
  EXPECT_TRUE(out.withdrawn);
  EXPECT_EQ(d.app.queued_prompts, (std::vector<std::string>{"queued one", "queued two"}));
  // The ids run parallel to the prompts, so the returned prompt needs an entry of its own, here an
  // empty one. Without it "offered-id" would slide onto the wrong prompt.
  EXPECT_EQ(d.app.queued_prompt_ids, (std::vector<std::string>{"", "offered-id"}));
  EXPECT_TRUE(d.app.queue_held);
  EXPECT_TRUE(d.app.composer.text.empty());
  EXPECT_EQ(state::find_entry(d.app.transcript, "u-user-now"), nullptr);
}

TEST(InterruptFlow, CancellingAfterTheFirstChunkKeepsThePartialAnswer) {
  for (const bool inline_mode : {false, true}) {
    Dispatched d = dispatch_typed(RestoreComposer{"the prompt", {}, 3});
    state::apply_stream_event(d.app.transcript, TextDelta{"partial answer"});
    // A draft with the cursor in its middle shows whether cancelling touches the composer.
    d.app.composer.text = "next idea";
    d.app.composer.cursor = 4;
    const InterruptOutcome out = cancel_active_prompt(d.app, d.slot, kSession, inline_mode, 5000);
    EXPECT_TRUE(out.used);
    EXPECT_FALSE(out.withdrawn);
    EXPECT_FALSE(d.slot.has_value());
    // The stopped turn is handed to the caller in the outcome, so its signal is read from there
    // and no longer from the slot.
    EXPECT_TRUE(out.stopped->interrupt.is_raised());
    EXPECT_FALSE(d.app.prompt_withdrawn) << "a cancelled turn's late updates are applied as they come";
    EXPECT_TRUE(d.app.transcript.segments.empty());
    // The two earlier entries, the prompt and the sealed partial answer make four. The live
    // segments must be empty, or the answer would be shown twice.
    ASSERT_EQ(d.app.transcript.entries.size(), 4u);
    EXPECT_NE(state::find_entry(d.app.transcript, "u-user-now"), nullptr);
    const std::string* sealed = entry_id(d.app.transcript.entries.back());
    ASSERT_NE(sealed, nullptr);
    // The id is built from the session and the time passed in, 5000, which makes it predictable
    // here.
    EXPECT_EQ(*sealed, "a-cancel-sess-1-5000");
    // The modes differ on the draft: full screen leaves "next idea" in the composer, while inline
    // mode clears it.
    EXPECT_EQ(d.app.composer.text, inline_mode ? "" : "next idea") << (inline_mode ? "inline" : "full screen");
  }
}

TEST(InterruptFlow, ABlankComposerOrShellModeTakesThePressAndTheTurnGoesOn) {
  Dispatched d = dispatch_typed(RestoreComposer{"the prompt", {}, 3});
  d.app.composer.text = "   ";
  d.app.composer.cursor = 3;
  InterruptOutcome out = cancel_active_prompt(d.app, d.slot, kSession, false, 5000);
  EXPECT_TRUE(out.used);
  // The press counts as used although no turn was stopped. A caller has to look at stopped, not at
  // used, to learn whether the turn ended.
  EXPECT_FALSE(out.stopped.has_value());
  EXPECT_TRUE(d.slot.has_value());
  EXPECT_EQ(d.app.composer.text, "");
  EXPECT_EQ(d.app.composer.cursor, 0u);

  // The mode is set only after the blanks are gone, so this press has nothing to tidy but the
  // mode.
  d.app.composer.mode = input::kBashMode;
  out = cancel_active_prompt(d.app, d.slot, kSession, false, 5000);
  EXPECT_TRUE(out.used);
  EXPECT_TRUE(d.slot.has_value()) << "only the input mode changes";
  EXPECT_EQ(d.app.composer.mode, input::kPromptMode);

  out = cancel_active_prompt(d.app, d.slot, kSession, false, 5000);
  EXPECT_TRUE(out.withdrawn) << "the next press stops the turn";

  // The slot is already empty by now, so the press is reported as unused and the caller may give
  // it another meaning.
  out = cancel_active_prompt(d.app, d.slot, kSession, false, 5000);
  EXPECT_FALSE(out.used) << "nothing left to stop";
}

TEST(InterruptFlow, AStopHookThatBlocksKeepsTheTurnAndAFailingOneDoesNotStopTheCancel) {
  Dispatched d = dispatch_typed(RestoreComposer{"the prompt", {}, 3});
  // The counter shows that the hook is really asked, which the state of the turn alone would not
  // prove.
  int asked = 0;
  const StopHooks blocking = [&]() -> Result<std::optional<std::string>> {
    ++asked;
    // A text returned by the hook is a reason to go on and blocks the stop. An empty optional
    // would let it through.
    return std::optional<std::string>("finish first");
  };
  InterruptOutcome out = cancel_active_prompt(d.app, d.slot, kSession, false, 5000, blocking);
  EXPECT_TRUE(out.used);
  EXPECT_FALSE(out.stopped.has_value());
  ASSERT_TRUE(d.slot.has_value()) << "the turn stays in its slot";
  // The hook is asked before anything is changed: neither the signal nor the echo line may have
  // been touched when it blocks.
  EXPECT_FALSE(d.slot->interrupt.is_raised());
  EXPECT_NE(state::find_entry(d.app.transcript, "u-user-now"), nullptr);
  cancel_active_prompt(d.app, d.slot, kSession, false, 5000, blocking);
  EXPECT_EQ(asked, 2) << "every press asks again";

  // An error is not a reason to go on, so the turn is withdrawn as if no hook had objected.
  // Otherwise a broken hook would make the turn impossible to stop.
  const StopHooks failing = []() -> Result<std::optional<std::string>> { return Error("hook runner gone"); };
  out = cancel_active_prompt(d.app, d.slot, kSession, false, 5000, failing);
  EXPECT_TRUE(out.withdrawn);
  EXPECT_FALSE(d.slot.has_value());
}

// The turn stopped is the main session's, so its conversation is the one shown afterwards, with
// the withdrawn prompt back in a composer that talks to it again; a Stop hook that keeps the turn
// going keeps the agent shown too.
TEST(InterruptFlow, StoppingTheTurnWhileAnAgentIsShownShowsTheMainConversationAgain) {
  struct Case {
    const char* name;
    bool partial_answer;
    bool hook_blocks;
  };
  for (const Case& c : {Case{"withdrawn", false, false}, Case{"cancelled", true, false},
                        Case{"kept by a Stop hook", false, true}}) {
    Dispatched d = dispatch_typed(RestoreComposer{"the prompt", {}, 3});
    if (c.partial_answer) state::apply_stream_event(d.app.transcript, TextDelta{"partial answer"});
    AttachedAgent shown;
    shown.id = "agent-1";
    d.app.attached_agent = std::move(shown);
    // The placeholder names the agent, so it would mislead the user if it stayed after the switch
    // back to the main conversation.
    d.app.composer_placeholder = "Message agent one";
    // A case that does not block passes an empty StopHooks, which also covers stopping with no
    // hook set.
    const StopHooks hooks = c.hook_blocks ? StopHooks([]() -> Result<std::optional<std::string>> {
      return std::optional<std::string>("finish first");
    })
                                          : StopHooks();
    const InterruptOutcome out = cancel_active_prompt(d.app, d.slot, kSession, false, 5000, hooks);
    EXPECT_TRUE(out.used) << c.name;
    // Withdrawn or cancelled, the turn is stopped in both cases, and only the blocking hook keeps
    // it. The attached agent follows the same condition with the opposite sign.
    EXPECT_EQ(out.stopped.has_value(), !c.hook_blocks) << c.name;
    EXPECT_EQ(d.app.attached_agent.has_value(), c.hook_blocks) << c.name;
    if (!c.hook_blocks) {
      // The comparison is with an optional, so either a different placeholder or none at all is
      // accepted.
      EXPECT_NE(d.app.composer_placeholder, std::optional<std::string>("Message agent one")) << c.name;
      EXPECT_EQ(d.app.agent_transcripts.count("agent-1"), 1u) << c.name << ": the agent's view is kept for later";
    }
  }
}

TEST(InterruptFlow, NextPasteNumberFollowsTheLargestRestoredId) {
  EXPECT_EQ(next_paste_id_after({}), 1u);
  // The largest id counts, not the last: 7 comes before 3 here and the answer is still 8.
  EXPECT_EQ(next_paste_id_after({paste(7), paste(3)}), 8u);
  EXPECT_EQ(next_paste_id_after({paste(0xFFFFFFFFu)}), 0xFFFFFFFFu) << "never wraps to reuse a low number";
}


// With no turn running, Esc stops the session's background work before it counts towards a
// double press.
struct IdleSession {
  App app;
  coordinator::TaskRegistry registry;
  // The map keeps its ids sorted, so the text built from it has a fixed order whatever the order
  // in which the tasks were added.
  std::map<std::string, async::InterruptSignal> signals;

  void add(const std::string& id, coordinator::TaskStatus status) {
    coordinator::TaskSnapshot task;
    task.id = id;
    task.status = status;
    async::InterruptSignal signal;
    // The test keeps a copy of the signal that the registry is given. Both share one state, so a
    // stop made through the registry can be read here.
    signals.emplace(id, signal);
    registry.register_task(id, std::move(task), signal);
  }
  std::string raised() const {
    std::string out;
    // The ids of raised signals are joined with commas, and an empty text means that no task was
    // stopped.
    for (const auto& [id, signal] : signals)
      if (signal.is_raised()) out += (out.empty() ? "" : ",") + id;
    return out;
  }
};

TEST(IdleEscape, StopsTheShownAgentElseEveryRunningTaskBeforeCountingAPress) {
  using coordinator::TaskStatus;
  struct Case {
    const char* name;
    std::optional<std::string> shown_agent;
    std::string raised;
  };
  const std::vector<Case> cases = {
      {"every pending or running task at once", std::nullopt, "pending-agent,running-shell"},
      {"the shown agent alone while it runs", std::string("running-shell"), "running-shell"},
      {"a shown agent that ended: every running task", std::string("done-shell"), "pending-agent,running-shell"},
      {"a shown agent that is gone: every running task", std::string("gone"), "pending-agent,running-shell"},
  };
  for (const Case& c : cases) {
    IdleSession idle;
    // The four tasks cover both sides: running and pending ones can be stopped, while completed
    // and killed ones must be left alone even when everything is stopped.
    idle.add("running-shell", TaskStatus::Running);
    idle.add("pending-agent", TaskStatus::Pending);
    idle.add("done-shell", TaskStatus::Completed);
    idle.add("stopped-agent", TaskStatus::Killed);
    if (c.shown_agent) {
      AttachedAgent shown;
      shown.id = *c.shown_agent;
      idle.app.attached_agent = std::move(shown);
    }
    // A press at 900 followed by one at 1000 would count as a double press. Stopping tasks has to
    // win over that, and it resets the time so that the next press starts afresh.
    idle.app.last_esc_ms = 900;
    EXPECT_EQ(escape_with_nothing_running(idle.app, &idle.registry, 1000), IdleEscape::StoppedTasks) << c.name;
    EXPECT_EQ(idle.raised(), c.raised) << c.name;
    EXPECT_EQ(idle.app.last_esc_ms, 0u) << c.name << ": the press does not start a double press";
  }
}

TEST(IdleEscape, ASecondPressWithin400MsEmptiesTheComposerOrOpensRewind) {
  struct Case {
    const char* name;
    std::string composer;
    // Presses and outcomes are matched by index: each time in milliseconds gives exactly one
    // outcome.
    std::vector<std::uint64_t> presses;
    std::vector<IdleEscape> outcomes;
  };
  using E = IdleEscape;
  // The limit includes 400 itself. In the second case 1401 comes 401 ms after 1000 and is too
  // slow, but it counts as a new first press, so 1801, exactly 400 ms later, opens rewind. Going
  // from 5000 back to 4000 counts as 0 ms, where unsigned subtraction would give a huge gap.
  const std::vector<Case> cases = {
      {"400 ms apart on an empty composer", "", {1000, 1400}, {E::FirstPress, E::OpenRewind}},
      {"401 ms apart, then a third within 400 ms of the second", "", {1000, 1401, 1801},
       {E::FirstPress, E::TooSlow, E::OpenRewind}},
      {"text in the composer is emptied", "half a thought", {1000, 1200}, {E::FirstPress, E::ClearedComposer}},
      {"a clock that went back counts as no time", "", {5000, 4000}, {E::FirstPress, E::OpenRewind}},
      {"a double press starts afresh after it acted", "", {1000, 1100, 1200}, {E::FirstPress, E::OpenRewind, E::FirstPress}},
  };
  for (const Case& c : cases) {
    IdleSession idle;
    // A task that has already ended leaves nothing to stop, so the registry is consulted and the
    // press still counts.
    idle.add("done-shell", coordinator::TaskStatus::Completed);
    idle.app.composer.text = c.composer;
    idle.app.composer.cursor = c.composer.size();
    std::vector<IdleEscape> got;
    // The presses share one App, because the time of the last press is remembered there between
    // calls.
    for (std::uint64_t at : c.presses) got.push_back(escape_with_nothing_running(idle.app, &idle.registry, at));
    EXPECT_EQ(got, c.outcomes) << c.name;
    EXPECT_EQ(idle.raised(), "") << c.name;
    // The cases that begin with an empty composer have nothing to clear, so the check applies only
    // where text was put in.
    if (!c.composer.empty()) {
      EXPECT_EQ(idle.app.composer.text, "") << c.name;
      EXPECT_EQ(idle.app.composer.cursor, 0u) << c.name;
    }
  }
  // Without a task registry the press only counts.
  App app;
  // A press just 10 ms after zero must still be the first one, so a fresh App may not look as if
  // Esc had been pressed at time 0.
  EXPECT_EQ(escape_with_nothing_running(app, nullptr, 10), IdleEscape::FirstPress);
  EXPECT_EQ(escape_with_nothing_running(app, nullptr, 20), IdleEscape::OpenRewind);
}

}  // namespace
}  // namespace tavik::tui::runner
