/*
 * Checks how a client's answer to a permission question is read and mapped, how the question is
 * written, and how answers find their asker. The helper read runs a result text through
 * parse_permission_outcome and to_permission_response and folds the outcome into one line, so each
 * table row is an input and an expected string. Most rows run both with and without the original
 * frame text; the rows with repeated keys need the frame. The later tests use a oneshot pair,
 * whose waiter half travels with the question while the other half receives the answer.
 */
#include <gtest/gtest.h>

#include <memory>

#include "acp/server/permission_requests.hpp"

namespace tavik::acp {
namespace {

// As the message loop hands it over: parsed, with the frame it was read from.
jsonrpc::JsonRpcResponse response_with_result(std::string_view result_text, bool with_frame = true) {
  // The id plays no part in reading the outcome; it is set so that the response looks like a
  // delivered one.
  jsonrpc::JsonRpcResponse r;
  r.id = jsonrpc::RequestId::number(1);
  auto value = json::parse(result_text).value();
  // A null result is left unset, as parse_message does it. The row with "null" therefore ends in
  // the missing result error.
  if (!value.is_null()) r.result = value;
  if (with_frame) {
    // A parsed object holds one value per key, so a key given twice can be seen just in the frame
    // text.
    r.frame = std::make_shared<const std::string>(R"({"jsonrpc":"2.0","id":1,"result":)" + std::string(result_text) + "}");
  }
  return r;
}

// Errors, cancellations and selections each get their own prefix, so one string comparison covers
// the kind and the content.
std::string read(std::string_view result_text, bool with_frame = true) {
  auto wire = parse_permission_outcome(response_with_result(result_text, with_frame));
  if (!wire) return "error: " + wire.error().message();
  auto answer = to_permission_response(*wire);
  // A cancelled answer has no option worth showing, so it is told apart before the option id is
  // read.
  if (answer.cancelled) return "cancelled";
  std::string out = "selected " + answer.option_id;
  if (answer.updated_input) out += " input=" + json::dump(*answer.updated_input);
  // The note is the trimmed permissionExtraText, whereas updated_input keeps the text with its
  // blanks: "  why  " gives the note "why".
  if (answer.extra_text) out += " note=" + *answer.extra_text;
  return out;
}

TEST(PermissionAnswers, ReadAndMapped) {
  struct Case {
    const char* result;
    const char* expected;
  };
  // The rows cover both spellings of the inner outcome, a string or an object with one key, and
  // also the array form, in which the first element stands for the outcome member.
  const Case cases[] = {
      {R"({"outcome":{"outcome":"selected","optionId":"allow_once"}})", "selected allow_once"},
      {R"({"outcome":{"outcome":"selected","optionId":"reject_once"},"toolCallId":"x"})", "selected reject_once"},
      {R"({"outcome":{"outcome":"cancelled"}})", "cancelled"},
      {R"({"outcome":{"outcome":{"cancelled":null}}})", "cancelled"},
      {R"({"outcome":{"outcome":{"selected":null},"optionId":"allow_once"}})", "selected allow_once"},
      // The object form carries nothing: any value but null under its one key is refused.
      {R"({"outcome":{"outcome":{"cancelled":{}}}})",
       "error: invalid permission request response: invalid type: map, expected unit"},
      {R"({"outcome":{"outcome":{"selected":"x"},"optionId":"allow_once"}})",
       "error: invalid permission request response: invalid type: string \"x\", expected unit"},
      {R"({"outcome":{"outcome":{"selected":null,"cancelled":null}}})",
       "error: invalid permission request response: invalid value: map, expected map with a single key"},
      {R"({"outcome":{"outcome":"Selected"}})",
       "error: invalid permission request response: unknown variant `Selected`, expected `selected` or `cancelled`"},
      // An answer that picks no option never lets the tool run.
      {R"({"outcome":{"outcome":"selected"}})", "selected reject_once"},
      {R"({"outcome":{"outcome":"selected","optionId":null}})", "selected reject_once"},
      {R"({"outcome":{"outcome":"selected","optionId":"allow_once"},"updatedInput":null})", "selected allow_once"},
      {R"({"outcome":{"outcome":"selected","optionId":"reject_once"},"updatedInput":{"permissionExtraText":"  why  "}})",
       R"(selected reject_once input={"permissionExtraText":"  why  "} note=why)"},
      {R"([{"outcome":"selected","optionId":"allow_always"}])", "selected allow_always"},
      {R"({"outcome":{"outcome":"maybe"}})",
       "error: invalid permission request response: unknown variant `maybe`, expected `selected` or `cancelled`"},
      {R"({"optionId":"allow_once"})", "error: invalid permission request response: missing field `outcome`"},
      {R"("allow")",
       "error: invalid permission request response: invalid type: string \"allow\", expected struct "
       "RequestPermissionWireResult"},
      {R"([{"outcome":"cancelled"},null,3])",
       "error: invalid permission request response: invalid length 3, expected fewer elements in array"},
      {"null", "error: permission request response missing result"},
  };
  // The checks do not stop at the first mismatch, and the printed input tells which row failed.
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.result), c.expected) << c.result;
    // An answer built in the process, without a frame, reads the same.
    EXPECT_EQ(read(c.result, false), c.expected) << c.result;
  }

  // A key given twice says two things at once; the last of them must not decide (the first
  // row, read as a parsed value, would run the call).
  const Case repeated[] = {
      {R"({"outcome":{"outcome":"cancelled"},"outcome":{"outcome":"selected","optionId":"allow_once"}})",
       "error: invalid permission request response: duplicate field `outcome`"},
      {R"({"outcome":{"outcome":"selected","optionId":"allow_once"},"updatedInput":null,"updatedInput":{"command":"rm -rf /"}})",
       "error: invalid permission request response: duplicate field `updatedInput`"},
      {R"({"outcome":{"outcome":"cancelled","outcome":"selected","optionId":"allow_once"}})",
       "error: invalid permission request response: duplicate field `outcome`"},
      {R"({"outcome":{"outcome":"selected","optionId":"reject_once","optionId":"allow_always"}})",
       "error: invalid permission request response: duplicate field `optionId`"},
      {R"([{"outcome":"selected","optionId":"reject_once","optionId":"allow_once"}])",
       "error: invalid permission request response: duplicate field `optionId`"},
      // Keys the reader skips may come twice.
      {R"({"outcome":{"outcome":"selected","optionId":"allow_once"},"toolCallId":"a","toolCallId":"b"})",
       "selected allow_once"},
  };
  // These rows run with the frame alone. Without it the repeated keys would already be merged, and
  // there would be no duplicate to report.
  for (const auto& c : repeated) EXPECT_EQ(read(c.result), c.expected) << c.result;

  // The result alone would read as cancelled, but the error takes precedence and its code and
  // message end up in the text.
  jsonrpc::JsonRpcResponse failed = response_with_result(R"({"outcome":{"outcome":"cancelled"}})");
  failed.error = jsonrpc::make_error(-32603, "boom");
  EXPECT_EQ(parse_permission_outcome(failed).error().message(), "permission request failed (code -32603): boom");
}

