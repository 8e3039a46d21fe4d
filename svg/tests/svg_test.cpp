/*
 * Checks the whole-document renderer against literal text. One test spells out a full document for
 * a padded rectangle. A table covers edge inputs: no points, NaN or infinite values, flat boxes,
 * zero width, negative padding, theme spelling and empty polygons. Those expectations are built
 * with document() and element(), which repeat the renderer's fixed head, tail and path text, so
 * any change to those constants in svg.cpp must be copied here too. A last test feeds ready-made
 * path strings.
 */
#include "svg.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace wox::svg {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One polygon holding one closed 10 by 5 ring.
const Polygons kRectangle = {{{{0, 0}, {10, 0}, {10, 5}, {0, 5}, {0, 0}}}};

TEST(GenerateSvg, RectangleWithDefaultsIsTheWholeDocument) {
  // Padding 1 grows the box to x -1..11 and y -1..6, spans 12 and 7. The scale is min(80/12, 80/7)
  // = 6.667, giving a canvas of 80 by 46.666667 and a frame one unit smaller. Point (0,0) maps to
  // 80 * 1/12 = 6.667.
  EXPECT_EQ(generate_svg_from_polygons(kRectangle, 80, 80, "dark", 0.05, 1.0),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
            "<svg\n"
            "   width=\"80\"\n"
            "   height=\"46.666667\"\n"
            "   viewBox=\"0 0 80 46.666667\"\n"
            "   version=\"1.1\"\n"
            "   id=\"svg1\"\n"
            "   xmlns=\"http://www.w3.org/2000/svg\"\n"
            "   xmlns:svg=\"http://www.w3.org/2000/svg\">\n"
            "  <defs\n"
            "     id=\"defs1\" />\n"
            "  <g\n"
            "     id=\"icon\"\n"
            "     transform=\"translate(0,46.666667) scale(1,-1)\">\n"
            "    <rect\n"
            "       style=\"fill:none;fill-opacity:0;stroke:none;stroke-opacity:0.165761\"\n"
            "       id=\"frame\"\n"
            "       width=\"79\"\n"
            "       height=\"45.666667\"\n"
            "       x=\"0.5\"\n"
            "       y=\"0.5\" />\n"
            "       <path d=\"M 6.667 6.667 L 73.333 6.667 L 73.333 40.000 L 6.667 40.000 "
            "L 6.667 6.667 Z\" id=\"poly0\" style=\"fill:none;fill-opacity:0;stroke:#ffffff;"
            "stroke-dasharray:none;stroke-opacity:1\" />\n"
            "\n"
            "  </g>\n"
            "</svg>");
}

// The document around a body, as the renderer must frame it.
std::string document(const std::string& w, const std::string& h, const std::string& frame_w,
                     const std::string& frame_h, const std::string& body) {
  // The body goes straight after the seven-space indent, so an empty body leaves that indent
  // followed by the tail's newline.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<svg\n   width=\"" + w +
         "\"\n   height=\"" + h + "\"\n   viewBox=\"0 0 " + w + " " + h +
         "\"\n   version=\"1.1\"\n   id=\"svg1\"\n"
         "   xmlns=\"http://www.w3.org/2000/svg\"\n"
         "   xmlns:svg=\"http://www.w3.org/2000/svg\">\n"
         "  <defs\n     id=\"defs1\" />\n  <g\n     id=\"icon\"\n"
         "     transform=\"translate(0," +
         h +
         ") scale(1,-1)\">\n    <rect\n"
         "       style=\"fill:none;fill-opacity:0;stroke:none;stroke-opacity:0.165761\"\n"
         "       id=\"frame\"\n       width=\"" +
         frame_w + "\"\n       height=\"" + frame_h +
         "\"\n       x=\"0.5\"\n       y=\"0.5\" />\n       " + body + "\n  </g>\n</svg>";
}

// The index is written in plain decimal, matching what the renderer writes for polygon ids.
std::string element(int index, const std::string& d, const std::string& colour) {
  return "<path d=\"" + d + "\" id=\"poly" + std::to_string(index) +
         "\" style=\"fill:none;fill-opacity:0;stroke:" + colour +
         ";stroke-dasharray:none;stroke-opacity:1\" />\n";
}

