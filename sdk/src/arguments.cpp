// Signatures, documentation texts and argument parsing of the functions with parameters.
#include "arguments.h"

#include <array>

namespace wox::sdk {
namespace {

constexpr std::array<const char*, 3> kValidateAccessPositional{"pdk_name", "api_key", "pdk_key"};
constexpr std::array<const char*, 1> kValidateAccessKeywordOnly{"check_pdk_access"};
constexpr std::array<const char*, 3> kCheckDrcPositional{"gds_path", "project_slug", "api_key"};
constexpr std::array<const char*, 2> kCheckDrcKeywordOnly{"process", "builtin_rule_names"};
constexpr std::array<const char*, 6> kSvgPositional{"polygons", "width",        "height",
                                                    "theme",    "simplify_eps", "bbox_padding"};

}  // namespace

const Signature kValidateAccessSignature{"validate_access", kValidateAccessPositional,
                                         kValidateAccessKeywordOnly};
const Signature kCheckDrcSignature{"check_drc", kCheckDrcPositional, kCheckDrcKeywordOnly};
const Signature kSvgSignature{"generate_svg_from_polygons", kSvgPositional, {}};

const char kValidateAccessDoc[] =
    "validate_access(pdk_name, api_key=\"\", pdk_key=\"\", *, check_pdk_access=False)\n--\n\n"
    "@tags api key registration\n\nPython-facing entry point for the `validate_access` adapter.";
const char kCheckDrcDoc[] =
    "check_drc(gds_path, project_slug=\"\", api_key=\"\", *, process=None, "
    "builtin_rule_names=None)\n--\n\n";
const char kGetSettingsDoc[] = "get_settings()\n--\n\n";
const char kSvgDoc[] =
    "generate_svg_from_polygons(polygons, width=80, height=80, theme=\"dark\", "
    "simplify_eps=0.05, bbox_padding=1.0)\n--\n\n"
    "Generate a complete SVG string from polygon coordinates.\n\n"
    "The geometry is scaled uniformly to fit the maximum canvas, and the emitted\n"
    "SVG dimensions and viewBox match the geometry's aspect ratio.\n\n"
    "# Arguments\n"
    "* `polygons` - List of polygons, each polygon is a list of rings, each ring is a list of "
    "[x, y] points\n"
    "* `width` - Maximum SVG canvas width in pixels (default: 80)\n"
    "* `height` - Maximum SVG canvas height in pixels (default: 80)\n"
    "* `theme` - \"dark\" or \"light\" (default: \"dark\")\n"
    "* `simplify_eps` - RDP simplification epsilon (default: 0.05)\n"
    "* `bbox_padding` - Padding around the bounding box (default: 1.0)";

static_assert(sizeof(kSvgDoc) == 724 + 1, "the documented text is 724 characters");

}  // namespace wox::sdk
