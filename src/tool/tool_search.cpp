/*
 * Finds deferred tools by free-text query or by exact name and renders the hits as the answer for
 * the model. Names are cut into lower-case words once, when an entry is built; a query is cut into
 * terms on each search, and every entry holding all required terms is scored against all terms.
 * Search and name resolution both return pointers into the caller's entries, so that vector must
 * stay alive and unchanged until the result has been rendered.
 */
#include "tool/tool_search.hpp"

#include <algorithm>
#include <cstdint>

#include "platform/text/letter_case.hpp"
#include "platform/text/text.hpp"

namespace tavik::tool {

namespace {

// Keeps empty pieces: "a__b" split on "_" gives "a", "" and "b". An empty separator would never
// advance, so callers must pass a non-empty one.
void split_on(std::string_view text, std::string_view separator, std::vector<std::string_view>& out) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return;
    }
    out.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

// Splits before every upper-case scalar and appends the lower-cased, non-empty words.
void split_camel(std::string_view piece, std::vector<std::string>& out) {
  std::size_t word_start = 0;
  std::size_t pos = 0;
  // Skips an empty word, as happens when the piece starts with a capital or is itself empty.
  auto flush = [&](std::size_t end) {
    if (end > word_start) out.push_back(text::to_lower(piece.substr(word_start, end - word_start)));
  };
  while (pos < piece.size()) {
    const auto d = text::decode_at(piece, pos);
    // Each capital starts a word, so "readURL" gives "read", "u", "r" and "l". Bytes that do not
    // decode stay in the current word.
    if (d.valid && text::is_upper(d.scalar)) {
      flush(pos);
      word_start = pos;
    }
    pos += d.length;
  }
  flush(piece.size());
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

struct QueryTerms {
  std::vector<std::string> required;  // lower-cased
  std::vector<std::string> all;       // required first, then optional, lower-cased
};

// Cuts at white space; a leading '+' marks a term as required. "+Slack send" gives required
// {"slack"} and all {"slack", "send"}.
QueryTerms parse_query(std::string_view query) {
  std::vector<std::string> required;
  std::vector<std::string> optional;
  std::size_t pos = 0;
  std::size_t token_start = std::string_view::npos;
  auto flush = [&](std::size_t end) {
    if (token_start == std::string_view::npos) return;
    std::string_view token = query.substr(token_start, end - token_start);
    token_start = std::string_view::npos;
    if (token.starts_with('+')) {
      // A lone "+" names no term and is dropped.
      if (token.size() > 1) required.push_back(text::to_lower(token.substr(1)));
    } else {
      optional.push_back(text::to_lower(token));
    }
  };
  while (pos < query.size()) {
    const auto d = text::decode_at(query, pos);
    if (d.valid && text::is_white_space(d.scalar)) {
      flush(pos);
    } else if (token_start == std::string_view::npos) {
      token_start = pos;
    }
    pos += d.length;
  }
  // Closes the last token, which has no white space after it.
  flush(query.size());
  QueryTerms terms;
  // Copied here because the next line moves the same vector into `all`.
  terms.required = required;
  terms.all = std::move(required);
  terms.all.insert(terms.all.end(), optional.begin(), optional.end());
  return terms;
}

// The lower-cased texts of one entry that the search compares against.
struct Haystack {
  // A reference, so the entry must outlive this object.
  const DeferredToolEntry& entry;
  std::string description;
  std::optional<std::string> hint;

  explicit Haystack(const DeferredToolEntry& e) : entry(e), description(text::to_lower(e.description)) {
    if (e.search_hint) hint = text::to_lower(*e.search_hint);
  }

  // Looks in the same places as `score`, so an entry that passes a required term also earns points
  // for it.
  bool matches(std::string_view term) const {
    for (const auto& word : entry.name_terms) {
      if (contains(word, term)) return true;
    }
    return contains(entry.name_lower, term) || contains(description, term) || (hint && contains(*hint, term));
  }

  // An equal name word outweighs a partial one, and only the better of the two counts; the other
  // places add to it. For "mcp__github__create_issue" the term "issue" earns 12 + 3 = 15 from the
  // name and "iss" earns 6 + 3 = 9, before hint and description.
  std::uint32_t score(std::string_view term) const {
    const bool mcp = entry.name.starts_with("mcp__");
    std::uint32_t total = 0;
    bool equal = false;
    bool within = false;
    for (const auto& word : entry.name_terms) {
      if (word == term) equal = true;
      if (contains(word, term)) within = true;
    }
    if (equal) {
      total += mcp ? 12 : 10;
    } else if (within) {
      total += mcp ? 6 : 5;
    }
    if (contains(entry.name_lower, term)) total += 3;
    if (hint && contains(*hint, term)) total += 4;
    if (contains(description, term)) total += 2;
    return total;
  }
};

// The static vector lets `entries()` return a valid reference when no list is held.
const std::vector<DeferredToolEntry>& no_entries() {
  static const std::vector<DeferredToolEntry> none;
  return none;
}

}  // namespace

// The word list and the lower-cased name read the member `name`, as the parameter has been moved
// from. `name` must therefore be declared before them in the class.
DeferredToolEntry::DeferredToolEntry(std::string name_, std::string description_, json::SharedValue input_schema_,
                                     std::optional<std::string> search_hint_)
    : name(std::move(name_)),
      description(std::move(description_)),
      name_terms(tool_search::name_terms(name)),
      name_lower(text::to_lower(name)),
      search_hint(std::move(search_hint_)),
      input_schema(std::move(input_schema_)) {}

const std::vector<DeferredToolEntry>& DeferredToolIndex::entries() const { return entries_ ? *entries_ : no_entries(); }

// Null when the index is null or of another type, which callers can tell from an empty catalogue.
const std::vector<DeferredToolEntry>* catalogue_entries(const ToolSearchIndex* index) {
  const auto* deferred = dynamic_cast<const DeferredToolIndex*>(index);
  return deferred ? &deferred->entries() : nullptr;
}

namespace tool_search {

// "mcp__github__createIssue" gives "mcp", "github", "create" and "issue". Order and repeats are
// kept, and empty pieces fall away in the last step.
std::vector<std::string> name_terms(std::string_view name) {
  std::vector<std::string_view> parts;
  split_on(name, "__", parts);
  std::vector<std::string_view> pieces;
  for (auto part : parts) split_on(part, "_", pieces);
  std::vector<std::string> words;
  for (auto piece : pieces) split_camel(piece, words);
  return words;
}

EntryRefs search(const std::vector<DeferredToolEntry>& entries, std::string_view query, std::size_t max_results) {
  const QueryTerms terms = parse_query(query);
  // A blank query, or one of lone plus signs, finds nothing instead of listing everything.
  if (terms.all.empty()) return {};

  struct Scored {
    const DeferredToolEntry* entry;
    std::uint32_t score;
  };
  std::vector<Scored> scored;
  for (const auto& entry : entries) {
    const Haystack hay(entry);
    const bool has_required = std::all_of(terms.required.begin(), terms.required.end(),
                                          [&](const std::string& term) { return hay.matches(term); });
    if (!has_required) continue;
    std::uint32_t total = 0;
    // Required terms are in `all` too, so they count towards the rank as well as filtering.
    for (const auto& term : terms.all) total += hay.score(term);
    if (total > 0) scored.push_back({&entry, total});
  }
  // Stable, so entries with equal scores keep their catalogue order, also when the cut below falls
  // between them.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  if (scored.size() > max_results) scored.resize(max_results);
  EntryRefs out;
  out.reserve(scored.size());
  for (const auto& s : scored) out.push_back(s.entry);
  return out;
}

// Ignores case and takes the first entry that fits. Both lists follow the order of the request, a
// name asked for twice is answered twice, and a missing one keeps the spelling it was asked with.
Resolution resolve_tool_names(const std::vector<DeferredToolEntry>& entries, const std::vector<std::string>& names) {
  Resolution out;
  for (const auto& requested : names) {
    const std::string lowered = text::to_lower(requested);
    auto it = std::find_if(entries.begin(), entries.end(),
                           [&](const DeferredToolEntry& e) { return e.name_lower == lowered || e.name == requested; });
    if (it == entries.end()) {
      out.missing.push_back(requested);
    } else {
      out.found.push_back(&*it);
    }
  }
  return out;
}

json::Value render_search_result(const EntryRefs& matched, const std::vector<std::string>& missing, std::size_t total) {
  json::Value answer = json::Value::object();
  answer["total_deferred_tools"] = total;
  // With only missing names the full answer is still built, with an empty match list, so that they
  // are reported.
  if (matched.empty() && missing.empty()) {
    answer["result"] = "No matching deferred tools found.";
    return answer;
  }
  answer["gateway_tool"] = "InvokeDeferredTool";
  answer["invocation_hint"] =
      "Call InvokeDeferredTool with {\"tool_name\": <matched tool name>, \"arguments\": <object matching that "
      "tool's parameters schema>}.";
  json::Value names = json::Value::array();
  for (const auto* entry : matched) names.push_back(entry->name);
  answer["matched_tools"] = std::move(names);
  if (!missing.empty()) answer["missing_tools"] = missing;

  std::string text =
      "Use the stable native gateway `InvokeDeferredTool` to call any matched deferred tool.\n"
      "Do not call matched tool names directly; they are schema references only.\n"
      "Gateway call shape:\n"
      "InvokeDeferredTool({\"tool_name\":\"<matched tool name>\",\"arguments\":{...}})\n"
      "<functions>\n";
  for (const auto* entry : matched) {
    // The schema goes out with each match because the model needs it to fill in the gateway's
    // `arguments`.
    const json::Value function{
        {"description", entry->description}, {"name", entry->name}, {"parameters", entry->input_schema}};
    text += "<function>";
    json::dump_to(text, function);
    text += "</function>\n";
  }
  text += "</functions>";
  answer["result"] = std::move(text);
  return answer;
}

}  // namespace tool_search
}  // namespace tavik::tool
