/*
 * Checks how a directive list such as "warn,tavik=debug" decides whether a record passes, given
 * its level, its target and the open spans. Most tests build a Filter with from_variable, which
 * accepts unset or unparsable text and adds warn defaults for some libraries, then hand it to
 * check with the expected answers. The last two use parse, which reports a bad directive as an
 * error instead of falling back.
 */
#include <gtest/gtest.h>

#include "platform/log/filter.hpp"
#include "platform/log/span.hpp"

namespace tavik::log {
namespace {

struct Probe {
  Level level;
  std::string_view target;
  bool pass;
};

// Uses EXPECT, so one wrong probe does not hide the ones after it; what tells which filter failed.
void check(const Filter& f, std::initializer_list<Probe> probes, const char* what) {
  for (const Probe& p : probes) {
    EXPECT_EQ(f.enabled(p.level, p.target), p.pass) << what << ": " << level_name(p.level) << " " << p.target;
  }
}

// Unset means info for everything, with globset, ignore and stream_dbg held at warn. The hold
// covers targets below them, so globset::matcher at info is dropped too.
TEST(LogFilter, DefaultsWhenUnset) {
  Filter f = Filter::from_variable(nullptr);
  check(f,
        {{Level::Info, "tavik::cli", true},
         {Level::Debug, "tavik::cli", false},
         {Level::Warn, "globset", true},
         {Level::Info, "globset", false},
         {Level::Info, "globset::matcher", false},
         {Level::Info, "ignore::walk", false},
         {Level::Info, "stream_dbg", false},
         {Level::Error, "stream_dbg", true}},
        "unset");
}

// One bad directive costs the good ones as well: in "globset=bogus,tavik=debug" tavik::cli ends up
// at info, not debug. Empty text is not the same as unset: the info base is gone, so even an error
// from tavik::cli is dropped.
TEST(LogFilter, VariableCases) {
  // A bare level moves only the base. The three libraries stay at warn because their defaults name
  // a target, and a named target beats the base.
  check(Filter::from_variable("debug"),
        {{Level::Debug, "tavik::cli", true},
         {Level::Trace, "tavik::cli", false},
         {Level::Debug, "globset", false},
         {Level::Debug, "ignore", false},
         {Level::Debug, "stream_dbg", false},
         {Level::Warn, "stream_dbg", true}},
        "debug");
  // One directive, no info base: other targets are dropped.
  check(Filter::from_variable("stream_dbg=trace"),
        {{Level::Trace, "stream_dbg", true},
         {Level::Error, "tavik::cli", false},
         {Level::Warn, "globset", true},
         {Level::Info, "globset", false}},
        "stream_dbg=trace");
  // Unparsable: info, plus the defaults the text does not name.
  check(Filter::from_variable("globset=bogus,tavik=debug"),
        {{Level::Info, "tavik::cli", true},
         {Level::Debug, "tavik::cli", false},
         {Level::Info, "globset", true},  // named (even in a bad directive): no warn default
         {Level::Info, "stream_dbg", false}},
        "unparsable");
  // A target whose name merely ends in a default's name suppresses that default too.
  check(Filter::from_variable("info,my_stream_dbg=debug"),
        {{Level::Info, "stream_dbg", true}, {Level::Debug, "my_stream_dbg", true}}, "suffix probe");
  // Set but empty: only the three warn directives.
  check(Filter::from_variable(""),
        {{Level::Error, "tavik::cli", false},
         {Level::Warn, "globset", true},
         {Level::Warn, "ignore", true},
         {Level::Error, "stream_dbg", true}},
        "empty");
  // Not valid UTF-8: treated as unset.
  check(Filter::from_variable("debug\xff"), {{Level::Debug, "x", false}, {Level::Info, "x", true}}, "invalid utf-8");
}

TEST(LogFilter, MostSpecificTargetWinsAndPrefixesMatchLetters) {
  // tavik::api::sse matches both tavik and tavik::api; the longer one wins, so its off drops even
  // an error. Level words are read in upper or lower case.
  Filter f = Filter::from_variable("warn,tavik=debug,tavik::api=off,TRACE_me=TRACE");
  check(f,
        {{Level::Debug, "tavik::cli", true},
         {Level::Debug, "tavikish", true},  // a plain text prefix
         {Level::Error, "tavik::api::sse", false},
         {Level::Info, "other", false},
         {Level::Warn, "other", true},
         {Level::Trace, "TRACE_me", true}},
        "specific");
  // Later directive for the same target replaces the earlier one.
  check(Filter::from_variable("x=error,x=debug"), {{Level::Debug, "x", true}}, "later wins");
  // A bare target means that target at trace.
  check(Filter::from_variable("tavik::cli"), {{Level::Trace, "tavik::cli", true}, {Level::Error, "y", false}},
        "bare target");
}

TEST(LogFilter, StrictParseErrors) {
  // In order: an unknown level, an empty target, an unclosed bracket, empty brackets, an unclosed
  // brace and a closing bracket without an opening one.
  for (const char* bad : {"x=verbose", "=info", "x[=info", "x[]=info", "x[s{a]=info", "a]=debug"}) {
    auto r = Filter::parse(bad);
    EXPECT_FALSE(r.ok()) << bad;
    // EXPECT_FALSE lets the loop go on, so error() is read only after checking that there is one.
    if (!r.ok()) EXPECT_NE(r.error().message().find("invalid log directive"), std::string::npos);
  }
  // Blanks around a directive are trimmed and an empty piece is skipped: five pieces between
  // commas give four directives.
  auto ok = Filter::parse(" info , ,tavik=DEBUG,[job{id=7}]=trace,t[turn]=off");
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->directives().size(), 4u);
  // The trace level comes from the job directive, so directives tied to a span count here too.
  EXPECT_EQ(ok->most_verbose(), Level::Trace);
}

TEST(LogFilter, SpanConstraints) {
  Filter f = *Filter::parse("info,[job{id=7}]=trace,tavik[turn]=off");
  // With no span open only the info base applies, so trace is dropped. The job directive needs the
  // field value to match as well as the name: id=7 passes and id=8 does not.
  std::vector<SpanRef> none;
  std::vector<SpanRef> job7{{"job", {{"id", "7"}}}};
  std::vector<SpanRef> job8{{"job", {{"id", "8"}}}};
  // One matching span among those open is enough; outer matches nothing. The off directive also
  // asks for a tavik target, so other keeps the info base inside the same span.
  std::vector<SpanRef> turn{{"outer", {}}, {"turn", {}}};
  EXPECT_FALSE(f.enabled(Level::Trace, "x", none));
  EXPECT_TRUE(f.enabled(Level::Trace, "x", job7));
  EXPECT_FALSE(f.enabled(Level::Trace, "x", job8));
  EXPECT_FALSE(f.enabled(Level::Error, "tavik::cli", turn));
  EXPECT_TRUE(f.enabled(Level::Info, "other", turn));
  EXPECT_TRUE(f.has_span_directives());
}

}  // namespace
}  // namespace tavik::log
