// Fuzz target for the decoder of the DRC service's upload answer. Properties: a body that
// decodes is one JSON document; the decoded submission, written as JSON, wrapped in its
// envelope and decoded again, gives the same JSON; a body that fails gives one message of UTF-8
// that ends in " at line L column C".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "read_json.h"
#include "records.h"
#include "write_json.h"

namespace {

using wox::fuzz::require;
namespace drc = wox::check::drc;

std::string written(const wox::json::JsonValue& value) {
  std::string text;
  require(wox::json::write_json(value, text).has_value());
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const wox::fuzz::ExactCopy copy(data, size);
  const std::string_view body = copy.view();

  auto decoded = drc::decode_upload_response(body);
  if (!decoded) {
    require(wox::fuzz::ends_with_position(decoded.error()));
    require(wox::fuzz::is_utf8(decoded.error()));
    return 0;
  }
  require(wox::json::read_json(body).has_value());

  auto first = drc::submission_to_json(*decoded);
  require(first.has_value());
  const std::string once = written(*first);
  const std::string envelope = R"({"data":{"submission":)" + once + "}}";
  auto again = drc::decode_upload_response(envelope);
  require(again.has_value());
  auto second = drc::submission_to_json(*again);
  require(second.has_value() && *second == *first && written(*second) == once);
  return 0;
}
