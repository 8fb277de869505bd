#pragma once
// The laid-out bodies of shell calls, kept per call between frames. A finished call's output can
// hold 2 MiB; reading it back, shaping and splitting it on every frame (several measures and a
// draw each while a turn runs) made the screen fall far behind a flood of output. A kept body
// serves only while the call's output, the detail level, the row's width and the styles are those
// it was laid out for (the output is folded for the width).

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/json/json.hpp"
#include "term/style.hpp"
#include "term/text.hpp"

namespace tavik::tui {

// The lines under a call's header, styled, and the same lines as plain text.
struct ToolBodyLines {
  std::vector<term::Line> lines;
  std::vector<std::string> plain;
  void add(std::string text, const term::Style& style) {
    lines.emplace_back(term::Span(text, style));
    plain.push_back(std::move(text));
  }
};

struct KeptToolBody {
  // What the body was laid out from.
  json::Value output;
  bool whole = false;  // the output shown whole (the expanded detail level)
  std::uint16_t columns = 0;  // the width of the call's row
  term::Style plain, error_text, muted;
  // Whether the output was a shell output record; the body, its plain lines joined by "\n", and
  // its row count at `rows_width`.
  bool laid_out = false;
  ToolBodyLines body;
  std::string text;
  std::uint16_t rows_width = 0;
  std::uint16_t rows = 0;
  std::uint64_t used_in_pass = 0;
};

struct ToolBodyCache {
  std::unordered_map<std::string, KeptToolBody> bodies;  // by call id
  std::uint64_t pass = 0;                                // the caller's drawing pass

  // Forgets the bodies not used in this pass or the one before: only what is on screen stays.
  void forget_unused() {
    std::erase_if(bodies, [&](const auto& kept) { return kept.second.used_in_pass + 1 < pass; });
  }
};

}  // namespace tavik::tui
