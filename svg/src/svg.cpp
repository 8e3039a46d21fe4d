// Renders polygons into one output buffer, reserved from the point count and written in place:
// the document head, then each polygon's path element with its numbers formatted straight into
// the buffer, then the tail. Every formula keeps its documented order of operations, and the
// build turns off floating-point contraction, so no product is fused into a sum.
#include "svg.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "number_text.h"
#include "rdp.h"

namespace wox::svg {
namespace {

constexpr std::string_view kHeadOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
    "<svg\n"
    "   width=\"";
constexpr std::string_view kHeadHeight = "\"\n   height=\"";
constexpr std::string_view kHeadViewBox = "\"\n   viewBox=\"0 0 ";
constexpr std::string_view kHeadTransform =
    "\"\n"
    "   version=\"1.1\"\n"
    "   id=\"svg1\"\n"
    "   xmlns=\"http://www.w3.org/2000/svg\"\n"
    "   xmlns:svg=\"http://www.w3.org/2000/svg\">\n"
    "  <defs\n"
    "     id=\"defs1\" />\n"
    "  <g\n"
    "     id=\"icon\"\n"
    "     transform=\"translate(0,";
constexpr std::string_view kHeadFrame =
    ") scale(1,-1)\">\n"
    "    <rect\n"
    "       style=\"fill:none;fill-opacity:0;stroke:none;stroke-opacity:0.165761\"\n"
    "       id=\"frame\"\n"
    "       width=\"";
constexpr std::string_view kHeadFrameHeight = "\"\n       height=\"";
// The frame's last lines, then the seven spaces that indent the first path element.
constexpr std::string_view kHeadClose =
    "\"\n"
    "       x=\"0.5\"\n"
    "       y=\"0.5\" />\n"
    "       ";
constexpr std::string_view kTail = "\n  </g>\n</svg>";
constexpr std::string_view kPathOpen = "<path d=\"";
constexpr std::string_view kPathId = "\" id=\"poly";
constexpr std::string_view kPathStyle = "\" style=\"fill:none;fill-opacity:0;stroke:";
constexpr std::string_view kPathClose = ";stroke-dasharray:none;stroke-opacity:1\" />\n";

// Bytes reserved up front: a typical coordinate pair ("L 12.345 67.890 ") per point, the fixed
// text of an element per polygon, and the head and tail.
constexpr std::size_t kBytesPerPoint = 18;
constexpr std::size_t kBytesPerPolygon = 160;
constexpr std::size_t kBytesFixed = 1024;

// The document text, grown in place. Capacity is reserved once; the written size grows in
// steps (zero-filling only what is about to be written) and is cut back at the end.
class Writer {
 public:
  explicit Writer(std::size_t expected) {
    text_.reserve(expected);
    text_.resize(std::min<std::size_t>(expected, 4096));
  }
  // Room for n more bytes at the returned position; commit what was written with advance_to.
  char* room(std::size_t n) {
    if (text_.size() - size_ < n) text_.resize(std::max(size_ + n, 2 * text_.size()));
    return text_.data() + size_;
  }
  void advance_to(const char* end) { size_ = static_cast<std::size_t>(end - text_.data()); }
  void append(std::string_view s) {
    char* p = room(s.size());
    std::memcpy(p, s.data(), s.size());
    size_ += s.size();
  }
  void append_index(std::size_t value) {
    char* p = room(std::numeric_limits<std::size_t>::digits10 + 1);
    advance_to(std::to_chars(p, p + std::numeric_limits<std::size_t>::digits10 + 1, value).ptr);
  }
  std::string finish() && {
    text_.resize(size_);
    return std::move(text_);
  }

