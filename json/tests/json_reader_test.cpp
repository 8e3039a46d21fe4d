// JsonReader: the token stream, number kinds, peeking without consuming, skipping, ending an
// array early, and where its callers' own faults are placed.
#include "json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "exact_copy.h"

namespace wox::json {
namespace {

using test_support::ExactCopy;

// One line per token: its kind and content.
std::string describe_tokens(std::string_view text) {
  // input lives until the function returns, so it outlives the reader that views it, as the reader
  // requires.
  ExactCopy input(text);
  JsonReader reader(input.view());
  std::string out;
  // A do-while reads at least one token, so a scalar document gives one line. The loop stops once
  // depth() is back to zero, which is after the top-level container closes.
  do {
    auto token = reader.next();
    // A fault returns the lines built so far plus the error, with no final newline.
    if (!token) return out + "error " + token.error();
    switch (*token) {
      case JsonToken::kBeginObject: out += "{"; break;
      case JsonToken::kEndObject: out += "}"; break;
      case JsonToken::kBeginArray: out += "["; break;
      case JsonToken::kEndArray: out += "]"; break;
      // Keys and strings are printed decoded: the key "c\n" shows as "key c" followed by an empty
      // line.
      case JsonToken::kKey: out += "key " + std::string(reader.string()); break;
      case JsonToken::kString: out += "string " + std::string(reader.string()); break;
      case JsonToken::kBool: out += reader.boolean() ? "true" : "false"; break;
      case JsonToken::kNull: out += "null"; break;
      case JsonToken::kNumber: {
        const JsonNumber& n = reader.number();
        out += n.is_integer_text ? "integer " : "decimal ";
        out += std::string(n.text);
        // The suffix shows the stored kind. This is how "-0", and an integer too large for 64
        // bits, can be seen to be stored as doubles.
        out += std::visit(
            Overloaded{[](std::uint64_t) { return " u64"; }, [](std::int64_t) { return " i64"; },
                       [](double) { return " f64"; }},
            n.value);
        break;
      }
    }
    out += "\n";
  } while (reader.depth() > 0);
  auto end = reader.finish();
  return end ? out : out + "error " + end.error();
}

TEST(JsonReader, ReadsTokensInDocumentOrder) {
  // In "[] x" the x is the fourth byte. In "[1 2]" the fault is placed at the 2, the byte where a
  // comma or bracket was expected.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"b":[1,-2,3.0,4e1,-0,99999999999999999999],"a":{"c\n":"d"},"e":null,"f":false})",
       "{\nkey b\n[\ninteger 1 u64\ninteger -2 i64\ndecimal 3.0 f64\ndecimal 4e1 f64\n"
       "integer -0 f64\ninteger 99999999999999999999 f64\n]\nkey a\n{\nkey c\n\nstring d\n}\n"
       "key e\nnull\nkey f\nfalse\n}\n"},
      {" true ", "true\n"},
      {"[] x", "[\n]\nerror trailing characters at line 1 column 4"},
      {"[1 2]", "[\ninteger 1 u64\nerror expected `,` or `]` at line 1 column 4"},
  };
  for (const auto& [text, tokens] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(describe_tokens(text), tokens);
  }
}

TEST(JsonReader, PeekConsumesSeparatorsButNotTheToken) {
  ExactCopy input(R"({"k" : [ 7 ]})");
  JsonReader reader(input.view());
  ASSERT_TRUE(reader.next());
  ASSERT_EQ(*reader.next(), JsonToken::kKey);
  // A second peek returns the same kind without moving the reader.
  ASSERT_EQ(*reader.peek(), JsonToken::kBeginArray);
  ASSERT_EQ(*reader.peek(), JsonToken::kBeginArray);
  // The colon and the space after it are consumed; the bracket is not.
  EXPECT_EQ(reader.error_here("found"), "found at line 1 column 7");
  ASSERT_EQ(*reader.next(), JsonToken::kBeginArray);
  ASSERT_EQ(*reader.next(), JsonToken::kNumber);
  // The 7 is the tenth byte and the last one consumed once the number is read.
  EXPECT_EQ(reader.error_here("after"), "after at line 1 column 10");
}

TEST(JsonReader, SkipsAValueOfAnyShapeAndKeepsItsSyntaxChecked) {
  // Each document's first element is skipped, and then 5 must follow. The faults are placed at the
  // `]` after the comma (column 8), at the 1 where the colon belonged (column 7), and at the last
  // byte of the text (column 6).
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"([{"a":[1,{"b":null}],"c":"\u00e9"}, 5])", "ok 5"},
      {R"(["x", 5])", "ok 5"},
      {R"([[1,[2,]], 5])", "trailing comma at line 1 column 8"},
      {R"([{"a" 1}, 5])", "expected `:` at line 1 column 7"},
      {R"([[1, 5)", "EOF while parsing a list at line 1 column 6"},
  };
  for (const auto& [text, outcome] : cases) {
    SCOPED_TRACE(text);
    ExactCopy input(text);
    JsonReader reader(input.view());
    ASSERT_EQ(*reader.next(), JsonToken::kBeginArray);
    auto skipped = reader.skip_value();
    if (!skipped) {
      EXPECT_EQ(skipped.error(), outcome);
      continue;
    }
    ASSERT_EQ(*reader.next(), JsonToken::kNumber);
    EXPECT_EQ("ok " + std::string(reader.number().text), outcome);
  }
}

TEST(JsonReader, EndArrayRefusesMoreElements) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[1 ]", "ok"},
      {"[1,2]", "trailing characters at line 1 column 4"},
      {"[1, ]", "trailing comma at line 1 column 5"},
      {"[1,", "trailing characters at line 1 column 3"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1 x", "trailing characters at line 1 column 4"},
  };
  for (const auto& [text, outcome] : cases) {
    SCOPED_TRACE(text);
    ExactCopy input(text);
    JsonReader reader(input.view());
    ASSERT_EQ(*reader.next(), JsonToken::kBeginArray);
    ASSERT_EQ(*reader.next(), JsonToken::kNumber);
    // Only one element has been read. "[1,2]" fails at the 2 (column 4), "[1, ]" at the bracket,
    // and "[1," at its own final comma, because the text ends there.
    auto ended = reader.end_array();
    EXPECT_EQ(ended ? std::string("ok") : ended.error(), outcome);
  }
}

TEST(JsonReader, RepeatsItsFirstFaultOnLaterCalls) {
  ExactCopy input("[x]");
  JsonReader reader(input.view());
  ASSERT_TRUE(reader.next());
  // The x in "[x]" is the second byte, where a value had to start.
  auto first = reader.next();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error(), "expected value at line 1 column 2");
  // The reader is failed, so peek repeats the first error instead of reporting a new one.
  auto again = reader.peek();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), first.error());
}

}  // namespace
}  // namespace wox::json
