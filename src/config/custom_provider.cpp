/*
 * Turns the provider entries of the configuration into typed records and back. Reading starts at
 * `read_json` for `CustomProvider`, which hands models, profiles and options to their own readers;
 * the struct readers fill a local value and move it out only on success. Keys without a typed
 * field are collected in `rest` at each level, and the `to_json` functions append them after the
 * known ones, so a rewrite keeps them. Models come either as a list or as a map keyed by id, and
 * the helpers at the end serve both forms without converting one to the other.
 */
#include "config/custom_provider.hpp"

#include <algorithm>

#include "platform/text/text.hpp"

namespace tavik::config {
namespace {

using json::Node;
using json::ReadStatus;
using json::Record;
using json::Value;
using Presence = json::Record::Presence;

constexpr std::string_view kModelsEnum = "CustomProviderModels";
constexpr std::string_view kProfileEnum = "ModelProfileValue";

// A member that must be a JSON object whose values may be anything.
ReadStatus read_object_map(const Node& n, Value& out) {
  // Only the outer shape is checked: `{"a": [1]}` passes whatever its values are, while `[]` is an
  // error.
  if (!n->is_object()) return json::invalid_type(n, "a map");
  out = n.value();
  return {};
}

// The keys of an object as the source gave them (repeats included) when known, else its keys.
std::vector<std::string> keys_in_source(const Node& n) {
  std::vector<std::string> keys;
  // A parsed object holds each name once, so a repeated key shows only in the source's own list.
  // `read_profile_value` needs the repeats to refuse `{"model": "a", "model": "b"}`.
  if (const auto* source = n.source_keys()) {
    for (const auto& k : *source) keys.push_back(k.key);
  } else {
    for (auto it = n->begin(); it != n->end(); ++it) keys.push_back(it.key());
  }
  return keys;
}

// Reads the object form of a list entry: the `id` plus the same members that `read_json` for
// `CustomProviderModelDetails` reads. The two field lists must be kept in step; a member named in
// only one of them would land in `rest` in the other form.
ReadStatus read_model_object(const Node& n, CustomProviderModelObject& out) {
  CustomProviderModelObject obj;
  ReadStatus st = Record(n, "struct CustomProviderModelObject")
                      .required("id", obj.id)
                      .optional("name", obj.details.name)
                      .optional("contextWindow", obj.details.context_window)
                      .optional("limit", obj.details.limit)
                      .defaulted("options", obj.details.options)
                      .rest(obj.details.rest)
                      .no_positional()
                      .finish();
  if (st) out = std::move(obj);
  return st;
}

// Returns false without touching `out`, so the caller can go on to try the map form. Plain ids and
// objects may be mixed: `["a", {"id": "b"}]` gives two entries. One item of another type, or one
// object that does not read, fails the whole list.
bool read_models_list(const Node& n, CustomProviderModels& out) {
  if (!n->is_array()) return false;
  std::vector<CustomProviderModelEntry> list;
  for (const Value& item : *n) {
    if (item.is_string()) {
      list.emplace_back(item.get<std::string>());
      continue;
    }
    if (!item.is_object()) return false;
    CustomProviderModelObject obj;
    if (!read_model_object(n.child(item), obj)) return false;
    list.emplace_back(std::move(obj));
  }
  // Starting from a fresh value drops anything `out` held in the other form.
  out = CustomProviderModels{};
  out.list = std::move(list);
  return true;
}

bool read_models_map(const Node& n, CustomProviderModels& out) {
  if (!n->is_object()) return false;
  std::map<std::string, CustomProviderModelDetails> map;
  for (auto it = n->begin(); it != n->end(); ++it) {
    // Each id must map to an object, even an empty one: `{"a": {}}` reads, `{"a": null}` does not.
    if (!it.value().is_object()) return false;
    CustomProviderModelDetails details;
    if (!read_json(n.child(it.value()), details)) return false;
    map[it.key()] = std::move(details);
  }
  out = CustomProviderModels{};
  out.is_map = true;
  out.map = std::move(map);
  return true;
}

// One profile value as the file may give it: a model id, {model, reasoningEffort (or effort,
// variant, reasoning_effort)}, or [model, effort].
bool read_profile_value(const Node& n, ModelProfile& out) {
  const Value& v = n.value();
  if (v.is_string()) {
    out = ModelProfile{v.get<std::string>(), std::nullopt};
    return true;
  }
  // The model may stay empty here: `{}` and `[]` both count as a match, and `read_profiles` then
  // drops the entry. False is kept for values of the wrong shape.
  ModelProfile p;
  if (v.is_object()) {
    bool seen_model = false, seen_effort = false;
    for (const std::string& key : keys_in_source(n)) {
      // The iterator is used unchecked, which relies on every listed key being present in the
      // parsed object.
      const Value& value = v.find(key).value();
      if (key == "model") {
        if (seen_model || !value.is_string()) return false;
        seen_model = true;
        p.model = value.get<std::string>();
      } else if (key == "reasoningEffort" || key == "effort" || key == "variant" || key == "reasoning_effort") {
        // The four spellings share one flag, so `{"effort": "low", "variant": "high"}` is refused
        // rather than one being picked. A null also sets the flag, though it leaves the effort
        // unset: `{"effort": null, "variant": "high"}` is refused too.
        if (seen_effort) return false;
        seen_effort = true;
        if (value.is_string()) {
          p.reasoning_effort = value.get<std::string>();
        } else if (!value.is_null()) {
          return false;
        }
      }
    }
    out = std::move(p);
    return true;
  }
  if (v.is_array()) {
    // `["m"]` and `["m", null]` both give a model without an effort; a third element is a
    // mismatch.
    if (v.size() > 2) return false;
    if (v.size() >= 1) {
      if (!v[0].is_string()) return false;
      p.model = v[0].get<std::string>();
    }
    if (v.size() == 2) {
      if (v[1].is_string()) {
        p.reasoning_effort = v[1].get<std::string>();
      } else if (!v[1].is_null()) {
        return false;
      }
    }
    out = std::move(p);
    return true;
  }
  return false;
}

// A value of the wrong shape fails the whole map, whereas an entry whose name or model is blank
// after trimming is skipped silently. Skipped entries never reach the assignment, so they cannot
// displace an earlier profile of the same normalized name.
ReadStatus read_profiles(const Node& n, std::map<std::string, ModelProfile>& out) {
  if (!n->is_object()) return json::invalid_type(n, "a map");
  std::map<std::string, ModelProfile> profiles;
  // The document's object is ordered by name, so later names (in byte order) win collisions.
  for (auto it = n->begin(); it != n->end(); ++it) {
    ModelProfile raw;
    if (!read_profile_value(n.child(it.value()), raw)) {
      return json::untagged_mismatch(kProfileEnum).at_if_unset(n.child(it.value()).settled_member_end());
    }
    std::string name = normalize_identifier_token(it.key());
    std::string model(text::trim(raw.model));
    if (name.empty() || model.empty()) continue;
    std::optional<std::string> effort;
    if (raw.reasoning_effort) {
      // A blank effort is treated as none, so the stored effort is never an empty string.
      std::string e(text::trim(*raw.reasoning_effort));
      if (!e.empty()) effort = std::move(e);
    }
    // `Fast_Mode` and `fast-mode` both become `fast-mode`. Upper-case letters sort before
    // lower-case ones, so the second spelling is visited last and its profile stays.
    profiles[name] = ModelProfile{std::move(model), std::move(effort)};
  }
  out = std::move(profiles);
  return {};
}

json::OrderedValue ordered(const Value& v) { return json::OrderedValue(v); }

// Called after the typed members are written, so those keep their fixed places at the front. An
// assignment here would overwrite a member of the same name, so `rest` must not hold a key that
// has a typed field.
void append_rest(json::OrderedValue& out, const Value& rest) {
  if (!rest.is_object()) return;
  for (auto it = rest.begin(); it != rest.end(); ++it) out[it.key()] = ordered(it.value());
}

}  // namespace

// Decides whether the writers emit an `options` key at all. A new field has to be tested here as
// well, or options that set nothing else would be lost on the next rewrite.
bool ProviderOptions::empty() const {
  return headers.empty() && body.empty() && extra_body.empty() && omit_body_fields.empty() && rest.empty();
}

ReadStatus read_json(const Node& n, ProviderOptions& out) {
  if (!n->is_object()) return json::invalid_type(n, "struct ProviderOptions");
  ProviderOptions o;
  ReadStatus st =
      Record(n, "struct ProviderOptions")
          .field("headers", Presence::kDefaulted, [&o](const Node& c) { return read_object_map(c, o.headers); })
          .field("body", Presence::kDefaulted, [&o](const Node& c) { return read_object_map(c, o.body); })
          .field("extraBody", Presence::kDefaulted, [&o](const Node& c) { return read_object_map(c, o.extra_body); })
          .defaulted("omitBodyFields", o.omit_body_fields)
          .rest(o.rest)
          .no_positional()
          .finish();
  if (st) out = std::move(o);
  return st;
}

// `id` is not a known member here, because in the map form the key is the id. An `id` inside such
// an entry goes to `rest` and is written back from there.
ReadStatus read_json(const Node& n, CustomProviderModelDetails& out) {
  CustomProviderModelDetails d;
  ReadStatus st = Record(n, "struct CustomProviderModelDetails")
                      .optional("name", d.name)
                      .optional("contextWindow", d.context_window)
                      .optional("limit", d.limit)
                      .defaulted("options", d.options)
                      .rest(d.rest)
                      .no_positional()
                      .finish();
  if (st) out = std::move(d);
  return st;
}

ReadStatus read_json(const Node& n, CustomProviderModels& out) {
  // Inner failures are not reported: only the enumeration's own message reaches the caller.
  if (read_models_list(n, out) || read_models_map(n, out)) return {};
  return json::untagged_mismatch(kModelsEnum);
}

ReadStatus read_json(const Node& n, CustomProvider& out) {
  CustomProvider p;
  ReadStatus st = Record(n, "struct CustomProvider")
                      .required("name", p.name)
                      .optional("format", p.format)
                      .required("baseUrl", p.base_url)
                      .required("apiKey", p.api_key)
                      .defaulted("model", p.model)
                      .defaulted("models", p.models)
                      .field("modelProfiles", Presence::kDefaulted,
                             [&p](const Node& c) { return read_profiles(c, p.model_profiles); })
                      .defaulted("options", p.options)
                      .optional("requestScopedTransientContext", p.request_scoped_transient_context)
                      .defaulted("useWebsocket", p.use_websocket)
                      .optional("thinkingEnabled", p.thinking_enabled)
                      .optional("thinkingEffort", p.thinking_effort)
                      .rest(p.rest)
                      .no_positional()
                      .finish();
  if (st) out = std::move(p);
  return st;
}

// Empty members are left out, so a `"headers": {}` in the file is gone after a rewrite.
json::OrderedValue to_json(const ProviderOptions& options) {
  json::OrderedValue out = json::OrderedValue::object();
  if (!options.headers.empty()) out["headers"] = ordered(options.headers);
  if (!options.body.empty()) out["body"] = ordered(options.body);
  if (!options.extra_body.empty()) out["extraBody"] = ordered(options.extra_body);
  if (!options.omit_body_fields.empty()) out["omitBodyFields"] = options.omit_body_fields;
  append_rest(out, options.rest);
  return out;
}

namespace {
// Adds to whatever `out` already holds. That lets the list form put `id` first and still share the
// member order of the map form.
void write_details(json::OrderedValue& out, const CustomProviderModelDetails& d) {
  if (d.name) out["name"] = *d.name;
  if (d.context_window) out["contextWindow"] = ordered(*d.context_window);
  if (d.limit) out["limit"] = ordered(*d.limit);
  if (!d.options.empty()) out["options"] = to_json(d.options);
  append_rest(out, d.rest);
}
}  // namespace

json::OrderedValue to_json(const CustomProviderModelDetails& details) {
  json::OrderedValue out = json::OrderedValue::object();
  write_details(out, details);
  return out;
}

json::OrderedValue to_json(const CustomProviderModels& models) {
  // The form that was read is the form that is written. A list keeps its order, while a map comes
  // out sorted by id.
  if (models.is_map) {
    json::OrderedValue out = json::OrderedValue::object();
    for (const auto& [id, details] : models.map) out[id] = to_json(details);
    return out;
  }
  json::OrderedValue out = json::OrderedValue::array();
  for (const auto& entry : models.list) {
    if (const auto* id = std::get_if<std::string>(&entry)) {
      out.push_back(*id);
    } else {
      const auto& obj = std::get<CustomProviderModelObject>(entry);
      json::OrderedValue o = json::OrderedValue::object();
      // An entry read as an object stays one even when only its id is set, so `{"id": "a"}` does
      // not shrink to `"a"`.
      o["id"] = obj.id;
      write_details(o, obj.details);
      out.push_back(std::move(o));
    }
  }
  return out;
}

json::OrderedValue to_json(const CustomProvider& p) {
  json::OrderedValue out = json::OrderedValue::object();
  out["name"] = p.name;
  if (p.format) out["format"] = *p.format;
  out["baseUrl"] = p.base_url;
  out["apiKey"] = p.api_key;
  // Written even when empty, unlike the conditional members below, so an entry that came without
  // `model` gains the key on its first rewrite.
  out["model"] = p.model;
  if (!p.models.empty()) out["models"] = to_json(p.models);
  if (!p.model_profiles.empty()) {
    json::OrderedValue profiles = json::OrderedValue::object();
    for (const auto& [name, profile] : p.model_profiles) {
      // Profiles are written in two shapes only: a plain model id without an effort, otherwise an
      // object. An entry given as `["m", "high"]` comes back as `{"model": "m", "reasoningEffort":
      // "high"}`, under its normalized name.
      if (profile.reasoning_effort) {
        json::OrderedValue o = json::OrderedValue::object();
        o["model"] = profile.model;
        o["reasoningEffort"] = *profile.reasoning_effort;
        profiles[name] = std::move(o);
      } else {
        profiles[name] = profile.model;
      }
    }
    out["modelProfiles"] = std::move(profiles);
  }
  if (!p.options.empty()) out["options"] = to_json(p.options);
  if (p.request_scoped_transient_context) out["requestScopedTransientContext"] = *p.request_scoped_transient_context;
  // A false is left out, even if the file spelled it out. `thinkingEnabled` is an optional
  // instead, so there an explicit false is kept and differs from an absent key.
  if (p.use_websocket) out["useWebsocket"] = true;
  if (p.thinking_enabled) out["thinkingEnabled"] = *p.thinking_enabled;
  if (p.thinking_effort) out["thinkingEffort"] = *p.thinking_effort;
  append_rest(out, p.rest);
  return out;
}

// Trims the ends, lower-cases ASCII letters and turns underscores into hyphens: ` High_Effort `
// becomes `high-effort`. Blanks inside the name and bytes outside ASCII stay as they are.
std::string normalize_identifier_token(std::string_view input) {
  std::string out(text::trim(input));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (c == '_') {
      c = '-';
    }
  }
  return out;
}

