// The pure pieces of the MCP client: response envelopes, answer mapping, tool descriptors and
// names, the Mcp tool's input, header sets, endpoint resolution, event framing and the channel
// gate. Each table row names its case.

#include <gtest/gtest.h>

#include "mcp/channel_gate.hpp"
#include "mcp/descriptors.hpp"
#include "mcp/headers.hpp"
#include "mcp/http.hpp"
#include "mcp/protocol.hpp"
#include "mcp/sse.hpp"

namespace tavik::mcp {
namespace {

// The fixture must be valid JSON, since the parsed value is taken out with no check of its own.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

// One string for the whole outcome: "error: <display>" or "result=<json> error=<code>:<msg>".
std::string verdict(const ReplyOutcome& r) {
  // A refused envelope has no reply to read, so the error text is the whole outcome.
  if (!r) return "error: " + r.error().text();
  // A dash stands for an absent field, which keeps a missing result apart from a JSON null:
  // `"result":null` prints as `result=null`, a body without the key as `result=-`.
  std::string out = "result=" + (r->result ? json::dump(*r->result) : "-");
  out += " error=" + (r->error ? std::to_string(r->error->code) + ":" + r->error->message : "-");
  return out;
}

// Each body goes through both parsers, and two rows set them apart. With neither field, the
// mcp_http parser refuses and the mcp_sse one returns an empty reply. With
// `"result":1,"error":null`, the first counts two fields present and refuses for that, while the
// second goes on to the error and refuses it for not being an object.
TEST(McpEnvelope, StrictAndLenientValidators) {
  struct Case {
    const char* name;
    const char* body;
    const char* strict;
    const char* lenient;
  };
  // An error code must be a JSON integer that fits a signed 64-bit number. So -32600.0 is refused
  // although its value is whole, 9223372036854775808 is one too large, and -9223372036854775808
  // just fits. The offending error is quoted with sorted keys, which is why `code` precedes
  // `message` even where the body has them the other way round.
  const Case cases[] = {
      {"array", "[]", "error: JSON-RPC response must be an object: []",
       "error: JSON-RPC response must be an object: []"},
      {"no version", R"({"result":1})", "error: missing JSON-RPC version", "error: missing JSON-RPC version"},
      {"numeric version", R"({"jsonrpc":2,"result":1})", "error: missing JSON-RPC version",
       "error: missing JSON-RPC version"},
      {"version with space", R"({"jsonrpc":"2.0 ","result":1})", "error: unsupported JSON-RPC version `2.0 `",
       "error: unsupported JSON-RPC version `2.0 `"},
      {"null result", R"({"jsonrpc":"2.0","id":1,"result":null})", "result=null error=-", "result=null error=-"},
      {"neither", R"({"jsonrpc":"2.0"})", "error: JSON-RPC response must contain exactly one of result or error",
       "result=- error=-"},
      {"result and null error", R"({"jsonrpc":"2.0","result":1,"error":null})",
       "error: JSON-RPC response must contain exactly one of result or error",
       "error: JSON-RPC error must be an object: null"},
      {"string code", R"({"jsonrpc":"2.0","error":{"message":"m","code":"-32601"}})",
       R"(error: JSON-RPC error missing numeric code: {"code":"-32601","message":"m"})",
       R"(error: JSON-RPC error missing numeric code: {"code":"-32601","message":"m"})"},
      {"fractional code", R"({"jsonrpc":"2.0","error":{"code":-32600.0,"message":"m"}})",
       R"(error: JSON-RPC error missing numeric code: {"code":-32600.0,"message":"m"})",
       R"(error: JSON-RPC error missing numeric code: {"code":-32600.0,"message":"m"})"},
      {"code above i64", R"({"jsonrpc":"2.0","error":{"code":9223372036854775808,"message":"m"}})",
       R"(error: JSON-RPC error missing numeric code: {"code":9223372036854775808,"message":"m"})",
       R"(error: JSON-RPC error missing numeric code: {"code":9223372036854775808,"message":"m"})"},
      {"lowest code", R"({"jsonrpc":"2.0","error":{"code":-9223372036854775808,"message":""}})",
       "result=- error=-9223372036854775808:", "result=- error=-9223372036854775808:"},
      {"error data dropped", R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found","data":1}})",
       "result=- error=-32601:Method not found", "result=- error=-32601:Method not found"},
  };
  for (const auto& c : cases) {
    // Both parsers get the same parsed value, so a difference in verdict comes from their rules
    // and not from the JSON reading.
    const auto value = parse(c.body);
    EXPECT_EQ(verdict(mcp_http::parse_jsonrpc_response(value)), c.strict) << c.name;
    EXPECT_EQ(verdict(mcp_sse::parse_jsonrpc_response(value)), c.lenient) << c.name;
  }
}

TEST(McpEnvelope, StdioRepliesAreReadLeniently) {
  // An error that is no object still marks the reply as failed: it becomes code 0 with an empty
  // message, and the text `boom` is not carried over. A missing message likewise reads as empty in
  // the next check.
  EXPECT_EQ(verdict(read_stdio_reply(parse(R"({"id":7,"error":"boom"})"))), "result=- error=0:");
  EXPECT_EQ(verdict(read_stdio_reply(parse(R"({"id":7,"error":{"code":-32000}})"))), "result=- error=-32000:");
  // The version is not checked on this road: a reply marked 1.0 keeps its result.
  EXPECT_EQ(verdict(read_stdio_reply(parse(R"({"jsonrpc":"1.0","id":7,"result":{}})"))), "result={} error=-");
  EXPECT_EQ(as_i64(parse("-1")), -1);
  // Reply ids are matched as integers, so a quoted 7, a 7.0, a number one above the signed 64-bit
  // maximum and null give no id at all, with no rounding or conversion.
  for (const char* not_an_id : {"\"7\"", "7.0", "9223372036854775808", "null"}) {
    EXPECT_FALSE(as_i64(parse(not_an_id)).has_value()) << not_an_id;
  }
}

TEST(McpMessages, HandshakeAndRequestsAreWrittenWithSortedKeys) {
  // Whole dumps can be compared because keys come out sorted, `id` before `jsonrpc` before
  // `method`, in whatever order the message was built.
  EXPECT_EQ(
      json::dump(request_message(1, "initialize", initialize_params())),
      R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{"tools":{}},"clientInfo":{"name":"tavik","version":"0.1.2"},"protocolVersion":"2024-11-05"}})");
  // There is no `id` here: in JSON-RPC that makes it a notification, to which the server sends no
  // reply.
  EXPECT_EQ(json::dump(initialized_notification()),
            R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
  McpCallRequest call{"fs", "read", parse(R"({"path":"a"})")};
  // The server name `fs` stays out of the params, which carry just the tool's name and its
  // arguments.
  EXPECT_EQ(json::dump(tools_call_params(call)), R"({"arguments":{"path":"a"},"name":"read"})");
  // The id goes back exactly as the server sent it, here a string, because the server matches the
  // refusal to its request by that value.
  EXPECT_EQ(json::dump(method_not_found_reply(parse("\"abc\""))),
            R"({"error":{"code":-32601,"message":"Method not found"},"id":"abc","jsonrpc":"2.0"})");
}

// The mapping looks at the error first, then at the result, and reports a transport error when
// both are absent. What decides is whether the error is present, not its code: code 0 with an
// empty message is still a failed call, printed with two spaces before `(0)`.
TEST(McpMessages, CallAnswersMapToResultsAndErrors) {
  const McpCallRequest request{"s", "t", json::Value::object()};
  auto map = [&](const char* result, std::optional<JsonRpcReplyError> error) {
    JsonRpcReply reply;
    // A null pointer leaves the result unset, which is a different case from the JSON text `null`.
    if (result) reply.result = parse(result);
    reply.error = std::move(error);
    auto mapped = map_call_result(request, reply);
    if (!mapped) return mapped.error().display();
    return json::dump(mapped->content) + (mapped->is_error ? " isError" : "");
  };
  EXPECT_EQ(map(R"({"content":[{"type":"text","text":"x"}],"isError":true})", std::nullopt),
            R"([{"text":"x","type":"text"}] isError)");
  // A result that is not an object with `content` is passed on whole as the content.
  EXPECT_EQ(map(R"("bare")", std::nullopt), R"("bare")");
  // The flag counts when it is the boolean true; the string "true" does not mark the answer as an
  // error.
  EXPECT_EQ(map(R"({"content":[],"isError":"true"})", std::nullopt), "[]");
  // The reply holds both a result and an error, and the error wins.
  EXPECT_EQ(map(R"({"content":[]})", JsonRpcReplyError{-32602, "bad"}), "MCP call failed: bad (-32602)");
  EXPECT_EQ(map(nullptr, std::nullopt), "MCP transport error: empty result");
  EXPECT_EQ(map(nullptr, JsonRpcReplyError{0, ""}), "MCP call failed:  (0)");
}

TEST(McpDescriptors, ElementsBecomeDescriptors) {
  // Five elements go in and three come out: the object without a name and the bare 7 are skipped,
  // and the rest of the list survives them. The raw string leaves `\t` and `\n` for the JSON
  // parser to decode, so the hint really holds a tab and a line feed.
  auto tools = read_tools_list_result(parse(R"({"nextCursor":"c","tools":[
      {"description":1},
      7,
      {"name":"plain","inputSchema":{"type":"object","required":["a"]}},
      {"name":"hinted","inputSchema":"nope","annotations":{"readOnlyHint":true,"destructiveHint":"yes"},
       "_meta":{"riradidud/searchHint":"  find \tthe\nfiles ","riradidud/alwaysLoad":false}},
      {"name":"blank hint","_meta":{"riradidud/searchHint":"   ","riradidud/alwaysLoad":"false"}}]})"));
  // The count must stop the test when it is wrong, because the lines below index into the list.
  ASSERT_EQ(tools.size(), 3u);
  EXPECT_EQ(tools[0].name, "plain");
  EXPECT_EQ(json::dump(tools[0].input_schema), R"({"required":["a"],"type":"object"})");
  // With no `_meta` the tool is loaded at once. It takes the boolean false to turn that off, so
  // the string "false" on the third tool leaves it on.
  EXPECT_TRUE(tools[0].always_load);
  EXPECT_FALSE(tools[0].search_hint.has_value());
  // The ends are trimmed and each inner run of blanks, tabs and line feeds becomes one space. A
  // hint made of blanks alone counts as none, as the third tool shows.
  EXPECT_EQ(tools[1].search_hint, "find the files");
  EXPECT_FALSE(tools[1].always_load);
  EXPECT_TRUE(tools[1].read_only_hint);
  // The string "yes" is not a boolean, so the hint keeps its default of false.
  EXPECT_FALSE(tools[1].destructive_hint);
  // A schema that is not an object is replaced by one that accepts any properties, so the tool
  // stays callable.
  EXPECT_EQ(json::dump(tools[1].input_schema), R"({"additionalProperties":true,"properties":{},"type":"object"})");
  EXPECT_FALSE(tools[2].search_hint.has_value());
  EXPECT_TRUE(tools[2].always_load);
  // A wrong shape, whether `tools` is an object or the result itself an array, gives an empty list
  // and no error.
  EXPECT_TRUE(read_tools_list_result(parse(R"({"tools":{}})")).empty());
  EXPECT_TRUE(read_tools_list_result(parse("[]")).empty());
}

