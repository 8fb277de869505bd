#pragma once
// The five styles that message node builders receive and nodes keep: ordinary text, muted
// (secondary) text, errors, pending work and names (bold ordinary text).
#include "term/style.hpp"

namespace tavik::messages {

struct NodeStyles {
  term::Style base;
  term::Style muted;
  term::Style error;
  term::Style pending;
  term::Style name;
  friend bool operator==(const NodeStyles&, const NodeStyles&) = default;
};

}  // namespace tavik::messages
