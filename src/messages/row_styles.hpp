#pragma once
// The five styles that the kind renderers pick their colours from.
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

}  // namespace tavik::messages