// Letters, digits, hyphens and underscores are kept and other characters become an underscore. The
// replacement goes by character and not by byte: the two bytes of the accented letter in
// `t\xC3\xA9` give one underscore. Since different names can turn into the same one, a dynamic
// name cannot be turned back into its server and tool; it has to be looked up in the list.
TEST(McpNames, DynamicToolNamesAndLookup) {
  EXPECT_EQ(dynamic_tool_name("my.server", "get/data"), "mcp__my_server__get_data");
  EXPECT_EQ(dynamic_tool_name("my server", "read.file"), "mcp__my_server__read_file");
  EXPECT_EQ(dynamic_tool_name("a__b", "t\xC3\xA9"), "mcp__a__b__t_");
  EXPECT_EQ(dynamic_tool_name("my-server", "x"), "mcp__my-server__x");
  // Both entries become `mcp__my_server__x`. The earlier one in the list is returned, so the order
  // of the list decides which server is called.
  std::vector<McpServerTool> listed = {{"my.server", McpToolDescriptor{.name = "x"}},
                                       {"my_server", McpToolDescriptor{.name = "x"}}};
  const auto* found = find_dynamic_tool(listed, nullptr, "mcp__my_server__x");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->server, "my.server");
  // A null set means no restriction; a set that lacks the tool hides it just as if it were not
  // listed.
  std::set<std::string> allowed = {"other"};
  EXPECT_EQ(find_dynamic_tool(listed, &allowed, "mcp__my_server__x"), nullptr);
  EXPECT_EQ(find_dynamic_tool(listed, nullptr, "mcp__nope__x"), nullptr);
}

