/*
 * Sorts the text of a user message into one of a fixed set of kinds, mostly by the tags found in
 * it, and draws a kind as terminal lines. classify_user_text runs its tests in order and hands the
 * text to the parse functions, which answer a missing tag with no result or an empty one.
 * render_plan_message draws the resulting kind and falls back on debug_text for kinds without a
 * drawing of their own. Prompts and shell output pass through fold_long_text on the way, with
 * hidden_lines_rule marking the gap. No state is kept between calls.
 */
#include "messages/user_text.hpp"

#include <utility>

#include "messages/common.hpp"
#include "platform/text/text.hpp"
#include "protocol/tagged_union.hpp"

namespace tavik::messages::user_text {
namespace {

using common::extract_tag;

// Keep this at 2 * kFoldKeep or more, or the hidden count in fold_long_text could reach zero or
// wrap below it. With the present values the shortest folded text has 24 lines and hides 4.
constexpr std::size_t kFoldAbove = 23;  // texts of more lines are folded
constexpr std::size_t kFoldKeep = 10;   // lines kept at each end
// Length of the rule that marks hidden lines. Shell output asks for 2 less, because its rows begin
// with a two-column prefix.
constexpr std::size_t kRuleWidth = 120;
constexpr std::size_t kResourceTargetLimit = 40;
constexpr std::size_t kChannelBodyLimit = 60;

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

// The search resumes after the inserted text, so a replacement is not scanned again and the loop
// ends even when the new text contains the old. The from argument must not be empty, since an
// empty needle matches at every position.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

// The value of `name="..."` inside an opening tag.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  // The key takes in the equals sign and the opening quote, so only double-quoted values with no
  // space around the sign are found.
  const std::string key = std::string(name) + "=\"";
  std::size_t at = 0;
  while ((at = tag.find(key, at)) != std::string_view::npos) {
    // A match inside a longer attribute name ("xserver=") does not count.
    if (at == 0 || tag[at - 1] == ' ' || tag[at - 1] == '\t' || tag[at - 1] == '\n') {
      const std::size_t start = at + key.size();
      const std::size_t end = tag.find('"', start);
      // A value without its closing quote looks to the caller just like an absent attribute.
      if (end == std::string_view::npos) return std::nullopt;
      return std::string(tag.substr(start, end - start));
    }
    at += key.size();
  }
  return std::nullopt;
}

// The inverse of the escaping the mailbox writer applies to what it wraps in a tag, in one pass
// from the left, so "&amp;lt;" reads back as the "&lt;" a sender wrote.
std::string unescape_markup(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
  std::string out;
  out.reserve(text.size());
  // Each round moves i past a whole entity or a single byte, so decoded output is never read
  // again. An ampersand that starts none of the four entities is copied as it is.
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    if (text[i] == '&') {
      for (const auto& [entity, c] : kEntities) {
        if (text.substr(i).starts_with(entity)) {
          out += c;
          i += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

// Not named quoted(): for a std::string argument, std::quoted is the better match by
// argument-dependent lookup wherever <iomanip> is visible.
std::string debug_string(std::string_view s) { return text::debug_quoted(s); }
std::string bool_text(bool b) { return b ? "true" : "false"; }
std::string opt(const std::optional<std::string>& s) { return s ? "Some(" + debug_string(*s) + ")" : "None"; }

std::string shorten_target(std::string_view target) {
  if (target.starts_with("file://")) {
    while (target.starts_with("file://")) target.remove_prefix(7);
    const std::size_t slash = target.rfind('/');
    return std::string(slash == std::string_view::npos ? target : target.substr(slash + 1));
  }
  return common::truncate_chars(target, kResourceTargetLimit);
}

}  // namespace

// Gives nothing when both streams are empty, whether their tags are missing or merely hold no
// text. If only stderr has text, the result carries an empty stdout_text.
std::optional<BashOutputDisplay> parse_bash_output(std::string_view text, bool verbose) {
  std::string out = extract_tag(text, "bash-stdout").value_or(std::string());
  // When stdout wraps a persisted-output element, only the inside of that element is kept and the
  // text around it is dropped.
  if (auto persisted = extract_tag(out, "persisted-output")) out = std::move(*persisted);
  const std::optional<std::string> err = extract_tag(text, "bash-stderr");
  if (!err && out.empty()) return std::nullopt;
  if (err && out.empty() && err->empty()) return std::nullopt;
  return BashOutputDisplay{std::move(out), err.value_or(std::string()), verbose};
}

// no_content is set only when neither tag was found. Tags that are present but blank give an empty
// block list instead, so the two cases stay distinct.
LocalCommandContent parse_local_command_output(std::string_view text) {
  const auto out = extract_tag(text, "local-command-stdout");
  const auto err = extract_tag(text, "local-command-stderr");
  LocalCommandContent c;
  if (!out && !err) {
    c.no_content = true;
    return c;
  }
  // The block of stdout comes before that of stderr. Trimming first matters because the diamond
  // test looks at the very start of the block.
  for (const auto* part : {&out, &err}) {
    if (*part && !text::is_blank(**part)) c.blocks.push_back(parse_local_command_block(text::trim(**part)));
  }
  return c;
}

// Text that opens with a diamond and a space becomes a launch display; other text is returned
// whole as a string. For "◆ Build · main" followed by a line "queued", the diamond is "◆", the
// label " Build", the suffix " · main" and the rest "queued".
LocalCommandBlock parse_local_command_block(std::string_view t) {
  static constexpr std::string_view kDiamonds[] = {"\u25C6 ", "\u25C7 "};
  for (std::string_view d : kDiamonds) {
    if (t.size() <= 3 || !t.starts_with(d)) continue;
    CloudLaunchDisplay launch;
    // The last byte of d is its space, so dropping it leaves just the diamond.
    launch.diamond = std::string(d.substr(0, d.size() - 1));
    // The first line keeps the space that follows the diamond: the label begins with it, and the
    // row is drawn as the diamond and the label side by side.
    std::string_view body = t.substr(d.size() - 1);
    // Without a line break eol is npos, and substr(0, npos) then takes the whole body as the first
    // line. The label below relies on the same rule when there is no separator.
    const std::size_t eol = body.find('\n');
    const std::string_view first = body.substr(0, eol);
    if (eol != std::string_view::npos) {
      std::string rest(text::trim(body.substr(eol + 1)));
      if (!rest.empty()) launch.rest = std::move(rest);
    }
    const std::size_t sep = first.find(" \u00B7 ");
    launch.label = std::string(first.substr(0, sep));
    if (sep != std::string_view::npos) launch.suffix = std::string(first.substr(sep));
    return launch;
  }
  return std::string(t);
}

// Only command-message is required. With the name "review" and the arguments "src" the content is
// "/review src"; in skill format it is "Skill(review)" and the arguments are left out.
std::optional<UserCommandDisplay> parse_command_message(std::string_view text, bool add_margin) {
  const auto name = extract_tag(text, "command-message");
  if (!name) return std::nullopt;
  const auto args = extract_tag(text, "command-args");
  // An absent tag is an empty optional, which never equals one holding "true", so no separate test
  // for its presence is needed.
  if (extract_tag(text, "skill-format") == std::optional<std::string>("true")) {
    return UserCommandDisplay{"Skill(" + *name + ")", true, add_margin};
  }
  std::string content = "/" + *name;
  if (args) content += " " + *args;
  return UserCommandDisplay{std::move(content), false, add_margin};
}

// Only the summary is required. A missing or unknown status leaves the colour at Text.
std::optional<AgentNotificationDisplay> parse_task_notification(std::string_view text, bool add_margin) {
  auto summary = extract_tag(text, "summary");
  if (!summary) return std::nullopt;
  std::string s = std::move(*summary);
  s = replace_all(std::move(s), "&quot;", "\"");
  s = replace_all(std::move(s), "&apos;", "'");
  s = replace_all(std::move(s), "&lt;", "<");
  s = replace_all(std::move(s), "&gt;", ">");
  // The ampersand has to be decoded last. "&amp;lt;" then ends as "&lt;"; decoded first, it would
  // be turned into "<" by the later steps.
  s = replace_all(std::move(s), "&amp;", "&");
  NotificationColor color = NotificationColor::Text;
  const auto status = extract_tag(text, "status");
  if (status == std::optional<std::string>("completed")) color = NotificationColor::Success;
  if (status == std::optional<std::string>("failed")) color = NotificationColor::Error;
  if (status == std::optional<std::string>("killed")) color = NotificationColor::Warning;
  return AgentNotificationDisplay{std::move(s), color, add_margin};
}

// Resource updates come before polling updates in the result, whatever their order in the text.
// Within each kind the order of the text is kept.
std::vector<ResourceUpdateDisplay> collect_resource_updates(std::string_view text) {
  std::vector<ResourceUpdateDisplay> resources, polling;
  // Each kind is scanned from the start of the text on its own, so a break ends only the pass of
  // that kind.
  for (bool is_polling : {false, true}) {
    const std::string_view open = is_polling ? "<mcp-polling-update " : "<mcp-resource-update ";
    const std::string_view close = is_polling ? "</mcp-polling-update>" : "</mcp-resource-update>";
    std::size_t at = 0;
    while ((at = text.find(open, at)) != std::string_view::npos) {
      const std::size_t tag_end = text.find('>', at);
      if (tag_end == std::string_view::npos) break;
      // The slice leaves out the "<" but keeps the space after the element name, which attribute()
      // needs in front of the first attribute.
      const std::string_view tag = text.substr(at + 1, tag_end - at - 1);
      // An element never closed ends the pass: its text runs to the end of the message and may
      // hold anything, so it is not taken as an update.
      const std::size_t body_end = text.find(close, tag_end + 1);
      if (body_end == std::string_view::npos) break;
      const std::string_view body = text.substr(tag_end + 1, body_end - tag_end - 1);
      ResourceUpdateDisplay d;
      d.polling = is_polling;
      // A missing server or target becomes an empty string, so the update is still listed.
      d.server = attribute(tag, "server").value_or(std::string());
      const std::string target = attribute(tag, is_polling ? "tool" : "uri").value_or(std::string());
      d.target = is_polling ? target : shorten_target(target);
      if (auto reason = extract_tag(body, "reason")) d.reason = std::string(text::trim(*reason));
      (is_polling ? polling : resources).push_back(std::move(d));
      // Going on after the closing tag keeps an opening tag inside the body from being taken as
      // another update.
      at = body_end + close.size();
    }
  }
  for (auto& p : polling) resources.push_back(std::move(p));
  return resources;
}

// Collects closed elements in text order. One without a teammate_id is skipped and the scan goes
// on, while one without a closing tag ends the scan and keeps the items found so far.
std::vector<TeammateMessageItem> parse_teammate_messages(std::string_view text) {
  std::vector<TeammateMessageItem> items;
  std::size_t at = 0;
  while (true) {
    const std::size_t open = text.find("<teammate-message ", at);
    if (open == std::string_view::npos) break;
    const std::size_t tag_end = text.find('>', open);
    if (tag_end == std::string_view::npos) break;
    const std::size_t close = text.find("</teammate-message>", tag_end);
    if (close == std::string_view::npos) break;
    const std::string_view tag = text.substr(open, tag_end - open);
    if (auto id = attribute(tag, "teammate_id")) {
      // An absent attribute stays absent rather than becoming an empty string.
      auto decoded = [](std::optional<std::string> value) {
        if (value) value = unescape_markup(*value);
        return value;
      };
      // Decoding waits until the element has been cut out. A closing tag that a sender wrote in
      // the body is still escaped while the end is searched for, so it does not end the element
      // early.
      items.push_back({unescape_markup(*id),
                       unescape_markup(text::trim(text.substr(tag_end + 1, close - tag_end - 1))),
                       decoded(attribute(tag, "color")), decoded(attribute(tag, "summary"))});
    }
    at = close + std::string_view("</teammate-message>").size();
  }
  return items;
}

// Reads only the first channel element and reduces it to what fits on one row. Without a closing
// tag or a source there is no result.
std::optional<UserChannelDisplay> parse_channel_message(std::string_view text, bool add_margin) {
  const std::size_t open = text.find("<channel ");
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t tag_end = text.find('>', open);
  if (tag_end == std::string_view::npos) return std::nullopt;
  const std::size_t close = text.find("</channel>", tag_end);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view tag = text.substr(open, tag_end - open);
  const auto source = attribute(tag, "source");
  if (!source) return std::nullopt;
  std::string body;
  // Runs of white space, line ends included, shrink to one space, and none is added while body is
  // empty. A body of "  hi", an empty line and "there" becomes "hi there".
  for (std::string_view w : text::split_lines(text.substr(tag_end + 1, close - tag_end - 1))) {
    std::size_t i = 0;
    while (i < w.size()) {
      // Stepping by decoded scalar copies multi-byte characters whole and lets white space be
      // tested on the full code point.
      const text::DecodedScalar d = text::decode_at(w, i);
      if (text::is_white_space(d.scalar)) {
        if (!body.empty() && body.back() != ' ') body.push_back(' ');
      } else {
        body.append(w.substr(i, d.length));
      }
      i += d.length;
    }
    if (!body.empty() && body.back() != ' ') body.push_back(' ');
  }
  while (!body.empty() && body.back() == ' ') body.pop_back();
  // Only the part after the last colon is shown: "plugin:chat:ops" gives "ops".
  const std::size_t colon = source->rfind(':');
  UserChannelDisplay d;
  d.source_label = colon == std::string::npos ? *source : source->substr(colon + 1);
  if (auto user = attribute(tag, "user")) d.user_suffix = " · " + *user;
  // The limit is applied after white space has been reduced, so it is not used up by indentation
  // or blank lines.
  d.body = common::truncate_chars(body, kChannelBodyLimit);
  d.margin_top = add_margin;
  return d;
}

// The order of the tests decides the kind, as one text can satisfy several of them. Tests with
// starts_with need the tag at the very start, while those with contains accept it anywhere. When a
// recognize flag is off, its tag is ignored and the text goes on to the later tests, ending as a
// Prompt if none match.
UserTextKind classify_user_text(const UserTextInput& in) {
  const std::string_view t = in.text;
  if (text::trim(t) == "(no content)") return HiddenNoContent{};
  // Plan content supplied with the message outranks the tags in its text; only the "(no content)"
  // placeholder comes before it.
  if (in.plan_content) return Plan{in.add_margin, *in.plan_content};
  if (extract_tag(t, "tick")) return HiddenTick{};
  if (contains(t, "<local-command-caveat>")) return HiddenLocalCommandCaveat{};
  if (t.starts_with("<bash-stdout") || t.starts_with("<bash-stderr")) {
    // A command that printed nothing is still BashOutput: the fallback holds two empty streams,
    // which shell_output_lines draws as "(No output)".
    return BashOutput{parse_bash_output(t, in.verbose).value_or(BashOutputDisplay{"", "", in.verbose})};
  }
  if (t.starts_with("<local-command-stdout") || t.starts_with("<local-command-stderr")) {
    return LocalCommandOutput{parse_local_command_output(t)};
  }
  if (t == "[Request interrupted by user]" || t == "[Request interrupted by user for tool use]") return Interrupted{};
  if (in.recognize_github_webhook && t.starts_with("<github-webhook-activity>")) return GitHubWebhookDeferred{};
  if (contains(t, "<bash-input>")) {
    if (auto input = extract_tag(t, "bash-input")) return BashInput{{std::move(*input), in.add_margin}};
    return BashInput{};
  }
  // Once a test in this chain matches, the branches after it are skipped. If its parser then finds
  // no closed element, the text goes straight to Prompt.
  if (contains(t, "<command-message>")) {
    // An unclosed element is shown as the user's own text rather than dropped.
    if (auto cmd = parse_command_message(t, in.add_margin)) return Command{std::move(*cmd)};
  } else if (contains(t, "<user-memory-input>")) {
    if (auto input = extract_tag(t, "user-memory-input")) {
      UserMemoryInputDisplay d;
      d.input = std::move(*input);
      d.margin_top = in.add_margin;
      return MemoryInput{std::move(d)};
    }
  } else if (in.recognize_teammate && contains(t, "<teammate-message")) {
    return Teammate{parse_teammate_messages(t), in.is_transcript_mode};
  } else {
    // These tests are separate rather than chained, so a notification without a summary still goes
    // through the ones below.
    if (contains(t, "<task-notification>")) {
      if (auto n = parse_task_notification(t, in.add_margin)) return TaskNotification{std::move(*n)};
    }
    if (contains(t, "<mcp-resource-update") || contains(t, "<mcp-polling-update")) {
      return ResourceUpdates{collect_resource_updates(t)};
    }
    if (in.recognize_fork_boilerplate && contains(t, "<fork-boilerplate>")) return ForkBoilerplateDeferred{};
    if (in.recognize_cross_session && contains(t, "<cross-session-message")) return CrossSessionDeferred{};
    // This wants source as the first attribute, although parse_channel_message accepts it in any
    // position. An element the parser refuses is shown as a Prompt.
    if (in.recognize_channel && contains(t, "<channel source=\"")) {
      if (auto c = parse_channel_message(t, in.add_margin)) return Channel{std::move(*c)};
    }
  }
  return Prompt{in.add_margin, in.text, in.verbose, in.is_transcript_mode, in.timestamp};
}

// Lengths are counted in Unicode scalars, not bytes. A count of 4 gives a label of 23, so a width
// of 120 adds 97 dashes, while a width of 10 keeps only the first 10 scalars of the label.
std::string hidden_lines_rule(std::size_t count, std::size_t width) {
  if (width == 0) return std::string();
  std::string label = "──── (" + std::to_string(count) + (count == 1 ? " line" : " lines") + " hidden) ─";
  const std::size_t chars = text::scalar_count(label);
  if (chars >= width) return std::string(text::take_scalars(label, width));
  for (std::size_t i = chars; i < width; ++i) label += "─";
  return label;
}

// A text of up to kFoldAbove lines, or one with verbose set, comes back line by line. A longer one
// becomes 22 entries: the first 10 lines, a marker, an empty line and the last 10. For 30 lines
// the marker holds 10.
std::vector<FoldedLine> fold_long_text(std::string_view text, bool verbose) {
  const std::vector<std::string_view> lines = text::split_lines(text);
  std::vector<FoldedLine> out;
  if (verbose || lines.size() <= kFoldAbove) {
    out.reserve(lines.size());
    for (std::string_view l : lines) out.push_back({std::string(l), std::nullopt});
    return out;
  }
  out.reserve(2 * kFoldKeep + 2);
  for (std::size_t i = 0; i < kFoldKeep; ++i) out.push_back({std::string(lines[i]), std::nullopt});
  // The marker is the one entry with hidden set, and its text is empty, so callers must test
  // hidden before they draw the text.
  out.push_back({std::string(), lines.size() - 2 * kFoldKeep});
  out.push_back({std::string(), std::nullopt});
  for (std::size_t i = lines.size() - kFoldKeep; i < lines.size(); ++i)
    out.push_back({std::string(lines[i]), std::nullopt});
  return out;
}

// render_plan_message puts this text on screen for several kinds, so a change of wording here
// changes what the user sees. Teammate gives only the number of its items, not their content.
std::string debug_text(const UserTextKind& kind) {
  return std::visit(
      protocol::Overloaded{
          [](const HiddenNoContent&) { return std::string("HiddenNoContent"); },
          [](const HiddenTick&) { return std::string("HiddenTick"); },
          [](const HiddenLocalCommandCaveat&) { return std::string("HiddenLocalCommandCaveat"); },
          [](const Plan& p) {
            return "Plan { add_margin: " + bool_text(p.add_margin) + ", plan_content: " + debug_string(p.plan_content) + " }";
          },
          [](const BashOutput& b) {
            return "BashOutput(BashOutputDisplay { stdout: " + debug_string(b.display.stdout_text) +
                   ", stderr: " + debug_string(b.display.stderr_text) + ", verbose: " + bool_text(b.display.verbose) + " })";
          },
          [](const LocalCommandOutput& l) {
            if (l.content.no_content) return std::string("LocalCommandOutput(NoContent)");
            std::string s = "LocalCommandOutput(Blocks([";
            for (std::size_t i = 0; i < l.content.blocks.size(); ++i) {
              if (i) s += ", ";
              s += std::visit(protocol::Overloaded{
                                  [](const std::string& md) { return "Markdown(" + debug_string(md) + ")"; },
                                  [](const CloudLaunchDisplay& c) {
                                    return "CloudLaunch(CloudLaunchDisplay { diamond: '" + c.diamond +
                                           "', label: " + debug_string(c.label) + ", suffix: " +
                                           debug_string(c.suffix) + ", rest: " + opt(c.rest) + " })";
                                  }},
                              l.content.blocks[i]);
            }
            return s + "]))";
          },
          [](const Interrupted&) { return std::string("Interrupted"); },
          [](const GitHubWebhookDeferred&) { return std::string("GitHubWebhookDeferred"); },
          [](const BashInput& b) {
            return "BashInput(BashInputDisplay { input: " + debug_string(b.display.input) +
                   ", margin_top: " + bool_text(b.display.margin_top) + " })";
          },
          [](const Command& c) {
            return "Command(UserCommandDisplay { content: " + debug_string(c.display.content) +
                   ", is_skill_format: " + bool_text(c.display.is_skill_format) +
                   ", margin_top: " + bool_text(c.display.margin_top) + " })";
          },
          [](const MemoryInput& m) {
            return "MemoryInput(UserMemoryInputDisplay { input: " + debug_string(m.display.input) +
                   ", saving_text: " + debug_string(m.display.saving_text) + ", margin_top: " + bool_text(m.display.margin_top) +
                   " })";
          },
          [](const Teammate& t) { return "Teammate(" + std::to_string(t.items.size()) + " messages)"; },
          [](const TaskNotification& n) {
            // Indexed by the numeric value of the enum, so the order must match NotificationColor
            // and a new colour needs an entry here.
            static constexpr std::string_view kColors[] = {"Success", "Error", "Warning", "Text"};
            return "TaskNotification(AgentNotificationDisplay { summary: " + debug_string(n.display.summary) +
                   ", color: " + std::string(kColors[static_cast<std::size_t>(n.display.color)]) +
                   ", margin_top: " + bool_text(n.display.margin_top) + " })";
          },
          [](const ResourceUpdates& r) {
            std::string s = "ResourceUpdates([";
            for (std::size_t i = 0; i < r.updates.size(); ++i) {
              const auto& u = r.updates[i];
              if (i) s += ", ";
              s += "ResourceUpdateDisplay { server: " + debug_string(u.server) + ", target: " + debug_string(u.target) +
                   ", reason: " + opt(u.reason) + ", kind: " + (u.polling ? "Polling" : "Resource") + " }";
            }
            return s + "])";
          },
          [](const ForkBoilerplateDeferred&) { return std::string("ForkBoilerplateDeferred"); },
          [](const CrossSessionDeferred&) { return std::string("CrossSessionDeferred"); },
          [](const Channel& c) {
            return "Channel(UserChannelDisplay { source_label: " + debug_string(c.display.source_label) +
                   ", user_suffix: " + opt(c.display.user_suffix) + ", body: " + debug_string(c.display.body) +
                   ", margin_top: " + bool_text(c.display.margin_top) + " })";
          },
          [](const Prompt& p) {
            return "Prompt { add_margin: " + bool_text(p.add_margin) + ", text: " + debug_string(p.text) +
                   ", verbose: " + bool_text(p.verbose) + ", is_transcript_mode: " + bool_text(p.is_transcript_mode) +
                   ", timestamp: " + opt(p.timestamp) + " }";
          },
      },
      kind);
}

std::vector<term::Line> shell_output_lines(const BashOutputDisplay& output, const NodeStyles& styles,
                                           std::size_t rule_width) {
  // Each stream is folded on its own, stdout first. Without verbose, 30 lines of stdout and 5 of
  // stderr make 22 + 5 = 27 rows.
  std::vector<term::Line> out;
  auto add = [&](std::string text, const term::Style& style) {
    // out is still empty while the first row is built, so that row alone gets the corner mark.
    // Later rows get two spaces, which keeps their text in line with it.
    out.emplace_back(std::vector<term::Span>{term::Span(out.empty() ? "\u23bf " : "  ", styles.muted),
                                             term::Span(std::move(text), style)});
  };
  for (const auto* part : {&output.stdout_text, &output.stderr_text}) {
    if (part->empty()) continue;
    // Comparing addresses tells the streams apart even when both hold the same text.
    const term::Style& style = part == &output.stdout_text ? styles.base : styles.error;
    for (FoldedLine& piece : fold_long_text(*part, output.verbose)) {
      if (piece.hidden) {
        add(hidden_lines_rule(*piece.hidden, rule_width), styles.muted);
      } else {
        add(std::move(piece.text), style);
      }
    }
  }
  // Reached with no rows only when both streams were empty, so the user still sees that the
  // command ended without output.
  if (out.empty()) add("(No output)", styles.muted);
  return out;
}

// Kinds without a drawing of their own show their record form (the debug text) on one dim row.
// The visit has no catch-all, so a new kind does not build until it is given its rows.
std::vector<term::Line> render_plan_message(const UserTextKind& kind, const NodeStyles& styles) {
  // One branch of the visit runs per call, so the shell output branch may assign out as a whole
  // where others append. The three hidden kinds leave it empty, and the message then takes no
  // rows.
  std::vector<term::Line> out;
  auto one = [&](std::string s, const term::Style& st) { out.emplace_back(term::Span(std::move(s), st)); };
  auto lines = [&](std::string_view text, const term::Style& st) {
    for (auto& l : common::text_lines(text, st)) out.push_back(std::move(l));
  };
  // Uses the whole variant rather than the visited alternative, because debug_text takes a
  // UserTextKind.
  auto record = [&] { one(debug_text(kind), styles.muted); };
  std::visit(
      protocol::Overloaded{
          [](const HiddenNoContent&) {},
          [](const HiddenTick&) {},
          [](const HiddenLocalCommandCaveat&) {},
          [&](const Plan& p) {
            one("Plan to implement", styles.name);
            lines(p.plan_content, term::Style{});
          },
          // A command typed after "!" and its output are the user's own shell work, and the
          // transcript is the only place its output is shown. As one escaped record row, clipped
          // to the width, everything past the first screenful of one line (its errors included)
          // would be lost to the user: the command's result would be hidden from them.
          [&](const BashInput& b) { lines(b.display.input, styles.base); },
          [&](const BashOutput& b) { out = shell_output_lines(b.display, styles, kRuleWidth - 2); },
          [&](const LocalCommandOutput&) { record(); },
          [&](const Interrupted&) { one("[interrupted by user]", styles.pending); },
          [&](const GitHubWebhookDeferred&) { record(); },
          [&](const Command&) { record(); },
          [&](const MemoryInput&) { record(); },
          [&](const Teammate& t) {
            std::vector<teammate_messages::TeammateMessageDisplay> displays;
            for (const auto& item : t.items) {
              // An item can have no display, depending on its content or the transcript mode; it
              // is left out before the list is laid out.
              if (auto display = teammate_messages::display_for_block(item, t.is_transcript_mode)) {
                displays.push_back(std::move(*display));
              }
            }
            for (auto& l : teammate_messages::teammate_message_lines(displays, styles)) out.push_back(std::move(l));
          },
          [&](const TaskNotification& n) {
            // The notification colours borrow existing styles: success takes that of names and
            // warning that of pending items. st refers into styles, so nothing is copied.
            const term::Style& st = n.display.color == NotificationColor::Success   ? styles.name
                                    : n.display.color == NotificationColor::Error   ? styles.error
                                    : n.display.color == NotificationColor::Warning ? styles.pending
                                                                                    : styles.base;
            lines(n.display.summary, st);
          },
          [&](const ResourceUpdates&) { record(); },
          [&](const ForkBoilerplateDeferred&) { record(); },
          [&](const CrossSessionDeferred&) { record(); },
          [&](const Channel&) { record(); },
          [&](const Prompt& p) {
            // Folded by the same rules as shell output, but these rows have no prefix, so the rule
            // takes the full kRuleWidth.
            for (FoldedLine& f : fold_long_text(p.text, p.verbose)) {
              if (f.hidden) {
                one(hidden_lines_rule(*f.hidden, kRuleWidth), styles.muted);
              } else {
                one(std::move(f.text), styles.base);
              }
            }
          },
      },
      kind);
  return out;
}

}  // namespace tavik::messages::user_text
