#pragma once
// One entry of `customProviders` in config.json: a model endpoint the user registered under a
// name. The record carries its values without interpreting them (resolution gives them meaning);
// reading normalises model profiles, and writing drops what is empty or false so a rewrite stays
// minimal. Keys the record does not know are kept, at the top of an entry, inside a model object
// and inside an `options` object, and written back after the known members in key order.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/json/json.hpp"
#include "platform/json/reader.hpp"

namespace tavik::config {

// Request options of a provider, or of one model of it.
struct ProviderOptions {
  json::Value headers = json::Value::object();     // name -> any JSON value
  json::Value body = json::Value::object();        // fields set in the request body
  json::Value extra_body = json::Value::object();  // further fields set in the request body
  std::vector<std::string> omit_body_fields;       // request body fields to leave out
  json::Value rest = json::Value::object();        // keys the record does not know

  bool empty() const;
};

struct CustomProviderModelDetails {
  std::optional<std::string> name;
  std::optional<json::Value> context_window;  // raw JSON; resolution derives a number
  std::optional<json::Value> limit;
  ProviderOptions options;
  json::Value rest = json::Value::object();
};

struct CustomProviderModelObject {
  std::string id;
  CustomProviderModelDetails details;
};

// A model given as a plain id, or as an object with an id and details.
using CustomProviderModelEntry = std::variant<std::string, CustomProviderModelObject>;

// `models`: a list (file order) or a map from model id to details (id order).
struct CustomProviderModels {
  bool is_map = false;
  std::vector<CustomProviderModelEntry> list;
  std::map<std::string, CustomProviderModelDetails> map;

  bool empty() const { return is_map ? map.empty() : list.empty(); }
};

struct ModelProfile {
  std::string model;                            // never empty, trimmed
  std::optional<std::string> reasoning_effort;  // never empty when present, trimmed
};

struct CustomProvider {
  std::string name;
  std::optional<std::string> format;
  std::string base_url;
  std::string api_key;
  std::string model;
  CustomProviderModels models;
  std::map<std::string, ModelProfile> model_profiles;
  ProviderOptions options;
  std::optional<bool> request_scoped_transient_context;
  bool use_websocket = false;
  std::optional<bool> thinking_enabled;
  std::optional<std::string> thinking_effort;
  json::Value rest = json::Value::object();
};

// Readers with the system's error texts ("missing field `apiKey`", "duplicate field `models`",
// "data did not match any variant of untagged enum CustomProviderModels", ...).
json::ReadStatus read_json(const json::Node& n, ProviderOptions& out);
json::ReadStatus read_json(const json::Node& n, CustomProviderModelDetails& out);
json::ReadStatus read_json(const json::Node& n, CustomProviderModels& out);
json::ReadStatus read_json(const json::Node& n, CustomProvider& out);

// The written form: known members in declared order (each only when it holds something), then
// the kept keys in key order. The same value serves the pretty and the compact form.
json::OrderedValue to_json(const ProviderOptions& options);
json::OrderedValue to_json(const CustomProviderModelDetails& details);
json::OrderedValue to_json(const CustomProviderModels& models);
json::OrderedValue to_json(const CustomProvider& provider);

// Leading and trailing white space removed, ASCII letters lowercased, "_" replaced by "-".
std::string normalize_identifier_token(std::string_view text);

// Model-list operations.
bool custom_provider_find_model(const CustomProviderModels& models, std::string_view id);
// On a list appends `id` (callers check for duplicates first); on a map inserts it with empty
// details unless present.
void custom_provider_push_model(CustomProviderModels& models, std::string_view id);
std::vector<std::string> custom_provider_model_names(const CustomProviderModels& models);

// The models that carry details, in the order a later duplicate id replaces an earlier one.
std::vector<std::pair<std::string, const CustomProviderModelDetails*>> custom_provider_model_details(
    const CustomProviderModels& models);

}  // namespace tavik::config
