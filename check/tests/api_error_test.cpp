/*
 * Table tests for WoxApiError. They map HTTP statuses to error text through from_response_status
 * and to_text, render the variants that carry no status, and pick the message that
 * extract_message_or_detail takes from an error body. Each table row runs under SCOPED_TRACE, so a
 * failing expectation names its row.
 */
#include "api_error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace wox::check {
namespace {

// One row: the status and message passed to from_response_status, and the to_text the resulting
// error must give.
struct StatusCase {
  std::uint16_t status;
  std::string_view message;
  std::string_view text;
};

// The rows show the text pattern. 400, 413 and 422 read "bad request", and 401, 403, 404 and 409
// have their own words. 500 and 599 read "upstream N" with no reason phrase. Every other status
// reads "upstream N: HTTP N <reason>", with "Unknown" for codes that have no registered reason,
// such as 306, 419, 499 and 600. An empty message still leaves the ": " separator.
const StatusCase kStatusCases[] = {
    {400, "bad", "bad request: bad"},
    {413, "too big", "bad request: too big"},
    {422, "", "bad request: "},
    {401, "expired", "api key auth expired or invalid: expired"},
    {403, "no", "forbidden: no"},
    {404, "", "not found: "},
    {409, "taken", "conflict: taken"},
    {500, "boom", "upstream 500: boom"},
    {599, "edge", "upstream 599: edge"},
    {402, "pay", "upstream 402: HTTP 402 Payment Required: pay"},
    {405, "m", "upstream 405: HTTP 405 Method Not Allowed: m"},
    {429, "slow", "upstream 429: HTTP 429 Too Many Requests: slow"},
    {418, "", "upstream 418: HTTP 418 I'm a teapot: "},
    {203, "x", "upstream 203: HTTP 203 Non Authoritative Information: x"},
    {306, "x", "upstream 306: HTTP 306 Unknown: x"},
    {419, "x", "upstream 419: HTTP 419 Unknown: x"},
    {499, "x", "upstream 499: HTTP 499 Unknown: x"},
    {600, "x", "upstream 600: HTTP 600 Unknown: x"},
    {100, "x", "upstream 100: HTTP 100 Continue: x"},
    {308, "x", "upstream 308: HTTP 308 Permanent Redirect: x"},
    {451, "x", "upstream 451: HTTP 451 Unavailable For Legal Reasons: x"},
};

// The trace carries only the status, so each status appears once in the table.
TEST(FromResponseStatus, Table) {
  for (const auto& c : kStatusCases) {
    SCOPED_TRACE(c.status);
    const WoxApiError error = from_response_status(c.status, std::string(c.message));
    EXPECT_EQ(to_text(error), c.text);
  }
}

TEST(WoxApiErrorText, VariantsWithoutStatus) {
  EXPECT_EQ(to_text(MissingApiKey{}), "api key not configured");
  EXPECT_EQ(to_text(Network{"refused"}), "network: refused");
  EXPECT_EQ(to_text(ContractDrift{"missing field"}), "contract drift: missing field");
}

// One row: a trace name, the raw response body, and the text extract_message_or_detail must
// return.
struct BodyCase {
  std::string_view name;
  std::string_view body;
  std::string_view message;
};

// A string "message" wins over "detail" in either member order. A null or number message falls
// back to a string detail, while an empty string message is kept. The whole body comes back
// unchanged for non-string detail, nested messages, non-object JSON, plain text and trailing
// non-whitespace, but not for a trailing line break. With a repeated key, the last one counts.
const BodyCase kBodyCases[] = {
    {"message_before_detail", R"({"detail":"d","message":"m"})", "m"},
    {"number_message_then_detail", R"({"message":3,"detail":"d"})", "d"},
    {"null_message_then_detail", R"({"message":null,"detail":"d"})", "d"},
    {"empty_message_kept", R"({"message":"","detail":"d"})", ""},
    {"array_detail", R"({"detail":["x"]})", R"({"detail":["x"]})"},
    {"nested_only", R"({"error":{"message":"inner"}})", R"({"error":{"message":"inner"}})"},
    {"json_array", R"(["message"])", R"(["message"])"},
    {"json_string", R"("message")", R"("message")"},
    {"plain_text", "Bad Gateway", "Bad Gateway"},
    {"empty", "", ""},
    {"trailing_line_break", "{\"message\":\"m\"}\n", "m"},
    {"trailing_garbage", "{\"message\":\"m\"} x", "{\"message\":\"m\"} x"},
    {"last_duplicate_wins", R"({"message":"first","message":"last"})", "last"},
};

TEST(ExtractMessageOrDetail, Table) {
  for (const auto& c : kBodyCases) {
    SCOPED_TRACE(c.name);
    const std::string body(c.body);  // exactly sized copy
    EXPECT_EQ(extract_message_or_detail(body), c.message);
  }
}

}  // namespace
}  // namespace wox::check
