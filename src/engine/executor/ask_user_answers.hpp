#pragma once
// The user's answers to an AskUserQuestion call, as the transcript keeps them for people: the
// model reads its own one-sentence rendering; this line-by-line text is stored in an entry
// marked visible in the transcript only, so it is never sent back to the model.

#include <optional>
#include <string>
#include <string_view>

#include "engine-core/query/query_event.hpp"
#include "platform/json/json.hpp"

namespace tavik::engine::executor {

// "Answered questions:" followed by "- <question>" / "  Answer: <answer>" lines in the order the
// questions were asked (answered questions the list does not name follow, in byte order), with
// each question's selected preview and notes. Nothing when the output has no answer.
std::optional<std::string> answered_questions_text(const json::Value& output);

// The answer text of a finished call: only a successful call of the tool named exactly
// "AskUserQuestion" whose output holds answers has one.
std::optional<std::string> ask_user_question_answer(std::string_view tool_name, const ToolOutcome& outcome);

}  // namespace tavik::engine::executor
