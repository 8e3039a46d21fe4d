// The SVG icon of a set of polygons, byte for byte: bounding box and canvas, the mapping to
// canvas units, fixed-point number text and the document lines. Simplification is rdp.h's; the
// Python conversions are the module's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "geometry.h"

namespace wox::svg {

// The whole document for the polygons, each ring thinned by rdp with simplify_eps and drawn as
// a stroked outline on a canvas of at most width x height pixels. Never fails; NaN and infinite
// coordinates or padding give the documented text. The text ends with "</svg>".
std::string generate_svg_from_polygons(const Polygons& polygons, std::uint32_t width,
                                       std::uint32_t height, std::string_view theme,
                                       double simplify_eps, double bbox_padding);

// The document from one path-data text per polygon (polygon i has the id "poly{i}") on a
// canvas of the given size.
std::string svg_from_path_strings(std::span<const std::string> paths, std::string_view theme,
                                  double width, double height);

// The stroke colour of a theme: "dark" strokes white, "inherit" the current colour, any other
// text black.
std::string_view stroke_colour(std::string_view theme);

// A canvas length: six decimals, then trailing "0" and "." removed; "-0" and "" become "0".
std::string format_len(double value);

// The longest text write_fixed3 can produce: "-", 309 digits of DBL_MAX, ".", 3 decimals.
inline constexpr std::size_t kMaxFixed3Chars = 320;

// Writes value with exactly three digits after the point, correctly rounded from the exact
// double with ties to even, "-" for every negative value (so also "-0.000"), "NaN", "inf" and
// "-inf" for the others. out has room for kMaxFixed3Chars; returns the end of the text.
char* write_fixed3(char* out, double value);

// write_fixed3 as an owned text.
std::string format_fixed3(double value);

}  // namespace wox::svg