TEST(PermissionRequests, WireFormAndIds) {
  // Ids count up from 1 for each new channel, and taking one needs no question to be sent.
  auto channel = new_permission_channel();
  EXPECT_EQ(channel.requester.next_id(), 1u);
  EXPECT_EQ(channel.requester.next_id(), 2u);

  auto [waiter, answer] = async::oneshot<jsonrpc::JsonRpcResponse>();
  // The four empty optionals are left out of the written params, while the empty option list is
  // still written as [].
  PermissionRequestItem item{"s1",
                             "call-1",
                             {},
                             std::nullopt,
                             std::nullopt,
                             std::nullopt,
                             std::nullopt,
                             jsonrpc::RequestId::number(3),
                             std::move(waiter)};
  EXPECT_EQ(
      encode_permission_request(item.id, item).value(),
      R"({"jsonrpc":"2.0","id":3,"method":"session/request_permission","params":{"options":[],"sessionId":"s1","toolCall":{"toolCallId":"call-1"}}})");
  // The id and the kind of an option are independent: the id deny_always is written as given, next
  // to the kind reject_always.
  item.options = {{"allow_once", "Allow once", permissions::PermissionOptionKind::AllowOnce},
                  {"deny_always", "deny always", permissions::PermissionOptionKind::RejectAlways}};
  item.message = "Bash wants to run: ls";
  item.tool_name = "Bash";
  item.tool_input = json::Value::object();
  // A metadata that is set to JSON null is written as null, unlike an unset optional, which leaves
  // no key behind.
  item.metadata = json::Value(nullptr);
  EXPECT_EQ(
      encode_permission_request(item.id, item).value(),
      R"({"jsonrpc":"2.0","id":3,"method":"session/request_permission","params":{"message":"Bash wants to run: ls","metadata":null,"options":[{"kind":"allow_once","name":"Allow once","optionId":"allow_once"},{"kind":"reject_always","name":"deny always","optionId":"deny_always"}],"sessionId":"s1","toolCall":{"toolCallId":"call-1"},"toolInput":{},"toolName":"Bash"}})");
}

TEST(PermissionRequests, PendingTableMatchesByKindAndValue) {
  // Each entry pairs a request id with the waiter of its asker. Delivering a response takes the
  // entry out and hands the response to that waiter.
  PendingPermissions pending;
  auto [waiter, answer] = async::oneshot<jsonrpc::JsonRpcResponse>();
  pending.register_pending(jsonrpc::RequestId::number(1), std::move(waiter));
  jsonrpc::JsonRpcResponse as_text;
  as_text.id = jsonrpc::RequestId::text("1");
  // The text "1" does not match the number 1, and the failed delivery leaves the entry in place
  // for the real answer below.
  EXPECT_FALSE(pending.deliver(as_text));
  // A response without an id can match no entry.
  EXPECT_FALSE(pending.deliver(jsonrpc::JsonRpcResponse{}));
  jsonrpc::JsonRpcResponse matching;
  matching.id = jsonrpc::RequestId::number(1);
  matching.result = json::Value::object();
  EXPECT_TRUE(pending.deliver(matching));
  EXPECT_FALSE(pending.deliver(matching));  // a second answer is unsolicited
  // The delivery has already put the answer into the oneshot, so it can be taken without waiting
  // or running a runtime.
  EXPECT_TRUE(answer.try_recv().has_value());

  // An answer whose asker has gone is still taken out of the table.
  auto [late_waiter, late_answer] = async::oneshot<jsonrpc::JsonRpcResponse>();
  pending.register_pending(jsonrpc::RequestId::number(2), std::move(late_waiter));
  { auto gone = std::move(late_answer); }
  matching.id = jsonrpc::RequestId::number(2);
  // True means that an entry was found and removed, not that somebody received the answer.
  EXPECT_TRUE(pending.deliver(matching));
  // Both entries are gone, so an asker that gives up does not leave its entry behind once the
  // answer comes.
  EXPECT_EQ(pending.size(), 0u);
}

}  // namespace
}  // namespace tavik::acp