 private:
  std::string text_;
  std::size_t size_ = 0;
};

// Lines 1 to 22 up to the body: sizes, view box, transform and the frame.
void append_head(Writer& out, double width, double height) {
  const std::string w = format_len(width);
  const std::string h = format_len(height);
  out.append(kHeadOpen);
  out.append(w);
  out.append(kHeadHeight);
  out.append(h);
  out.append(kHeadViewBox);
  out.append(w);
  out.append(" ");
  out.append(h);
  out.append(kHeadTransform);
  out.append(h);
  out.append(kHeadFrame);
  out.append(format_len(width - 1 > 0 ? width - 1 : 0.0));
  out.append(kHeadFrameHeight);
  out.append(format_len(height - 1 > 0 ? height - 1 : 0.0));
  out.append(kHeadClose);
}

void append_path_open(Writer& out) { out.append(kPathOpen); }

void append_path_close(Writer& out, std::size_t index, std::string_view colour) {
  out.append(kPathId);
  out.append_index(index);
  out.append(kPathStyle);
  out.append(colour);
  out.append(kPathClose);
}

// The box and scale that map input coordinates to canvas units.
struct Canvas {
  double left;
  double bottom;
  double span_x;
  double span_y;
  double width;
  double height;
};

// The mapped ring: "M X Y ", "L X Y " for each further point, then "Z".
void append_ring(Writer& out, const Ring& points, const Canvas& c) {
  char prefix = 'M';
  for (const Point& point : points) {
    const double x = c.width * ((point.x - c.left) / c.span_x) + 0.0;
    const double y = c.height * ((point.y - c.bottom) / c.span_y) + 0.0;
    char* p = out.room(2 * kMaxFixed3Chars + 4);
    *p++ = prefix;
    *p++ = ' ';
    p = write_fixed3(p, x);
    *p++ = ' ';
    p = write_fixed3(p, y);
    *p++ = ' ';
    out.advance_to(p);
    prefix = 'L';
  }
  out.append("Z");
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// q / 1000 "." q % 1000, the integer part without leading zeros.
char* write_thousandths(char* out, std::uint64_t q) {
  std::uint64_t whole = q / 1000;
  const auto frac = static_cast<unsigned>(q % 1000);
  if (whole < 10) {
    *out++ = static_cast<char>('0' + whole);
  } else if (whole < 100) {
    std::memcpy(out, kDigitPairs + 2 * whole, 2);
    out += 2;
  } else {
    char digits[20];
    char* start = digits + sizeof digits;
    while (whole >= 100) {
      start -= 2;
      std::memcpy(start, kDigitPairs + 2 * (whole % 100), 2);
      whole /= 100;
    }
    if (whole >= 10) {
      start -= 2;
      std::memcpy(start, kDigitPairs + 2 * whole, 2);
    } else {
      *--start = static_cast<char>('0' + whole);
    }
    const auto length = static_cast<std::size_t>(digits + sizeof digits - start);
    std::memcpy(out, start, length);
    out += length;
  }
  out[0] = '.';
  out[1] = static_cast<char>('0' + frac / 100);
  std::memcpy(out + 2, kDigitPairs + std::size_t{2} * (frac % 100), 2);
  return out + 4;
}

char* write_text(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// NaN, inf and -inf as the document writes them; a finite value gives nullptr.
const char* non_finite_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return nullptr;
}

}  // namespace

char* write_fixed3(char* out, double value) {
  constexpr std::uint64_t kFractionMask = (std::uint64_t{1} << 52) - 1;
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto biased = static_cast<int>((bits >> 52) & 0x7ff);
  if (biased == 0x7ff) return write_text(out, non_finite_text(value));
  // From 2^52 on a double is an integer with up to 309 digits; the library prints it exactly.
  if (biased >= 1075) return write_fixed(out, out + kMaxFixed3Chars, value, 3).ptr;
  if ((bits >> 63) != 0) *out++ = '-';
  // value = mantissa * 2^-shift exactly, shift in [1, 1074]; round mantissa * 1000 / 2^shift
  // to the nearest integer, ties to even. mantissa * 1000 < 2^63, so from shift 64 on the
  // quotient is below one half.
  const std::uint64_t fraction = bits & kFractionMask;
  const std::uint64_t mantissa = biased == 0 ? fraction : fraction | (kFractionMask + 1);
  const int shift = 1075 - (biased == 0 ? 1 : biased);
  std::uint64_t q = 0;
  if (shift < 64) {
    const std::uint64_t scaled = mantissa * 1000;
    q = scaled >> shift;
    const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t half = std::uint64_t{1} << (shift - 1);
    q += static_cast<std::uint64_t>(rest > half || (rest == half && (q & 1) != 0));
  }
  return write_thousandths(out, q);
}

std::string format_fixed3(double value) {
  char text[kMaxFixed3Chars];
  return std::string(text, write_fixed3(text, value));
}

std::string format_len(double value) {
  // Six decimals, correctly rounded (the library's fixed notation is exact).
  char text[kMaxFixed3Chars + 8];
  std::string_view written;
  if (const char* special = non_finite_text(value)) {
    written = special;
  } else {
    written = std::string_view(text, write_fixed(text, text + sizeof text, value, 6).ptr);
  }
  // Trailing zeros, then trailing points.
  while (!written.empty() && written.back() == '0') written.remove_suffix(1);
  while (!written.empty() && written.back() == '.') written.remove_suffix(1);
  // A value that rounds to zero is written as 0, never as -0.
  if (written.empty() || written == "-0") return "0";
  return std::string(written);
}

std::string_view stroke_colour(std::string_view theme) {
  if (theme == "dark") return "#ffffff";
  if (theme == "inherit") return "currentColor";
  return "#000000";
}

std::string svg_from_path_strings(std::span<const std::string> paths, std::string_view theme,
                                  double width, double height) {
  std::size_t expected = kBytesFixed;
  for (const std::string& d : paths) expected += d.size() + kBytesPerPolygon;
  Writer out(expected);
  append_head(out, width, height);
  const std::string_view colour = stroke_colour(theme);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    append_path_open(out);
    out.append(paths[i]);
    append_path_close(out, i, colour);
  }
  out.append(kTail);
  return std::move(out).finish();
}

std::string generate_svg_from_polygons(const Polygons& polygons, std::uint32_t width,
                                       std::uint32_t height, std::string_view theme,
                                       double simplify_eps, double bbox_padding) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The bounding box; NaN never replaces a bound.
  double min_x = kInf;
  double max_x = -kInf;
  double min_y = kInf;
  double max_y = -kInf;
  std::size_t point_count = 0;
  for (const Polygon& polygon : polygons) {
    for (const Ring& ring : polygon) {
      point_count += ring.size();
      for (const Point& p : ring) {
        if (p.x < min_x) min_x = p.x;
        if (p.x > max_x) max_x = p.x;
        if (p.y < min_y) min_y = p.y;
        if (p.y > max_y) max_y = p.y;
      }
    }
  }
  // The box grown by the padding on every side.
  const double pad = bbox_padding;
  const double left = std::min(min_x, max_x) - pad;
  double right = pad + std::max(max_x, min_x);
  const double bottom = std::min(min_y, max_y) - pad;
  const double top = pad + std::max(max_y, min_y);
  double span_x = right - left;
  double span_y = top - bottom;
  const double canvas_w = static_cast<double>(width);
  const double canvas_h = static_cast<double>(height);
  // No box to draw: no point, only NaN, an infinity, or a non-finite padding.
  if (!std::isfinite(span_x) || !std::isfinite(span_y)) {
    return svg_from_path_strings({}, theme, canvas_w, canvas_h);
  }
  // Flat boxes get a span of 1.
  if (!(span_x > 0)) right = left + 1;
  if (!(span_y > 0)) span_y = (bottom + 1) - bottom;  // the top becomes bottom + 1
  span_x = right - left;
  // The canvas keeps the box's aspect ratio within the requested width and height.
  Canvas canvas{left, bottom, span_x, span_y, canvas_w, canvas_h};
  if (span_x > 0 && span_y > 0) {
    const double scale = std::min(canvas_w / span_x, canvas_h / span_y);
    canvas.width = span_x * scale;
    canvas.height = span_y * scale;
  }

  Writer out(kBytesFixed + kBytesPerPolygon * polygons.size() + kBytesPerPoint * point_count);
  append_head(out, canvas.width, canvas.height);
  const std::string_view colour = stroke_colour(theme);
  Simplifier simplifier;
  Ring kept;
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    append_path_open(out);
    bool first_ring = true;
    for (const Ring& ring : polygons[i]) {
      if (!first_ring) out.append(" ");
      first_ring = false;
      kept.clear();
      simplifier.append(ring, simplify_eps, kept);
      append_ring(out, kept, canvas);
    }
    append_path_close(out, i, colour);
  }
  out.append(kTail);
  return std::move(out).finish();
}

}  // namespace wox::svg