// Ids are compared exactly, with no trimming or case folding.
bool custom_provider_find_model(const CustomProviderModels& models, std::string_view id) {
  if (models.is_map) return models.map.find(std::string(id)) != models.map.end();
  return std::any_of(models.list.begin(), models.list.end(), [id](const CustomProviderModelEntry& e) {
    if (const auto* s = std::get_if<std::string>(&e)) return *s == id;
    return std::get<CustomProviderModelObject>(e).id == id;
  });
}

// An id already in the map keeps its details, but the list form appends without looking. Callers
// that want no repeats ask `custom_provider_find_model` first.
void custom_provider_push_model(CustomProviderModels& models, std::string_view id) {
  if (models.is_map) {
    models.map.try_emplace(std::string(id));
  } else {
    models.list.emplace_back(std::string(id));
  }
}

// List ids come in list order with any repeats, map ids in sorted order.
std::vector<std::string> custom_provider_model_names(const CustomProviderModels& models) {
  std::vector<std::string> names;
  if (models.is_map) {
    for (const auto& [id, details] : models.map) names.push_back(id);
    return names;
  }
  for (const auto& e : models.list) {
    if (const auto* s = std::get_if<std::string>(&e)) {
      names.push_back(*s);
    } else {
      names.push_back(std::get<CustomProviderModelObject>(e).id);
    }
  }
  return names;
}

// The pointers lead into `models`, which must outlive the result and not be a temporary. Adding to
// a list may move its entries and leave the pointers dangling.
std::vector<std::pair<std::string, const CustomProviderModelDetails*>> custom_provider_model_details(
    const CustomProviderModels& models) {
  std::vector<std::pair<std::string, const CustomProviderModelDetails*>> out;
  if (models.is_map) {
    for (const auto& [id, details] : models.map) out.emplace_back(id, &details);
    return out;
  }
  for (const auto& e : models.list) {
    // Plain string entries carry no details and are passed over, so the result can be shorter than
    // the list of names: `["a", {"id": "b"}]` yields only `b`.
    if (const auto* obj = std::get_if<CustomProviderModelObject>(&e)) out.emplace_back(obj->id, &obj->details);
  }
  return out;
}

}  // namespace tavik::config
