#pragma once
// How a failed model request is shown: not at all, as a usage-limit notice, as one or two fixed
// rows that replace a known provider message with a short notice and advice, or as the plain text.
// Pure: every text in the result is a copy.
//
//   render_api_error({"Prompt is too long", "Zodiro"})
//     -> Rows{{Primary, "Context limit reached · /compact or /clear to continue"}}

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "messages/node_styles.hpp"
#include "messages/row_styles.hpp"
#include "term/text.hpp"

namespace tavik::messages::system_api_error {

struct ApiErrorView {
  std::string text;
  // The model to suggest when the preferred one is overloaded.
  std::string fallback_model = "Zodiro";
};

// Primary is the notice (drawn as an error), Secondary its advice (dim); Plain rows are drawn
// unstyled; Interrupted and ExpandHint rows draw their fixed texts, not their own.
enum class ApiErrorRowKind : std::uint8_t { Primary, Secondary, Interrupted, Plain, ExpandHint };

struct ApiErrorRow {
  ApiErrorRowKind kind = ApiErrorRowKind::Primary;
  std::string text;  // empty for Interrupted
  friend bool operator==(const ApiErrorRow&, const ApiErrorRow&) = default;
};

struct Hidden {};
struct UsageLimit {
  std::string text;
};
struct Rows {
  std::vector<ApiErrorRow> rows;
};
struct Generic {
  std::string text;
};
using ApiErrorDisplay = std::variant<Hidden, UsageLimit, Rows, Generic>;

// What an interrupted request's row reads.
inline constexpr std::string_view kInterruptedText = "[interrupted by user]";

// The provider's billing settings page, shown after "Add funds: ".
inline constexpr std::string_view kBillingUrl = "https://console.riradidud.com/settings/billing";

ApiErrorDisplay render_api_error(const ApiErrorView& view);

// The text begins with one of the usage-limit openings ("You've hit your", ...).
bool is_usage_limit_text(std::string_view text);

// Empty once the analysis blocks are removed, or "(no content)" with blanks around it.
bool is_effectively_empty(std::string_view text);

// The rows as display lines: the Interrupted row reads "[interrupted by user]".
std::vector<std::string> row_texts(const Rows& rows);

// The display as styled lines for the node styles (the rows of common::render_collapsible_result).
std::vector<term::Line> render_collapsible_result(const ApiErrorDisplay& display, const NodeStyles& styles);

}  // namespace tavik::messages::system_api_error

namespace tavik::messages::common {

// The display as rows: none when hidden; a usage-limit notice as its headline (warning) with the
// lines after it dim; the notice rows in their slots ("[interrupted by user]" in the warning
// slot, the ctrl+o expand hint dim); plain text one row per line.
std::vector<term::Line> render_collapsible_result(const system_api_error::ApiErrorDisplay& display,
                                                  const RowStyles& styles);

}  // namespace tavik::messages::common
