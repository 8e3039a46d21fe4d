// Fuzz target for the JSON reader. Property: a document that reads is written, read and written
// again to the same text, and the second reading equals the first; nothing reads past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "read_json.h"
#include "write_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized copy, so that a read past the end is caught even for a zero-length input.
  auto block = std::make_unique<char[]>(size);
  for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<char>(data[i]);
  const std::string_view input(block.get(), size);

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
