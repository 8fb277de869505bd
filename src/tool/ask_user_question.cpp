/*
 * Parses and checks a set of multiple-choice questions, has them put to the user through the
 * permission prompt, and returns the answers as the tool's result. validate_input and call both go
 * through parse_and_check, so they apply the same rules. In between, check_permissions strips the
 * answers and annotations from the input it asks about; call then expects the answers in the input
 * it is given and fails without them. Parsing stops at the first fault and reports only that one.
 * Texts are trimmed as they are read, so the length and uniqueness checks work on the trimmed
 * form.
 */
#include "tool/ask_user_question.hpp"

#include <set>

#include "platform/text/text.hpp"
#include "tool/missing_service.hpp"

namespace tavik::tool {

namespace ask_user_question {

namespace {

constexpr std::string_view kTool = "AskUserQuestion";
// Counted in Unicode scalars. The refusal message in parse_question and `maxLength` in the schema
// repeat the number, so all three have to change together.
constexpr std::size_t kHeaderLimit = 12;

ToolError refuse(std::string message) { return ToolError::invalid_input(std::string(kTool), std::move(message), 400); }

// A missing key, a value of another type and a string of only whitespace all get the same refusal.
// The result is a trimmed copy, so " Yes " is stored as "Yes".
ToolResult<std::string> required_text(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it != object.end() && it->is_string()) {
    const std::string_view trimmed = text::trim(it->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return refuse("AskUserQuestion requires a non-empty string `" + std::string(key) + "`");
}

// An absent key and an explicit null both come back as nullopt, while an empty object counts as
// provided. `call` relies on that difference to tell no answers from an empty set of them.
ToolResult<std::optional<json::Value>> optional_object(const json::Value& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<json::Value>();
  if (!it->is_object()) return refuse("`" + std::string(key) + "` must be an object when provided");
  return std::optional<json::Value>(*it);
}

ToolResult<QuestionOption> parse_option(const json::Value& element) {
  if (!element.is_object()) return refuse("Each option must be an object");
  QuestionOption option;
  auto label = required_text(element, "label");
  if (!label.ok()) return std::move(label).error();
  option.label = std::move(label).value();
  auto description = required_text(element, "description");
  if (!description.ok()) return std::move(description).error();
  option.description = std::move(description).value();
  // Unlike the label and description, a preview is kept exactly as sent, since leading spaces can
  // matter in a mockup or code. An empty string still counts as a preview.
  if (auto preview = element.find("preview"); preview != element.end() && !preview->is_null()) {
    if (!preview->is_string()) return refuse("`preview` must be a string when provided");
    option.preview = preview->get<std::string>();
  }
  return option;
}

}  // namespace

ToolResult<QuestionItem> parse_question(const json::Value& element) {
  if (!element.is_object()) return refuse("Each question must be an object");
  QuestionItem item;
  auto question = required_text(element, "question");
  if (!question.ok()) return std::move(question).error();
  item.question = std::move(question).value();
  auto header = required_text(element, "header");
  if (!header.ok()) return std::move(header).error();
  item.header = std::move(header).value();
  // Measured after trimming and not in bytes: "Größe" counts as 5, though it takes 7 bytes in
  // UTF-8.
  if (text::scalar_count(item.header) > kHeaderLimit) return refuse("`header` must be at most 12 characters");
  auto options = element.find("options");
  if (options == element.end() || !options->is_array()) return refuse("Each question requires an `options` array");
  // The same bounds as `minItems` and `maxItems` in the schema; checking them here means the rule
  // holds even if the input was never matched against it.
  if (options->size() < 2 || options->size() > 4) return refuse("Each question requires 2-4 options");
  for (const auto& o : *options) {
    auto option = parse_option(o);
    if (!option.ok()) return std::move(option).error();
    item.options.push_back(std::move(option).value());
  }
  auto multi = element.find("multiSelect");
  // Read leniently: a missing value or one that is not a boolean, such as the string "true", means
  // single-select and is not refused.
  item.multi_select = multi != element.end() && multi->is_boolean() && multi->get<bool>();
  // Has to wait until the options and the flag have both been read. One option with a preview,
  // even an empty one, is enough to refuse a multi-select question.
  if (item.multi_select) {
    for (const auto& o : item.options) {
      if (o.preview) return refuse("Option previews are only supported for single-select questions");
    }
  }
  return item;
}

ToolResult<AskUserQuestionInput> parse_input(const json::Value& input) {
  if (!input.is_object()) return refuse("AskUserQuestion input must be an object");
  auto questions = input.find("questions");
  if (questions == input.end() || !questions->is_array())
    return refuse("AskUserQuestion requires an array `questions`");
  if (questions->empty() || questions->size() > 4) return refuse("AskUserQuestion requires 1-4 questions");
  AskUserQuestionInput out;
  for (const auto& element : *questions) {
    auto question = parse_question(element);
    if (!question.ok()) return std::move(question).error();
    out.questions.push_back(std::move(question).value());
  }
  auto answers = optional_object(input, "answers");
  if (!answers.ok()) return std::move(answers).error();
  out.answers = std::move(answers).value();
  if (out.answers) {
    // Each answer has to be a plain string, so {"Which library?": ["A", "B"]} is refused with the
    // offending key in the message.
    for (const auto& [key, value] : out.answers->items()) {
      if (!value.is_string()) return refuse("`answers." + key + "` must be a string");
    }
  }
  // Annotations and metadata only have to be objects; what they hold is passed along unchecked.
  auto annotations = optional_object(input, "annotations");
  if (!annotations.ok()) return std::move(annotations).error();
  out.annotations = std::move(annotations).value();
  auto metadata = optional_object(input, "metadata");
  if (!metadata.ok()) return std::move(metadata).error();
  out.metadata = std::move(metadata).value();
  return out;
}

// Returns the message for the first repeat, or nullopt if there is none. Question texts have to
// differ because annotations are keyed by them, and two equal texts would share one entry. The
// comparison is exact: "Yes" and "yes" are different labels, while "Yes" and "Yes " are the same
// after trimming.
std::optional<std::string> check_unique(const std::vector<QuestionItem>& questions) {
  std::set<std::string, std::less<>> texts;
  for (const auto& q : questions) {
    if (!texts.insert(q.question).second) {
      return "Question texts must be unique, option labels must be unique within each question";
    }
    // A fresh set for each question, so two questions may both offer "Yes" and "No".
    std::set<std::string, std::less<>> labels;
    for (const auto& o : q.options) {
      if (!labels.insert(o.label).second) {
        return "Question texts must be unique, option labels must be unique within each question";
      }
    }
  }
  return std::nullopt;
}

}  // namespace ask_user_question

namespace {

using ask_user_question::AskUserQuestionInput;

// Uniqueness is checked only on input that parsed, so check_unique can rely on trimmed, non-empty
// texts and labels.
ToolResult<AskUserQuestionInput> parse_and_check(const json::Value& input) {
  auto parsed = ask_user_question::parse_input(input);
  if (!parsed.ok()) return parsed;
  if (auto repeat = ask_user_question::check_unique(parsed.value().questions)) {
    return ToolError::invalid_input("AskUserQuestion", *repeat, 400);
  }
  return parsed;
}

// Rebuilds the questions from the parsed form instead of echoing the input: texts come out
// trimmed, `multiSelect` is present even if the input left it out, and `preview` appears only
// where one was given.
json::Value questions_json(const std::vector<ask_user_question::QuestionItem>& questions) {
  json::Value out = json::Value::array();
  for (const auto& q : questions) {
    json::Value options = json::Value::array();
    for (const auto& o : q.options) {
      json::Value option{{"description", o.description}, {"label", o.label}};
      if (o.preview) option["preview"] = *o.preview;
      options.push_back(std::move(option));
    }
    out.push_back({{"header", q.header},
                   {"multiSelect", q.multi_select},
                   {"options", std::move(options)},
                   {"question", q.question}});
  }
  return out;
}

}  // namespace

// The "Other" choice promised here is also mentioned in the schema's `options` text. Parsing adds
// no such option, so it does not count towards the 2-4 allowed.
std::string_view AskUserQuestionTool::description() const {
  return "Asks the user multiple choice questions to gather information, clarify ambiguity, understand preferences, "
         "make decisions or offer them choices.\n"
         "\n"
         "Use this tool when you need to ask the user questions during execution. This allows you to:\n"
         "1. Gather user preferences or requirements\n"
         "2. Clarify ambiguous instructions\n"
         "3. Get decisions on implementation choices as you work\n"
         "4. Offer choices to the user about what direction to take.\n"
         "\n"
         "Usage notes:\n"
         "- Users will always be able to select \"Other\" to provide custom text input\n"
         "- Use multiSelect: true to allow multiple answers to be selected for a question\n"
         "- If you recommend a specific option, make that the first option in the list and add \"(Recommended)\" at "
         "the end of the label\n"
         "\n"
         "Plan mode note: In plan mode, use this tool to clarify requirements or choose between approaches BEFORE "
         "finalizing your plan. Do NOT use this tool to ask \"Is my plan ready?\" or \"Should I proceed?\" - use "
         "ExitPlanMode for plan approval. IMPORTANT: Do not reference \"the plan\" in your questions because the user "
         "cannot see the plan in the UI until you call ExitPlanMode.";
}

std::string_view AskUserQuestionTool::prompt() const {
  return "Asks the user multiple choice questions to clarify requirements or choose between options during execution. "
         "Use ExitPlanMode for plan approval instead of asking whether to proceed.";
}

// In these nested braces, a list whose elements are all pairs starting with a string becomes a
// JSON object, and other lists become arrays: {"label", "description"} is an array of two strings.
// Adding or removing a brace level can therefore change the kind of value without a compile error.
json::Value AskUserQuestionTool::input_schema() const {
  const json::Value text = {{"type", "string"}};
  // The schema is built from the inside out: `option` is moved into `question`, and `question`
  // into the returned value, so neither may be read after its move.
  json::Value option = {
      {"type", "object"},
      {"required", {"label", "description"}},
      {"additionalProperties", false},
      {"properties",
       {{"label",
         {{"type", "string"},
          {"description",
           "The display text for this option that the user will see and select. Should be concise (1-5 words)."}}},
        {"description",
         {{"type", "string"}, {"description", "Explanation of what this option means or what will happen if chosen."}}},
        {"preview",
         {{"type", "string"},
          {"description",
           "Optional preview content rendered when this option is focused. Use for mockups, code snippets, or visual "
           "comparisons. Only supported for single-select questions."}}}}}};
  // The limits given here, 12 characters and 2-4 options, are enforced again in parse_question, so
  // a change to one needs the same change in the other.
  json::Value question = {
      {"type", "object"},
      {"required", {"question", "header", "options"}},
      {"additionalProperties", false},
      {"properties",
       {{"question",
         {{"type", "string"},
          {"description",
           "The complete question to ask the user. Should be clear, specific, and end with a question mark."}}},
        {"header",
         {{"type", "string"},
          {"maxLength", 12},
          {"description",
           "Very short label displayed as a chip/tag (max 12 chars). Examples: \"Auth method\", \"Library\", "
           "\"Approach\"."}}},
        {"options",
         {{"type", "array"},
          {"minItems", 2},
          {"maxItems", 4},
          {"description",
           "The available choices for this question. Must have 2-4 options. Each option should be a distinct, mutually "
           "exclusive choice (unless multiSelect is enabled). There should be no 'Other' option, that will be provided "
           "automatically."},
          {"items", std::move(option)}}},
        {"multiSelect",
         {{"type", "boolean"},
          {"default", false},
          {"description", "Set to true to allow the user to select multiple options instead of just one."}}}}}};
  // `answers` and `annotations` are part of the input schema because `call` reads them from the
  // same object as the questions.
  return {{"type", "object"},
          {"required", {"questions"}},
          {"additionalProperties", false},
          {"properties",
           {{"questions",
             {{"type", "array"},
              {"minItems", 1},
              {"maxItems", 4},
              {"description", "Questions to ask the user (1-4 questions)"},
              {"items", std::move(question)}}},
            {"answers",
             {{"type", "object"},
              {"description", "User answers collected by the permission component"},
              {"additionalProperties", text}}},
            {"annotations",
             {{"type", "object"},
              {"description",
               "Optional per-question annotations from the user (e.g., notes on preview selections). Keyed by question "
               "text."},
              {"additionalProperties",
               {{"type", "object"},
                {"properties", {{"preview", text}, {"notes", text}}},
                {"additionalProperties", false}}}}},
            {"metadata",
             {{"type", "object"},
              {"description", "Optional metadata for tracking and analytics purposes. Not displayed to user."},
              {"properties",
               {{"source",
                 {{"type", "string"},
                  {"description",
                   "Optional identifier for the source of this question (e.g., \"remember\" for /remember "
                   "command)."}}}}},
              {"additionalProperties", true}}}}}};
}

// Bad input is reported as a ValidationResult built from the error, not as a failed ToolResult.
async::Task<ToolResult<ValidationResult>> AskUserQuestionTool::validate_input(const json::Value& input) const {
  auto parsed = parse_and_check(input);
  if (!parsed.ok()) co_return ValidationResult::from_error(parsed.error());
  co_return ValidationResult::valid();
}

async::Task<ToolResult<permissions::PermissionCheck>> AskUserQuestionTool::check_permissions(const json::Value& input,
                                                                                             const ToolContext&) const {
  // Answers are the user's to give: whatever the model wrote under `answers` or `annotations` is
  // dropped before anyone is asked, so an allow that adds none reaches `call` without answers and
  // fails there instead of passing the model's guesses off as the user's.
  json::Value asked = input;
  // Erasing by key throws on a JSON value that is not an object, so such input is passed on
  // unchanged.
  if (asked.is_object()) {
    asked.erase("answers");
    asked.erase("annotations");
  }
  permissions::PermissionCheck check =
      permissions::PermissionCheck::ask(asked, "Answer questions?", "Verado is asking for your input.");
  // Removes whatever choices `ask` put in the prompt, as the choices to show are those inside the
  // questions. The dereference relies on `ask` having set `prompt`.
  check.prompt->options.clear();
  co_return check;
}

async::Task<ToolCallOutcome> AskUserQuestionTool::call(json::Value input, const ToolContext&) const {
  // Parsed afresh, because this input can differ from the one validated earlier: the answers are
  // added after that. A malformed answer is therefore caught here.
  auto parsed = parse_and_check(input);
  if (!parsed.ok()) co_return std::move(parsed).error();
  const AskUserQuestionInput& in = parsed.value();
  // Only absent or null answers fail. An empty object passes and is returned as it is.
  if (!in.answers) co_return ToolError::execution_failed(name(), std::string(missing_service::kAskUserQuestion));
  // `annotations` is written as null when there are none, so the result has the same three keys
  // every time.
  co_return json::Value{{"annotations", in.annotations ? *in.annotations : json::Value(nullptr)},
                        {"answers", *in.answers},
                        {"questions", questions_json(in.questions)}};
}

}  // namespace tavik::tool
