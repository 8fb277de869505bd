#pragma once
// The five styles that the kind renderers pick their colours from.
#include "messages/node_styles.hpp"
#include "term/style.hpp"

namespace tavik::messages {

struct RowStyles {
  term::Style plain;
  term::Style dim;
  term::Style error;
  term::Style warning;
  term::Style accent;
  friend bool operator==(const RowStyles&, const RowStyles&) = default;
};

// The node styles as row styles: base plain, muted dim, error, pending as the warning, names as
// the accent.
RowStyles row_styles(const NodeStyles& styles);

}  // namespace tavik::messages
