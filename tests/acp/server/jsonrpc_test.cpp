/*
 * Feeds JSON texts to the JSON-RPC envelope reader and compares the kind of message, the id and
 * the exact error words, then compares the text the writers produce byte for byte. Most reading
 * tests go through classify, which parses the text and hands the value to parse_message; the
 * result is a variant holding a request, notification, response, field error, malformed response
 * or no message. field_error builds on classify for the cases where just the error text matters.
 * request_id_of is tested apart, because it takes raw text that may not be JSON at all.
 */
#include "acp/server/jsonrpc.hpp"

#include <gtest/gtest.h>

namespace tavik::acp::jsonrpc {
namespace {

// The text must be valid JSON, since parse_message takes a parsed value; texts that are not JSON
// belong to request_id_of or to the server loop tests.
ParsedMessage classify(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return parse_message(*value);
}

// Gives a marker text for other kinds of message, so a wrong classification shows up as a plain
// string mismatch that names what was expected.
std::string field_error(std::string_view text) {
  auto m = classify(text);
  const auto* e = std::get_if<FieldError>(&m);
  return e ? e->text : "<no field error>";
}

TEST(JsonRpcEnvelope, ClassifiesByIdAndMethod) {
  // No id makes this a notification, and a null params reads the same as an absent one.
  auto m = classify(R"({"jsonrpc":"2.0","method":"session/cancel","params":null})");
  ASSERT_TRUE(std::holds_alternative<JsonRpcNotification>(m));
  EXPECT_FALSE(std::get<JsonRpcNotification>(m).params.has_value());

  // With an id and no method the frame is a response, even though its null result leaves the
  // result field empty.
  m = classify(R"({"jsonrpc":"2.0","id":"abc","result":null})");
  ASSERT_TRUE(std::holds_alternative<JsonRpcResponse>(m));
  EXPECT_EQ(std::get<JsonRpcResponse>(m).id, RequestId::text("abc"));
  EXPECT_FALSE(std::get<JsonRpcResponse>(m).result.has_value());

  // The method decides: with it present the frame is a request although it also has a result, and
  // the unknown member is ignored.
  m = classify(R"({"jsonrpc":"2.0","id":3,"method":"m","result":1,"extra":true})");
  ASSERT_TRUE(std::holds_alternative<JsonRpcRequest>(m));
  EXPECT_EQ(std::get<JsonRpcRequest>(m).id, RequestId::number(3));

  // A response with both result and error keeps both; which of them counts is left to the code
  // that uses the response.
  m = classify(R"({"jsonrpc":"2.0","id":5,"result":{},"error":{"code":-1,"message":"x"}})");
  ASSERT_TRUE(std::holds_alternative<JsonRpcResponse>(m));
  EXPECT_TRUE(std::get<JsonRpcResponse>(m).result.has_value());
  EXPECT_EQ(std::get<JsonRpcResponse>(m).error->code, -1);

  // A null id is accepted in a response and reads as no id, whereas in a request the same null is
  // a field error.
  m = classify(R"({"jsonrpc":"2.0","id":null,"result":1})");
  ASSERT_TRUE(std::holds_alternative<JsonRpcResponse>(m));
  EXPECT_FALSE(std::get<JsonRpcResponse>(m).id.has_value());

  // None of these has a method, a result or an error, so there is no message to speak of. That is
  // why the empty object does not report its missing jsonrpc.
  for (const char* text : {"[]", "42", "{}", R"({"jsonrpc":"2.0","foo":1})"}) {
    EXPECT_TRUE(std::holds_alternative<NoMessage>(classify(text))) << text;
  }
}

TEST(JsonRpcEnvelope, FieldErrorsCarryTheReaderTexts) {
  // The method shows that a request was meant, so here the missing version is reported.
  EXPECT_EQ(field_error(R"({"id":1,"method":"initialize"})"), "missing field `jsonrpc`");
  // The received text is quoted and escaped, so a blank or a quote in it can be seen.
  EXPECT_EQ(field_error(R"({"jsonrpc":"1.0","id":1,"method":"m"})"), "expected jsonrpc version \"2.0\", got \"1.0\"");
  // The version is compared exactly; a leading blank is not trimmed away.
  EXPECT_EQ(field_error(R"({"jsonrpc":" 2.0","id":1,"method":"m"})"), "expected jsonrpc version \"2.0\", got \" 2.0\"");
  EXPECT_EQ(field_error(R"({"jsonrpc":"2\"\t\u0001é","id":1,"method":"m"})"),
            "expected jsonrpc version \"2.0\", got \"2\\\"\\t\\u{1}é\"");
  EXPECT_EQ(field_error(R"({"jsonrpc":2,"method":"m"})"), "invalid type: integer `2`, expected a string");
  // An id must be a string or a signed 64-bit integer. 1.0 is refused although its value is whole,
  // and 9223372036854775808 is one more than the largest such integer.
  for (const char* id : {"null", "1.5", "1.0", "true", "9223372036854775808", "[1]"}) {
    EXPECT_EQ(field_error(std::string(R"({"jsonrpc":"2.0","method":"m","id":)") + id + "}"),
              "data did not match any variant of untagged enum RequestId")
        << id;
  }
  // `id` is visited before `jsonrpc`.
  EXPECT_EQ(field_error(R"({"jsonrpc":"1.0","id":null,"method":"m"})"),
            "data did not match any variant of untagged enum RequestId");
  EXPECT_EQ(field_error(R"({"jsonrpc":"2.0","method":7})"), "invalid type: integer `7`, expected a string");
}

// A request or notification that does not read is a field error (answered as a parse error
// without id); a frame shaped as a response that does not read is set apart, with its id when
// that reads, because a response is never answered.
TEST(JsonRpcEnvelope, UnreadableResponsesAreSetApartFromFieldErrors) {
  // The id is compared just for rows marked as a response; in the other rows it is a placeholder.
  struct Case {
    const char* text;
    bool response;
    std::optional<RequestId> id;
  };
  const Case cases[] = {
      {R"({"id":1,"method":"initialize"})", false, std::nullopt},
      {R"({"jsonrpc":"1.0","id":1,"method":"m"})", false, std::nullopt},
      {R"({"jsonrpc":2,"method":"m"})", false, std::nullopt},
      {R"({"jsonrpc":"2.0","id":4,"method":1})", false, std::nullopt},
      {R"({"jsonrpc":"2.0","id":"a","method":[]})", false, std::nullopt},
      {R"({"jsonrpc":"2.0","id":true,"method":"m"})", false, std::nullopt},
      {R"({"jsonrpc":"2.0","method":{}})", false, std::nullopt},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"m"})", false, std::nullopt},
      {R"({"jsonrpc":"2.0","id":2,"error":{"code":"x","message":"m"}})", true, RequestId::number(2)},
      {R"({"id":"a","result":{}})", true, RequestId::text("a")},
      {R"({"jsonrpc":"1.0","id":3,"result":{}})", true, RequestId::number(3)},
      {R"({"jsonrpc":"2.0","id":1.5,"result":{}})", true, std::nullopt},
      {R"({"jsonrpc":"2.0","id":null,"error":5})", true, std::nullopt},
  };
  // The rows split by shape: those with a method are field errors even when their id reads, and
  // those with a result or error and no method are malformed responses.
  for (const auto& c : cases) {
    auto m = classify(c.text);
    if (!c.response) {
      EXPECT_TRUE(std::holds_alternative<FieldError>(m)) << c.text;
      continue;
    }
    const auto* e = std::get_if<MalformedResponse>(&m);
    // Stops the test here, because the next line dereferences the pointer.
    ASSERT_NE(e, nullptr) << c.text;
    EXPECT_EQ(e->id, c.id) << c.text;
  }
  // The reader's words are kept along with the id, for an error object with a bad member and for
  // one that is no object.
  auto m = classify(R"({"jsonrpc":"2.0","id":2,"error":{"code":"x","message":"m"}})");
  EXPECT_EQ(std::get<MalformedResponse>(m).text, "invalid type: string \"x\", expected i32");
  m = classify(R"({"jsonrpc":"2.0","id":2,"error":5})");
  EXPECT_EQ(std::get<MalformedResponse>(m).text, "invalid type: integer `5`, expected struct JsonRpcError");
}