// A wrong type is reported like a missing field, so `"server":1` is "required", while a string of
// blanks is "must not be empty". Missing arguments become `{}`, but an explicit null is refused.
TEST(McpToolInputs, ValidationOrderAndTrimming) {
  struct Case {
    const char* input;
    const char* verdict;
  };
  const Case cases[] = {
      {"[]", "McpTool input must be a JSON object"},
      {R"({"name":"x"})", "`server` is required"},
      {R"({"server":1,"name":"x"})", "`server` is required"},
      {R"({"server":"   ","name":"x"})", "`server` must not be empty"},
      {R"({"server":"s"})", "`name` is required"},
      {R"({"server":"s","name":" "})", "`name` must not be empty"},
      {R"({"server":"s","name":"n","arguments":null})", "`arguments` must be an object"},
      {R"({"server":"s","name":"n","arguments":[]})", "`arguments` must be an object"},
      {R"({"server":" fs ","name":" read "})", "fs|read|{}"},
      {R"({"server":"fs","name":"read","arguments":{"a":1}})", R"(fs|read|{"a":1})"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_mcp_tool_input(parse(c.input));
    std::string got;
    // The parser returns either the trimmed input or the refusal text, and the refusal is read out
    // in the other branch.
    if (auto* input = std::get_if<McpToolInput>(&parsed)) {
      got = input->server + "|" + input->name + "|" + json::dump(input->arguments);
    } else {
      got = std::get<std::string>(parsed);
    }
    EXPECT_EQ(got, c.verdict) << c.input;
  }
}

TEST(McpHeaders, SetsAreBuiltAndCheckedOnce) {
  auto set_text = [](const McpResult<http::Headers>& h) {
    if (!h) return h.error().text();
    std::string out;
    for (const auto& e : h->entries()) out += e.name + "=" + e.value + ";";
    return out;
  };
  // The accept header names both types because an MCP server may answer a POST with plain JSON or
  // with an event stream.
  EXPECT_EQ(set_text(build_http_post_headers({})),
            "content-type=application/json;accept=application/json, text/event-stream;");
  // Configured headers replace the defaults by name, whatever the letter case, and keep the place
  // of the header they replace. Of `Authorization` and `authorization` the later one stays, so the
  // set holds one entry, with value `b`.
  EXPECT_EQ(
      set_text(build_sse_post_headers({{"accept", "text/plain"}, {"Authorization", "a"}, {"authorization", "b"}})),
      "content-type=application/json;accept=text/plain;authorization=b;");
  // A space or a colon cannot be part of an HTTP header name, and the message quotes the name as
  // configured.
  EXPECT_EQ(set_text(build_sse_post_headers({{"bad name", "x"}})),
            "invalid HTTP header `bad name`: invalid HTTP header name");
  EXPECT_EQ(set_text(build_sse_post_headers({{"a:b", "x"}})), "invalid HTTP header `a:b`: invalid HTTP header name");
  // A line feed would end the header line early, so the value is refused; tabs and bytes above
  // ASCII pass, as the check further down shows.
  EXPECT_EQ(set_text(build_http_post_headers({{"X", "a\nb"}})),
            "invalid value for HTTP header `X`: failed to parse header value");
  EXPECT_TRUE(build_http_post_headers({{"X", "tab\there \xC3\xA9"}}).ok());
  // The stream's headers are derived from the POST set. The content type is dropped even when it
  // was configured, as here, and accept is narrowed to the event stream.
  auto stream = build_sse_stream_headers(build_sse_post_headers({{"Content-Type", "text/x"}}).value());
  EXPECT_FALSE(stream.contains("content-type"));
  EXPECT_EQ(stream.get("accept"), "text/event-stream");
}

// A status names its standard reason phrase, whatever the code; only a code with none is unknown.
TEST(McpHeaders, StatusTextCarriesTheStandardReasonPhrase) {
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(407), "407 Proxy Authentication Required");
  EXPECT_EQ(status_text(421), "421 Misdirected Request");
  EXPECT_EQ(status_text(505), "505 HTTP Version Not Supported");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST(McpEndpoint, ResolutionAndOrigins) {
  struct Case {
    // The stream's own URL. A relative path replaces what follows its last slash, so `/a/sse` with
    // `m?s=2` gives `/a/m?s=2`; a lone query keeps the path and replaces the query.
    const char* base;
    const char* endpoint;
    // When no valid URL comes out, this is the endpoint unchanged, as with the port 99999 or the
    // base `not a url`. A returned string is therefore no proof of a valid URL; callers have to
    // look at its origin.
    const char* resolved;
  };
  const Case cases[] = {
      {"http://h/sse", "/messages?s=1", "http://h/messages?s=1"},
      {"http://h:8080/a/sse?x=1", "/m", "http://h:8080/m"},
      {"http://h/a/sse", "m?s=2", "http://h/a/m?s=2"},
      {"http://h/a/sse?x=1", "?s=3", "http://h/a/sse?s=3"},
      {"http://h/a/b/sse", "../m", "http://h/a/m"},
      {"http://h/sse", "https://other:9/m", "https://other:9/m"},
      {"http://h/sse", "//other/m", "http://other/m"},
      {"not a url", "/m", "/m"},
      // Written as the URL Standard writes them.
      {"http://h/sse", "HTTP://Other.EXAMPLE:80/a/./b/../m", "http://other.example/a/m"},
      {"http://h/sse", "https://h:0443/m", "https://h/m"},
      {"http://h:080/sse", "/m", "http://h/m"},
      {"http://h", "m", "http://h/m"},
      {"http://h/a/sse", "/m#part", "http://h/m#part"},
      {"http://h/a/sse?x=1", "#part", "http://h/a/sse?x=1#part"},
      {"http://h/sse", "/a b/\"c\"?q=1 2&'", "http://h/a%20b/%22c%22?q=1%202&%27"},
      {"http://h/sse", "/%2e%2E/m/%2e", "http://h/m/"},
      {"http://h/sse", "\\\\other\\m", "http://other/m"},
      {"http://h/sse", "http:other/m", "http://other/m"},
      {"http://h/sse", "http://h:99999/m", "http://h:99999/m"},
      {"http://h/sse", "http:///m", "http://m/"},
      {"http://h/sse", "mailto:x@h", "mailto:x@h"},
      {"http://[::1]:8080/sse", "/m", "http://[::1]:8080/m"},
      // Hosts: IPv4 numbers in every form, names in other letters, percent-escapes, IPv6.
      {"http://0x7f.1:8080/sse", "/messages", "http://127.0.0.1:8080/messages"},
      {"http://B\xc3\xbc" "cher.example/sse", "/m", "http://xn--bcher-kva.example/m"},
      {"http://h/sse", "http://FA\xc3\x9f.de/m", "http://xn--fa-hia.de/m"},
      {"http://h/sse", "http://0177.0.0.1/m", "http://127.0.0.1/m"},
      {"http://h/sse", "http://127.1/m", "http://127.0.0.1/m"},
      {"http://h/sse", "http://2130706433/m", "http://127.0.0.1/m"},
      {"http://h/sse", "http://0X7F.0.0.1./m", "http://127.0.0.1/m"},
      {"http://h/sse", "http://0x.1/m", "http://0.0.0.1/m"},
      {"http://h/sse", "http://1.2.3.4/m", "http://1.2.3.4/m"},
      {"http://h/sse", "http://ex%61mple.COM/m", "http://example.com/m"},
      {"http://h/sse", "http://[0:0::1]:80/m", "http://[::1]/m"},
      {"http://h/sse", "http://[ABCD:0:0:1::1]/m", "http://[abcd:0:0:1::1]/m"},
      {"http://h/sse", "http://[::ffff:1.2.3.4]/m", "http://[::ffff:102:304]/m"},
      // No host at all: the endpoint is passed on as it came.
      {"http://h/sse", "http://1.2.3.256/m", "http://1.2.3.256/m"},
      {"http://h/sse", "http://1.2.3.4.5/m", "http://1.2.3.4.5/m"},
      {"http://h/sse", "http://a.0x1/m", "http://a.0x1/m"},
      {"http://h/sse", "http://1.2.3.08/m", "http://1.2.3.08/m"},
      {"http://h/sse", "http://ex%2fample/m", "http://ex%2fample/m"},
      {"http://h/sse", "http://[::1%25eth0]/m", "http://[::1%25eth0]/m"},
      {"http://h/sse", "http://@/m", "http://@/m"},
      // User information, escaped; an empty one vanishes.
      {"http://h/sse", "http://us er:p@ss:w@h/m", "http://us%20er:p%40ss%3Aw@h/m"},
      {"http://h/sse", "http://:@h/m", "http://h/m"},
      {"http://h/sse", "http://u:@h/m", "http://u@h/m"},
      // Scheme-relative forms, and the base's own scheme before a reference.
      {"http://h/sse", "//Other:8080/m", "http://other:8080/m"},
      {"https://h/sse", "//other:443/m", "https://other/m"},
      {"http://h/sse", "\\/other/m", "http://other/m"},
      {"http://h/a/sse", "http:m", "http://m/"},
      {"http://h/a/sse", "http:", "http://h/a/sse"},
      {"http://h/a/sse?q#f", "http:?x", "http://h/a/sse?x"},
      {"https://h/sse", "http:?x", "http:?x"},
      {"http://h/a/b/sse", "./../../../m/./n/..", "http://h/m/"},
      {"http://h/s\tse", "m", "http://h/m"},
      // Other schemes, written as they are but for the scheme's case and their dot segments.
      {"http://h/sse", "MAILTO:X@H", "mailto:X@H"},
      {"http://h/sse", "foo://Host/a/../b", "foo://Host/b"},
      {"http://h/sse", "foo:/a/./b", "foo:/a/b"},
      {"http://h/sse", "file://localhost/etc/x", "file:///etc/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_endpoint_url(c.base, c.endpoint), c.resolved) << c.endpoint;

  // A base written in another form of its host is still the origin its own endpoint names.
  struct SameOrigin {
    const char* base;
    const char* endpoint;
  };
  const SameOrigin same_origin[] = {
      {"http://0x7f.1:8080/sse", "/m"},
      {"http://0x7f.1:8080/sse", "http://127.0.0.1:8080/m"},
      {"http://B\xc3\xbc" "cher.example/sse", "http://xn--bcher-kva.example/m"},
      {"http://[0:0::1]/sse", "http://[::1]:80/m"},
  };
  for (const auto& c : same_origin) {
    const auto origin = url_origin(resolve_endpoint_url(c.base, c.endpoint));
    // Two empty origins would compare equal, so without this check a pair that yields no origin
    // would pass the comparison below.
    EXPECT_FALSE(origin.empty()) << c.base << " " << c.endpoint;
    EXPECT_EQ(origin, url_origin(c.base)) << c.base << " " << c.endpoint;
  }

  // Who may receive our headers: only the stream's own scheme, host and port.
  const char* base = "http://Example.com/sse";
  struct Hostile {
    const char* endpoint;
    bool same;
  };
  const Hostile hostile[] = {
      {"/messages", true},
      {"http://example.com:80/m", true},
      {"https://example.com/m", false},
      {"http://example.com:8080/m", false},
      {"http://example.com.evil.net/m", false},
      {"http://evil.net/m?x=http://example.com/", false},
      {"http://example.com@evil.net/m", false},
      {"//evil.net/m", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"http://example.com%2eevil.net/m", false},
      {"http://0x7f.1/m", false},
  };
  for (const auto& h : hostile) {
    const auto resolved = resolve_endpoint_url(base, h.endpoint);
    const auto origin = url_origin(resolved);
    // An empty origin counts as foreign, so the comparison is made after that test.
    EXPECT_EQ(!origin.empty() && origin == url_origin(base), h.same) << h.endpoint << " -> " << resolved;
  }
}

TEST(McpSseFraming, EventsAreCutAtEverySeparator) {
  std::string buffer;
  // The buffer carries unfinished text from one call to the next. This chunk ends after a single
  // line feed, so no event is complete yet; the line feed that opens the next chunk finishes it.
  auto events = split_events(buffer, "event: endpoint\ndata: /m?s=1\n");
  EXPECT_TRUE(events.empty());
  events = split_events(buffer, "\ndata:a\ndata:  b\ndata\n\r\n\r\n: comment\nid:7\n\nevent:x\r\revent:y\nevent:z\n\n");
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], (SseEvent{"/m?s=1", "endpoint"}));
  // One space after the colon is removed, so `data:  b` gives ` b`, and a bare `data` adds an
  // empty line, which leaves the trailing line feed. The block after it, with just a comment and
  // an id, produces no event.
  EXPECT_EQ(events[1], (SseEvent{"a\n b\n", std::nullopt}));
  // A name without data is enough to make an event, and its data is empty.
  EXPECT_EQ(events[2], (SseEvent{"", "x"}));
  EXPECT_EQ(events[3], (SseEvent{"", "z"}));  // the last event line names the event
  // The last chunk ended with a separator, so nothing is left over for a later call.
  EXPECT_TRUE(buffer.empty());
  // Lines split by single carriage returns stay one line: the first field swallows the rest.
  events = split_events(buffer, "data:a\rdata:b\r\r");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data, "a\rdata:b");
  // A line feed, carriage return, line feed ends nothing.
  buffer.clear();
  EXPECT_TRUE(split_events(buffer, "data:a\n\r\ndata:b").empty());
}

