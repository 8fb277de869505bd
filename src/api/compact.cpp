#include "api/compact.hpp"

#include "platform/text/text.hpp"

namespace tavik::api {

namespace compact {

namespace {

constexpr std::string_view kToolBan =
    "CRITICAL: Respond with TEXT ONLY. Do NOT call any tools.\n"
    "\n"
    "- Do NOT use Read, Bash, Grep, Glob, Edit, Write, or ANY other tool.\n"
    "- You already have all the context you need in the conversation above.\n"
    "- Tool calls will be REJECTED and will waste your only turn \xE2\x80\x94 you will fail the task.\n"
    "- Your entire response must be plain text: an <analysis> block followed by a <summary> block.\n"
    "\n";

constexpr std::string_view kTask =
    "Your task is to create a detailed summary of the conversation so far, paying close attention to the user's "
    "explicit requests and your previous actions.\n"
    "This summary should be thorough in capturing technical details, code patterns, and architectural decisions "
    "that would be essential for continuing development work without losing context.";

constexpr std::string_view kAnalysis =
    "Before providing your final summary, wrap your analysis in <analysis> tags to organize your thoughts and "
    "ensure you've covered all necessary points. In your analysis process:\n"
    "\n"
    "1. Go through the conversation in chronological order, message by message and section by section. For each "
    "part, identify:\n"
    "   - what the user explicitly asked for and what they intended\n"
    "   - the approach you took to meet those requests\n"
    "   - the key decisions, technical concepts and code patterns involved\n"
    "   - the specific details, each on its own sub-bullet:\n"
    "     - file names\n"
    "     - full code snippets\n"
    "     - function signatures\n"
    "     - file edits\n"
    "   - the errors you ran into and how you fixed them\n"
    "   - the feedback the user gave, above all where the user asked you to do something differently\n"
    "2. Double-check for technical accuracy and completeness, addressing each required element thoroughly.";

constexpr std::string_view kSummary =
    "Your summary should include the following sections:\n"
    "\n"
    "1. Primary Request and Intent: Capture all of the user's explicit requests and intents in detail.\n"
    "2. Key Technical Concepts: List the important technical concepts, technologies and frameworks that came up.\n"
    "3. Files and Code Sections: List the files and code sections that were examined, modified or created. Include "
    "full code snippets where applicable and say why each read or edit matters, paying special attention to the "
    "most recent messages.\n"
    "4. Errors and fixes: List every error you ran into and how you fixed it, together with any feedback the user "
    "gave on it.\n"
    "5. Problem Solving: Describe the problems solved and any troubleshooting still under way.\n"
    "6. All user messages: List every user message that is not a tool result. They are essential for "
    "understanding the user's feedback and how their intent changed.\n"
    "7. Pending Tasks: List the tasks you were explicitly asked to work on that are not done yet.\n"
    "8. Current Work: Describe precisely what was being worked on immediately before this summary request, with "
    "file names and code snippets where applicable.\n"
    "9. Optional Next Step: Name the next step to take, only if it is directly in line with the user's most "
    "recent explicit request. Quote the most recent conversation verbatim to show exactly where the work left "
    "off.\n"
    "\n"
    "Here's an example of how your output should be structured:\n"
    "\n"
    "<example>\n"
    "<analysis>\n"
    "[Your thought process, making sure every point above is covered accurately]\n"
    "</analysis>\n"
    "\n"
    "<summary>\n"
    "1. Primary Request and Intent:\n"
    "   [Detailed description]\n"
    "\n"
    "2. Key Technical Concepts:\n"
    "   - [Concept 1]\n"
    "   - [Concept 2]\n"
    "   - [...]\n"
    "\n"
    "3. Files and Code Sections:\n"
    "   - [File name 1]\n"
    "      - [Why this file matters]\n"
    "      - [The changes made to it, if any]\n"
    "      - [Important code snippet]\n"
    "   - [File name 2]\n"
    "      - [Important code snippet]\n"
    "   - [...]\n"
    "\n"
    "4. Errors and fixes:\n"
    "   - [Error 1, described in detail]:\n"
    "      - [How it was fixed]\n"
    "      - [The user's feedback on it, if any]\n"
    "   - [...]\n"
    "\n"
    "5. Problem Solving:\n"
    "   [Problems solved and troubleshooting under way]\n"
    "\n"
    "6. All user messages:\n"
    "   - [Each user message that is not a tool result, in detail]\n"
    "   - [...]\n"
    "\n"
    "7. Pending Tasks:\n"
    "   - [Task 1]\n"
    "   - [Task 2]\n"
    "   - [...]\n"
    "\n"
    "8. Current Work:\n"
    "   [Precise description of the current work]\n"
    "\n"
    "9. Optional Next Step:\n"
    "   [The next step, if any]\n"
    "</summary>\n"
    "</example>\n"
    "\n"
    "Please provide your summary based on the conversation so far, following this structure and ensuring "
    "precision and thoroughness in your response.\n"
    "\n"
    "There may be additional summarization instructions provided in the included context. If so, remember to "
    "follow these instructions when creating the above summary. Examples of instructions include:\n"
    "<example>\n"
    "## Compact Instructions\n"
    "When summarizing the conversation, focus on the code changes and remember the mistakes you made and how you "
    "fixed them.\n"
    "</example>\n"
    "\n"
    "<example>\n"
    "# Summary instructions\n"
    "When you compact, focus on test output and code changes, and include file reads verbatim.\n"
    "</example>\n";

constexpr std::string_view kReminder =
    "REMINDER: Do NOT call any tools. Respond with plain text only \xE2\x80\x94 an <analysis> block followed by a "
    "<summary> block. Tool calls will be rejected and you will fail the task.";

}  // namespace

std::string summary_prompt(std::optional<std::string_view> instructions) {
  std::string out;
  out.reserve(kToolBan.size() + kTask.size() + kAnalysis.size() + kSummary.size() + kReminder.size() + 64);
  out += kToolBan;
  out += kTask;
  out += "\n\n";
  out += kAnalysis;
  out += "\n\n";
  out += kSummary;
  if (instructions) {
    const std::string_view trimmed = text::trim(*instructions);
    if (!trimmed.empty()) {
      out += "\n\nAdditional Instructions:\n";
      out += trimmed;
    }
  }
  out += "\n\n";
  out += kReminder;
  return out;
}

}  // namespace compact

ModelRequest SummaryCompactor::summary_request(std::vector<ModelMessage> conversation,
                                               std::optional<std::string_view> instructions) const {
  ModelRequest request;
  request.model = model_;
  request.messages = std::move(conversation);
  request.messages.push_back(ModelMessage{ModelRole::User, {block::Text{compact::summary_prompt(instructions)}}});
  request.reasoning_effort = reasoning_effort_;
  // A summary of a long session is long; the default answer budget would cut it off.
  request.max_tokens = 16384;
  return request;
}

async::Task<ModelResult<std::string>> SummaryCompactor::compact(std::vector<ModelMessage> conversation,
                                                                std::optional<std::string> instructions) const {
  std::optional<std::string_view> extra;
  if (instructions) extra = *instructions;
  auto response = co_await client_->complete(summary_request(std::move(conversation), extra));
  if (!response) co_return std::move(response).error();
  co_return provider::message_text(*response);
}

}  // namespace tavik::api
