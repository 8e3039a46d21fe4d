// Fuzz target for the polyline simplification and the three-decimal number text. Input: a
// tolerance (8 bytes), then points (16 bytes each, x then y). Properties: the simplified ring
// never gains points, keeps its end points and is exactly what the method's plain recursive
// statement gives (every distance computed, no shortcut); every coordinate prints as the
// library's exact fixed notation does.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "../svg/tests/plain_rdp.h"
#include "number_text.h"
#include "rdp.h"
#include "svg.h"

namespace {

using wox::svg::Point;
using wox::svg::Ring;

double read_double(const std::uint8_t* data) {
  double value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

using wox::svg::oracle::plain_rdp;

bool same_bits(const Ring& a, const Ring& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Point)) == 0);
}

void check_fixed3(double value) {
  char mine[wox::svg::kMaxFixed3Chars];
  const std::string_view got(mine,
                             static_cast<std::size_t>(wox::svg::write_fixed3(mine, value) - mine));
  if (std::isnan(value)) {
    if (got != "NaN") std::abort();
    return;
  }
  char library[wox::svg::kMaxFixed3Chars];
  const auto written = wox::write_fixed(library, library + sizeof library, value, 3);
  if (got != std::string_view(library, static_cast<std::size_t>(written.ptr - library))) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < sizeof(double)) return 0;
  double epsilon = read_double(data);
  Ring ring;
  for (std::size_t at = sizeof(double); at + 2 * sizeof(double) <= size; at += 2 * sizeof(double)) {
    ring.push_back({read_double(data + at), read_double(data + at + sizeof(double))});
    check_fixed3(ring.back().x);
    check_fixed3(ring.back().y);
  }
  if (ring.size() > 400) ring.resize(400);  // keeps the recursive statement's stack shallow

  const Ring kept = wox::svg::rdp(ring, epsilon);
  if (kept.size() > ring.size()) std::abort();
  // The end points are kept bit for bit, NaN payloads and the sign of zero included.
  // NOLINTBEGIN(bugprone-suspicious-memory-comparison)
  if (!ring.empty() && (std::memcmp(&kept.front(), &ring.front(), sizeof(Point)) != 0 ||
                        std::memcmp(&kept.back(), &ring.back(), sizeof(Point)) != 0)) {
    std::abort();
  }
  // NOLINTEND(bugprone-suspicious-memory-comparison)
  // A negative tolerance counts as 0.
  if (epsilon < 0) epsilon = 0;
  if (!same_bits(kept, plain_rdp(ring, epsilon))) std::abort();
  return 0;
}