TEST(JsonRpcEnvelope, RequestIdsKeepTheirKindAndRange) {
  // This is the largest signed 64-bit integer. A double could not hold it exactly, so getting the
  // same digits back shows that the id stays an integer from reading to writing.
  auto m = classify(R"({"jsonrpc":"2.0","id":9223372036854775807,"method":"m"})");
  ASSERT_TRUE(std::holds_alternative<JsonRpcRequest>(m));
  JsonRpcResponse r{std::get<JsonRpcRequest>(m).id, json::Value::object(), std::nullopt};
  EXPECT_EQ(serialize_jsonrpc_response(r), R"({"jsonrpc":"2.0","id":9223372036854775807,"result":{}})");
  // Kind is part of equality, so an answer to 1 cannot be taken for an answer to "1".
  EXPECT_NE(RequestId::number(1), RequestId::text("1"));
  EXPECT_EQ(request_id_display(RequestId::number(-5)), "-5");
  // The quotes stay in the display form, which keeps text ids and number ids apart in messages
  // too.
  EXPECT_EQ(request_id_display(RequestId::text("7")), "\"7\"");
}

TEST(JsonRpcEnvelope, WrittenForms) {
  // Keys are inserted as b, a and z, y but written sorted, while the envelope keeps its fixed
  // order of jsonrpc, id, result.
  json::Value result = json::Value::object();
  result["b"] = 1;
  result["a"] = json::Value{{"z", 1}, {"y", 2}};
  EXPECT_EQ(serialize_jsonrpc_response({RequestId::number(7), result, std::nullopt}),
            R"({"jsonrpc":"2.0","id":7,"result":{"a":{"y":2,"z":1},"b":1}})");
  // A missing id is written as null and not left out, as JSON-RPC asks of an error reply whose
  // request id is unknown.
  EXPECT_EQ(serialize_jsonrpc_response(error_response(std::nullopt, make_error(-32700, "Parse error: x"))),
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error: x"}})");
  // The data member appears just when it is set; compare the error above, which has none.
  session::JsonRpcError with_data = make_error(-32603, "m\n\"q\"");
  with_data.data = json::Value("d");
  EXPECT_EQ(serialize_jsonrpc_response(error_response(RequestId::text("x"), with_data)),
            R"({"jsonrpc":"2.0","id":"x","error":{"code":-32603,"message":"m\n\"q\"","data":"d"}})");
  EXPECT_EQ(serialize_notification("session/update", json::Value{{"sessionId", "s"}}),
            R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s"}})");
  EXPECT_EQ(serialize_request(RequestId::number(1), "session/request_permission", json::Value::object()),
            R"({"jsonrpc":"2.0","id":1,"method":"session/request_permission","params":{}})");
}

TEST(JsonRpcEnvelope, RequestIdOfUnreadableFrames) {
  // Neither jsonrpc nor method is needed here, so the id can be recovered from a frame that fails
  // to read as a message.
  EXPECT_EQ(request_id_of(R"({"id":7,"x":1})"), RequestId::number(7));
  EXPECT_EQ(request_id_of(R"({"id":"a"})"), RequestId::text("a"));
  // An id of the wrong kind, no id, a value that is no object and text that is no JSON all end in
  // an empty result, not in an error.
  for (const char* text : {R"({"id":null})", R"({"id":true})", R"({"x":1})", "[1]", "not json"}) {
    EXPECT_FALSE(request_id_of(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace tavik::acp::jsonrpc