TEST(McpEventStreamBody, FirstAnswerWins) {
  struct Case {
    // Here the body is complete, so a last event with no blank line after it still counts, where
    // `split_events` would keep waiting for more. Several data lines are joined with line feeds,
    // which JSON treats as white space.
    const char* name;
    const char* body;
    const char* verdict;
  };
  // Events that are valid JSON but no answer are passed over: arrays, objects with neither result
  // nor error, and notifications. Data that is not JSON ends the search with an error even if a
  // good answer follows. The version is not checked at this step, so `{"result":1}` is returned.
  const Case cases[] = {
      {"plain", "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n\n",
       R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {"two lines", ": c\n\ndata: {\"jsonrpc\":\"2.0\",\ndata: \"result\":1}\n\n", R"({"jsonrpc":"2.0","result":1})"},
      {"crlf", "data: {\"result\":1}\r\n\r\ndata: {\"result\":2}\r\n\r\n", R"({"result":1})"},
      {"notification first",
       "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\ndata: "
       "{\"jsonrpc\":\"2.0\",\"result\":3}\n\n",
       R"({"jsonrpc":"2.0","result":3})"},
      {"no answer", "data: []\n\ndata: {\"x\":1}\n\n", "text/event-stream response did not contain JSON-RPC data"},
      {"bad data", "data: nope\n\ndata: {\"result\":1}\n\n", "invalid JSON-RPC SSE data: "},
      // Only LF or CR LF end a line: CR CR LF after a line end is no blank line, so the event
      // goes on; LF then CR LF is one.
      {"lone carriage returns", "data: {\"result\":\n\r\r\ndata: 1}\n\n", R"({"result":1})"},
      {"lf then crlf", "data: {\"result\":\n\r\ndata: 1}\n\n", "invalid JSON-RPC SSE data: "},
      {"last event unterminated", ": c\n\ndata: {\"result\":4}", R"({"result":4})"},
  };
  for (const auto& c : cases) {
    auto got = parse_event_stream_body(c.body);
    const std::string text = got ? json::dump(got.value()) : got.error().text();
    // Only the start is compared, because the JSON parser's own message follows "invalid JSON-RPC
    // SSE data: ".
    EXPECT_TRUE(text.starts_with(c.verdict)) << c.name << ": " << text;
  }
}

TEST(McpHttpBody, RequestsBeforeTheAnswerAreCollectedNotTakenForIt) {
  // The server's request and the answer share id 4 on purpose: both sides number their own
  // requests, so an equal id does not make a message the answer. Its `method` marks the first one
  // as a request.
  std::vector<json::Value> asked;
  auto got = parse_event_stream_body(
      "data: {\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"sampling/createMessage\",\"params\":{}}\n\n"
      "data: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}\n\n"
      "data: {\"jsonrpc\":\"2.0\",\"id\":4,\"result\":{\"ok\":true}}\n\n",
      &asked);
  ASSERT_TRUE(got);
  EXPECT_EQ(json::dump(got.value()), R"({"id":4,"jsonrpc":"2.0","result":{"ok":true}})");
  // The progress notification has a method but no id, so it expects no reply and is not collected.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["method"], "sampling/createMessage");
  // The collected request keeps its id, which is what a refusal needs to reach the right request
  // on the server's side.
  EXPECT_EQ(json::dump(method_not_found_reply(asked[0]["id"])),
            R"({"error":{"code":-32601,"message":"Method not found"},"id":4,"jsonrpc":"2.0"})");
}

TEST(McpChannelGate, AdmissionAndRefusals) {
  using K = ChannelGateDenialKind;
  // The feature counts as available when there are entries, so `ctx({})` stands for a session
  // without channels. Being signed in is fixed to true and plays no part in the verdicts below.
  auto ctx = [](std::vector<ChannelEntry> entries) {
    ChannelGateContext c;
    c.entries = std::move(entries);
    c.feature_available = !c.entries.empty();
    c.signed_in = true;
    return c;
  };
  // This entry and the next differ in the last flag alone: with it the server is admitted, without
  // it the allowlist refuses.
  const ChannelEntry dev_docs{ChannelEntry::Kind::Server, "docs", "", true};
  const ChannelEntry docs{ChannelEntry::Kind::Server, "docs", "", false};
  const ChannelEntry plugin{ChannelEntry::Kind::Plugin, "docs", "acme", false};
  auto kind = [](const std::optional<ChannelGateDenial>& d) {
    return d ? std::string(to_string(d->kind)) : "admitted";
  };
  // Without entries the feature is off as well, yet the missing capability is what gets reported,
  // so that check comes first.
  EXPECT_EQ(kind(check_server("docs", false, std::nullopt, ctx({}))), "Capability");
  EXPECT_EQ(kind(check_server("docs", true, std::nullopt, ctx({}))), "Disabled");
  EXPECT_EQ(kind(check_server("docs", true, std::nullopt, ctx({dev_docs}))), "admitted");
  EXPECT_EQ(kind(check_server("docs", true, std::nullopt, ctx({docs}))), "Allowlist");
  // Names must match in full: an entry for `docs` does not admit `docs2`.
  auto session = check_server("docs2", true, std::nullopt, ctx({dev_docs}));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->reason, "server docs2 not in --channels list for this session");
  // The middle part of `plugin:docs:search` matches the plugin entry by name. The third argument,
  // empty here, does not match the entry's `acme`, and the reason words it as an unknown source.
  auto market = check_server("plugin:docs:search", true, std::nullopt, ctx({plugin}));
  ASSERT_TRUE(market);
  EXPECT_EQ(market->kind, K::Marketplace);
  EXPECT_EQ(market->reason, "you asked for plugin:docs@acme but the installed docs plugin is from an unknown source");
  // Attribute values are escaped, and the attributes come out sorted, `_z` before `chat_id`. A key
  // with a hyphen is left out instead of being rewritten.
  EXPECT_EQ(format_channel_message("a&b", "hi <b>", {{"chat_id", "1\""}, {"bad-key", "x"}, {"_z", "<"}}),
            "<channel source=\"a&amp;b\" _z=\"&lt;\" chat_id=\"1&quot;\">\nhi <b>\n</channel>");
}

}  // namespace
}  // namespace tavik::mcp