struct DocumentCase {
  std::string name;
  Polygons polygons;
  std::uint32_t width;
  std::uint32_t height;
  std::string theme;
  // The padding applied on every side of the bounding box; NaN or a non-finite result gives an
  // empty body.
  double padding;
  std::string expected;
};

TEST(GenerateSvg, Documents) {
  // For "flat segment" the zero y span becomes 1, so the scale is min(80/10, 80/1) = 8 and the
  // canvas is 80 by 8. For "negative padding" the box shrinks to spans 8 and 3, the scale is 10
  // and (0,0) maps to -10. "Dark" is not matched, so the stroke falls back to black. Zero width
  // gives a scale of 0, so every size and coordinate prints as 0. In the last case the three
  // collinear points keep only their ends, and the empty ring adds a lone "Z".
  const std::vector<DocumentCase> cases = {
      {"no polygons", {}, 80, 60, "dark", 1.0, document("80", "60", "79", "59", "")},
      {"only empty rings", {{{}, {}}, {}}, 7, 9, "dark", 1.0, document("7", "9", "6", "8", "")},
      {"only NaN points",
       {{{{kNaN, 1}, {kNaN, kNaN}}}},
       80,
       80,
       "dark",
       1.0,
       document("80", "80", "79", "79", "")},
      {"NaN coordinates",
       {{{{kNaN, 1}, {2, kNaN}}}},
       80,
       80,
       "dark",
       1.0,
       document("80", "80", "79", "79", element(0, "M NaN 40.000 L 40.000 NaN Z", "#ffffff"))},
      {"an infinite coordinate",
       {{{{0, 0}, {kInf, 1}}}},
       80,
       80,
       "dark",
       1.0,
       document("80", "80", "79", "79", "")},
      {"NaN padding", kRectangle, 80, 80, "dark", kNaN, document("80", "80", "79", "79", "")},
      {"single point",
       {{{{5, 5}}}},
       80,
       80,
       "dark",
       1.0,
       document("80", "80", "79", "79", element(0, "M 40.000 40.000 Z", "#ffffff"))},
      {"flat segment",
       {{{{0, 0}, {10, 0}}}},
       80,
       80,
       "light",
       0.0,
       document("80", "8", "79", "7", element(0, "M 0.000 0.000 L 80.000 0.000 Z", "#000000"))},
      {"zero width", kRectangle, 0, 80, "inherit", 1.0,
       document(
           "0", "0", "0", "0",
           element(0, "M 0.000 0.000 L 0.000 0.000 L 0.000 0.000 L 0.000 0.000 L 0.000 0.000 Z",
                   "currentColor"))},
      {"negative padding", kRectangle, 80, 80, "Dark", -1.0,
       document("80", "30", "79", "29",
                element(0,
                        "M -10.000 -10.000 L 90.000 -10.000 L 90.000 40.000 L -10.000 40.000 "
                        "L -10.000 -10.000 Z",
                        "#000000"))},
      {"rings joined, empty polygon numbered",
       {{}, {{{0, 0}, {1, 0}, {2, 0}}, {}, {{1, 1}}}},
       80,
       80,
       "dark",
       1.0,
       document(
           "80", "60", "79", "59",
           element(0, "", "#ffffff") +
               element(1, "M 20.000 20.000 L 60.000 20.000 Z Z M 40.000 40.000 Z", "#ffffff"))},
  };
  for (const DocumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The tolerance is fixed at 0.05 for every case.
    EXPECT_EQ(generate_svg_from_polygons(c.polygons, c.width, c.height, c.theme, 0.05, c.padding),
              c.expected);
  }
}

TEST(SvgFromPathStrings, NumbersEachPolygonAndIndentsOnlyTheFirst) {
  const std::vector<std::string> paths = {"M 1.000 2.000 Z", "", "Z"};
  // A height of 0.5 gives a frame height of 0, because height minus one is not positive. The empty
  // path string still gets its own numbered element.
  EXPECT_EQ(svg_from_path_strings(paths, "inherit", 12.5, 0.5),
            document("12.5", "0.5", "11.5", "0",
                     element(0, "M 1.000 2.000 Z", "currentColor") +
                         element(1, "", "currentColor") + element(2, "Z", "currentColor")));
}

}  // namespace
}  // namespace wox::svg
