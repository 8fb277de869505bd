/*
 * Turns a failed ripgrep lookup into one message that names the places checked and the ways to
 * help. The middle part depends on whether any bundled paths were tried, so an empty list reads as
 * a statement rather than a blank.
 */
#include "cli/ripgrep_not_found.hpp"

#include "platform/text/text.hpp"

namespace tavik::cli {

std::string fmt_ripgrep_not_found(const RipgrepNotFound& error) {
  std::string middle;
  if (error.tried_paths.empty()) {
    middle = "no bundled sidecar/npm payload paths were available to check";
  } else {
    middle = "bundled sidecar/npm payload paths: ";
    for (size_t i = 0; i < error.tried_paths.size(); ++i) {
      if (i) middle += ", ";
      // A native path may hold bytes that are not UTF-8.
      middle += text::to_valid_utf8(error.tried_paths[i].native());
    }
  }
  // "source-build" names the users who built tavik from its sources (no packaged rg beside it).
  return "rg not found (checked TAVIK_RIPGREP_PATH override, " + middle +
         ", and PATH). File scanning can fall back to Tavik's native scanner when available; "
         "source-build users who want faster scans or rg-backed global text search should "
         "install ripgrep or set TAVIK_RIPGREP_PATH to an rg executable.";
}

}  // namespace tavik::cli
