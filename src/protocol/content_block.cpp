#include "protocol/content_block.hpp"

#include <variant>

#include "protocol/enum_json.hpp"
#include "protocol/record_json.hpp"

namespace tavik::protocol::acp {

json::ReadStatus read_json(const json::Node& n, TextContent& out) {
  return json::Record(n, "struct TextContent")
      .ignore_key("type")
      .required("text", out.text)
      .optional("annotations", out.annotations)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, ImageContent& out) {
  return json::Record(n, "struct ImageContent")
      .ignore_key("type")
      .required("mimeType", out.mime_type)
      .required("data", out.data)
      .optional("uri", out.uri)
      .optional("annotations", out.annotations)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, AudioContent& out) {
  return json::Record(n, "struct AudioContent")
      .ignore_key("type")
      .required("mimeType", out.mime_type)
      .required("data", out.data)
      .optional("annotations", out.annotations)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, ResourceBody& out) {
  return json::Record(n, "struct ResourceBody")
      .required("uri", out.uri)
      .optional("mimeType", out.mime_type)
      .optional("text", out.text)
      .optional("blob", out.blob)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, ResourceContent& out) {
  return json::Record(n, "struct ResourceContent").ignore_key("type").required("resource", out.resource).finish();
}

json::ReadStatus read_json(const json::Node& n, ResourceLinkContent& out) {
  return json::Record(n, "struct ResourceLinkContent")
      .ignore_key("type")
      .required("uri", out.uri)
      .required("name", out.name)
      .optional("mimeType", out.mime_type)
      .optional("title", out.title)
      .optional("description", out.description)
      .optional("size", out.size)
      .optional("annotations", out.annotations)
      .finish();
}

json::ReadStatus read_json(const json::Node& n, ContentBlock& out) {
  ContentBlockKind kind{};
  json::ReadStatus st = read_tag_kind(n, "type", "internally tagged enum ContentBlock", TagNumbers::Accepted, kind);
  if (!st) return st;
  switch (kind) {
    case ContentBlockKind::Text:
      return read_alternative<TextContent>(n, out.value);
    case ContentBlockKind::Image:
      return read_alternative<ImageContent>(n, out.value);
    case ContentBlockKind::Audio:
      return read_alternative<AudioContent>(n, out.value);
    case ContentBlockKind::Resource:
      return read_alternative<ResourceContent>(n, out.value);
    case ContentBlockKind::ResourceLink:
      return read_alternative<ResourceLinkContent>(n, out.value);
  }
  return {};
}

namespace {

json::Value tagged(ContentBlockKind kind) {
  json::Value out = json::Value::object();
  out["type"] = std::string(wire_name(kind));
  return out;
}

json::Value write_body(const ResourceBody& body) {
  json::Value out = json::Value::object();
  out["uri"] = body.uri;
  put_if(out, "mimeType", body.mime_type);
  put_if(out, "text", body.text);
  put_if(out, "blob", body.blob);
  return out;
}

}  // namespace

json::Value serialize_content_block(const ContentBlock& block) {
  json::Value out = tagged(block.kind());
  std::visit(Overloaded{
                 [&](const TextContent& c) {
                   out["text"] = c.text;
                   put_if(out, "annotations", c.annotations);
                 },
                 [&](const ImageContent& c) {
                   out["mimeType"] = c.mime_type;
                   out["data"] = c.data;
                   put_if(out, "uri", c.uri);
                   put_if(out, "annotations", c.annotations);
                 },
                 [&](const AudioContent& c) {
                   out["mimeType"] = c.mime_type;
                   out["data"] = c.data;
                   put_if(out, "annotations", c.annotations);
                 },
                 [&](const ResourceContent& c) { out["resource"] = write_body(c.resource); },
                 [&](const ResourceLinkContent& c) {
                   out["uri"] = c.uri;
                   out["name"] = c.name;
                   put_if(out, "mimeType", c.mime_type);
                   put_if(out, "title", c.title);
                   put_if(out, "description", c.description);
                   put_if(out, "size", c.size);
                   put_if(out, "annotations", c.annotations);
                 },
             },
             block.value);
  return out;
}

json::Value serialize_content_blocks(const std::vector<ContentBlock>& blocks) {
  return write_list(blocks, [](const ContentBlock& b) { return serialize_content_block(b); });
}

Result<ContentBlock> read_content_block(const json::Value& value) { return json::read_value<ContentBlock>(value); }

Result<std::vector<ContentBlock>> read_content_blocks(const json::Value& value) {
  return json::read_value<std::vector<ContentBlock>>(value);
}

// Defaulted here rather than in the header: comparing the JSON members makes the compiler
// search every visible operator== for a conversion, about a third of a second in each includer.
bool operator==(const TextContent&, const TextContent&) = default;
bool operator==(const ImageContent&, const ImageContent&) = default;
bool operator==(const AudioContent&, const AudioContent&) = default;
bool operator==(const ResourceLinkContent&, const ResourceLinkContent&) = default;

}  // namespace tavik::protocol::acp
