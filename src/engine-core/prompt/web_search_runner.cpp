/*
 * Turns loosely typed tool input into a checked query, spends one model turn on it and flattens
 * the reply's content blocks into plain JSON. NativeWebSearchRunner::search drives the steps in
 * order: read_web_search_input rejects bad input before a request is sent, web_search_request
 * wraps the query in a fixed prompt, and web_search_result gathers the answer. Optional inputs of
 * the wrong JSON type count as absent; an empty query or an unknown search_context_size is an
 * error.
 */
#include "engine-core/prompt/web_search_runner.hpp"

#include "api/content.hpp"
#include "api/usage.hpp"
#include "platform/text/text.hpp"

namespace tavik::engine {

namespace {

constexpr std::string_view kTool = "WebSearch";

tool::ToolError invalid(std::string message) {
  return tool::ToolError::invalid_input(std::string(kTool), std::move(message), 400);
}

// Non-string and blank entries are dropped one by one: [" a ", "", 5] gives {"a"}. When nothing is
// left the result is nullopt, not an empty list, so a list of blanks behaves like no filter at
// all.
std::optional<std::vector<std::string>> allowed_domains(const json::Value& input) {
  auto it = input.find("allowed_domains");
  if (it == input.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> domains;
  for (const auto& d : *it) {
    if (!d.is_string()) continue;
    const std::string_view trimmed = text::trim(d.get_ref<const std::string&>());
    if (!trimmed.empty()) domains.emplace_back(trimmed);
  }
  if (domains.empty()) return std::nullopt;
  return domains;
}

// An object with none of the four keys still yields a location, with its fields unset; nullopt is
// kept for a missing or non-object value. Strings are taken as they are, untrimmed.
std::optional<api::UserLocation> user_location(const json::Value& input) {
  auto it = input.find("user_location");
  if (it == input.end() || !it->is_object()) return std::nullopt;
  api::UserLocation location;
  auto take = [&](const char* key, std::optional<std::string>& out) {
    if (auto v = it->find(key); v != it->end() && v->is_string()) out = v->get<std::string>();
  };
  take("country", location.country);
  take("region", location.region);
  take("city", location.city);
  take("timezone", location.timezone);
  return location;
}

}  // namespace

tool::ToolResult<WebSearchQuery> read_web_search_input(const json::Value& input) {
  WebSearchQuery out;
  if (input.is_object()) {
    if (auto it = input.find("query"); it != input.end() && it->is_string()) {
      out.query = std::string(text::trim(it->get_ref<const std::string&>()));
    }
  }
  // Catches input that is not an object, a missing or non-string query, and one of white space
  // alone, since each leaves the query empty. The lookups below therefore run on an object.
  if (out.query.empty()) return invalid("query must not be empty");
  out.options.allowed_domains = allowed_domains(input);
  // The comparison is case-sensitive after trimming: " high " is accepted, "High" is an error, and
  // a blank string leaves the option unset.
  if (auto it = input.find("search_context_size"); it != input.end() && it->is_string()) {
    const std::string size(text::trim(it->get_ref<const std::string&>()));
    if (size == "low" || size == "medium" || size == "high") {
      out.options.search_context_size = size;
    } else if (!size.empty()) {
      return invalid("invalid search_context_size `" + size + "`");
    }
  }
  out.options.user_location = user_location(input);
  return out;
}

api::ModelRequest web_search_request(const std::string& model, WebSearchQuery query) {
  api::ModelRequest request = api::user_text_request(
      model,
      "Search the web for the following query and answer concisely with source URLs when available.\n\n" + query.query);
  request.system =
      "You are a web search tool. Use the native web_search tool for the user's query. Return the answer only, with "
      "source URLs when available.";
  request.max_tokens = 4096;
  // Domains, context size and location travel here; the prompt text carries the query alone.
  request.web_search = std::move(query.options);
  return request;
}

json::Value web_search_result(const std::string& query, const api::ModelTurnResponse& response) {
  json::Value server_tool_uses = json::Value::array();
  json::Value results = json::Value::array();
  // Hits from several result blocks are merged into one flat array in reply order. Both arrays
  // stay in the result even when empty.
  for (const auto& block : response.content) {
    if (const auto* use = std::get_if<api::block::ServerToolUse>(&block)) {
      if (use->name == "web_search" || use->name == "web_search_20250305") {
        server_tool_uses.push_back({{"id", use->id}, {"input", use->input}, {"name", use->name}});
      }
    } else if (const auto* found = std::get_if<api::block::WebSearchResult>(&block)) {
      for (const auto& item : found->results) {
        // A hit without a snippet gets an explicit null, so the key is present in each entry.
        results.push_back({{"snippet", item.snippet ? json::Value(*item.snippet) : json::Value(nullptr)},
                           {"title", item.title},
                           {"url", item.url}});
      }
    }
  }
  return {{"answer", api::provider::message_text(response)},
          {"content", api::content_blocks_to_json(response.content)},
          {"query", query},
          {"results", std::move(results)},
          {"serverToolUses", std::move(server_tool_uses)},
          {"usage", api::usage_to_json(response.usage)}};
}

async::Task<tool::ToolCallOutcome> NativeWebSearchRunner::search(json::Value input) const {
  // Tested before the input is parsed, so on another backend even a malformed query reports that
  // search is unavailable.
  if (!client_->uses_chatgpt_backend()) {
    co_return tool::ToolError::execution_failed(std::string(kTool), std::string(tool::kWebSearchUnavailable));
  }
  auto parsed = read_web_search_input(input);
  if (!parsed.ok()) co_return std::move(parsed).error();
  // Copied out because the parsed query is moved into the request below, while the result still
  // has to echo it.
  const std::string query = parsed.value().query;
  // A forked session keeps the search out of the conversation's provider-side state.
  std::shared_ptr<api::ModelClient> client = client_->fork_session();
  // Without a fork the search still runs, on the shared client and without that separation.
  if (!client) client = client_;
  auto answer = co_await client->complete(web_search_request(model_, std::move(parsed).value()));
  if (!answer) co_return tool::ToolError::execution_failed(std::string(kTool), answer.error().display());
  co_return web_search_result(query, answer.value());
}

}  // namespace tavik::engine
