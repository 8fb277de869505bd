#pragma once
// Classification of the text of a user row. Besides what the user typed, user rows carry shell
// output, slash-command output, command and skill invocations, memory notes, teammate messages,
// task notifications, resource updates, interruption notes, ticks and caveats meant for the model
// only; each is marked by its element and shown its own way.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "messages/node_styles.hpp"
#include "messages/teammate_messages.hpp"
#include "term/text.hpp"

namespace tavik::messages::user_text {

struct BashOutputDisplay {
  std::string stdout_text;
  std::string stderr_text;
  bool verbose = false;
};
// A command that launched work elsewhere prints a diamond line ("◆ label · details") that is
// drawn apart from ordinary Markdown output.
struct CloudLaunchDisplay {
  std::string diamond;  // "◆" or "◇"
  std::string label;    // the first line up to its first " · ", the space after the diamond included
  std::string suffix;  // from the first " · " on, separator included; empty without one
  std::optional<std::string> rest;
};
using LocalCommandBlock = std::variant<std::string /* Markdown */, CloudLaunchDisplay>;

// The output of a local slash command: none of its elements (`no_content`), or its non-blank
// stdout and stderr contents, trimmed, in that order.
struct LocalCommandContent {
  bool no_content = false;
  std::vector<LocalCommandBlock> blocks;
};
struct BashInputDisplay {
  std::string input;
  bool margin_top = false;
};
struct UserCommandDisplay {
  std::string content;  // "/name args" or "Skill(name)"
  bool is_skill_format = false;
  bool margin_top = false;
};
struct UserMemoryInputDisplay {
  std::string input;
  std::string_view saving_text = "Got it.";
  bool margin_top = false;
};
using TeammateMessageItem = teammate_messages::TeammateMessageBlock;
enum class NotificationColor { Success, Error, Warning, Text };
struct AgentNotificationDisplay {
  std::string summary;
  NotificationColor color = NotificationColor::Text;
  bool margin_top = false;
};
struct ResourceUpdateDisplay {
  std::string server;
  std::string target;  // a resource's URI (shortened) or a polled tool's name
  std::optional<std::string> reason;  // the "reason" element's content, trimmed
  bool polling = false;
};
struct UserChannelDisplay {
  std::string source_label;
  std::optional<std::string> user_suffix;
  std::string body;
  bool margin_top = false;
};

struct HiddenNoContent {};
struct HiddenTick {};
struct HiddenLocalCommandCaveat {};
struct Plan {
  bool add_margin = false;
  std::string plan_content;
};
struct BashOutput {
  BashOutputDisplay display;
};
struct LocalCommandOutput {
  LocalCommandContent content;
};
struct Interrupted {};
struct GitHubWebhookDeferred {};
struct BashInput {
  BashInputDisplay display;
};
struct Command {
  UserCommandDisplay display;
};
struct MemoryInput {
  UserMemoryInputDisplay display;
};
struct Teammate {
  std::vector<TeammateMessageItem> items;
  bool is_transcript_mode = false;  // a plain message shows its text only in the transcript view
};
struct TaskNotification {
  AgentNotificationDisplay display;
};
struct ResourceUpdates {
  std::vector<ResourceUpdateDisplay> updates;
};
struct ForkBoilerplateDeferred {};
struct CrossSessionDeferred {};
struct Channel {
  UserChannelDisplay display;
};
struct Prompt {
  bool add_margin = false;
  std::string text;
  bool verbose = false;
  bool is_transcript_mode = false;
  std::optional<std::string> timestamp;
};

using UserTextKind =
    std::variant<HiddenNoContent, HiddenTick, HiddenLocalCommandCaveat, Plan, BashOutput, LocalCommandOutput,
                 Interrupted, GitHubWebhookDeferred, BashInput, Command, MemoryInput, Teammate, TaskNotification,
                 ResourceUpdates, ForkBoilerplateDeferred, CrossSessionDeferred, Channel, Prompt>;

struct UserTextInput {
  std::string text;
  std::optional<std::string> plan_content;
  std::optional<std::string> timestamp;
  bool add_margin = false;
  bool verbose = false;
  bool is_transcript_mode = false;
  bool recognize_github_webhook = false;
  bool recognize_fork_boilerplate = false;
  bool recognize_cross_session = false;
  bool recognize_channel = false;
  bool recognize_teammate = true;
};

UserTextKind classify_user_text(const UserTextInput& input);

// One item of a folded long text: a line, or a marker standing for omitted lines.
struct FoldedLine {
  std::string text;
  std::optional<std::size_t> hidden;  // set for a marker
  friend bool operator==(const FoldedLine&, const FoldedLine&) = default;
};
// A text of 24 lines or more, unless verbose, keeps its first and last ten lines around a marker.
std::vector<FoldedLine> fold_long_text(std::string_view text, bool verbose);
// The row of a marker: "──── (N lines hidden) ─" made exactly `width` characters long, "─"
// appended or the label cut.
std::string hidden_lines_rule(std::size_t count, std::size_t width);

// The rows of a classified user text (the typed prompt folded, markers drawn 120 wide). A kind
// without a drawing of its own is one dim row of its record form (`debug_text`).
std::vector<term::Line> render_plan_message(const UserTextKind& kind, const NodeStyles& styles);

// The output of the user's own shell command: its lines behind the result mark, the error output
// in the error style, each folded as a long prompt is (markers `rule_width` wide), "(No output)"
// when both are empty.
std::vector<term::Line> shell_output_lines(const BashOutputDisplay& output, const NodeStyles& styles,
                                           std::size_t rule_width);

// The one-line record form of a kind: the row `render_plan_message` draws for the kinds it has no
// drawing of their own for, so its form is seen on screen.
std::string debug_text(const UserTextKind& kind);

// Tag parsers.
std::optional<BashOutputDisplay> parse_bash_output(std::string_view text, bool verbose);
LocalCommandContent parse_local_command_output(std::string_view text);
LocalCommandBlock parse_local_command_block(std::string_view trimmed);
std::optional<UserCommandDisplay> parse_command_message(std::string_view text, bool add_margin);
std::optional<AgentNotificationDisplay> parse_task_notification(std::string_view text, bool add_margin);
std::vector<ResourceUpdateDisplay> collect_resource_updates(std::string_view text);
// The "<teammate-message ...>" elements in order; the entities our own writer escapes with
// (&amp; &lt; &gt; &quot;) are read back in the body and the attributes.
std::vector<TeammateMessageItem> parse_teammate_messages(std::string_view text);
std::optional<UserChannelDisplay> parse_channel_message(std::string_view text, bool add_margin);

}  // namespace tavik::messages::user_text
