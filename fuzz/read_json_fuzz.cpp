// Fuzz target for the JSON reader. Property: a document that reads is written, read and written
// again to the same text, and the second reading equals the first; nothing reads past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "exact_copy.h"
#include "read_json.h"
#include "write_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const wox::test_support::ExactCopy copy(data, size);
  const std::string_view input = copy.view();

  auto first = wox::json::read_json(input);
  if (!first) return 0;
  std::string once;
  if (!wox::json::write_json(*first, once)) std::abort();  // every string read is UTF-8
  auto second = wox::json::read_json(once);
  if (!second || !(*second == *first)) std::abort();
  std::string twice;
  if (!wox::json::write_json(*second, twice) || twice != once) std::abort();
  return 0;
}
