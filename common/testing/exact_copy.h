// For tests and fuzz targets: input copied into a heap block of exactly its size, so that a read
// past its end is caught by AddressSanitizer, even for an empty input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace wox::test_support {

class ExactCopy {
 public:
  explicit ExactCopy(std::string_view text)
      : bytes_(std::make_unique<char[]>(text.size())), size_(text.size()) {
    if (size_ != 0) std::memcpy(bytes_.get(), text.data(), size_);
  }
// GCC 14 at -O3 assumes that `size` may exceed PTRDIFF_MAX here and reports the copy as writing
// past the block (-Wstringop-overflow) or as overlapping the input (-Wrestrict), though
// make_unique would have thrown for such a size.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  ExactCopy(const std::uint8_t* data, std::size_t size)
      : bytes_(std::make_unique<char[]>(size)), size_(size) {
    if (size_ != 0) std::memcpy(bytes_.get(), data, size_);
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  std::string_view view() const noexcept { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_;
};

}  // namespace wox::test_support
