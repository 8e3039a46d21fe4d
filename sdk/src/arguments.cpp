// Signatures, documentation texts and argument parsing of the functions with parameters.
#include "arguments.h"

#include <array>

namespace wox::sdk {
namespace {

// Names in slot order: the positional ones first, then the keyword-only ones, so slot i in each
// parse_arguments below is the i-th name of its pair of lists; the slot arrays are sized by the
// sums 3 + 1, 3 + 2 and 6 + 0.
constexpr std::array<const char*, 3> kValidateAccessPositional{"pdk_name", "api_key", "pdk_key"};
constexpr std::array<const char*, 1> kValidateAccessKeywordOnly{"check_pdk_access"};
constexpr std::array<const char*, 3> kCheckDrcPositional{"gds_path", "project_slug", "api_key"};
constexpr std::array<const char*, 2> kCheckDrcKeywordOnly{"process", "builtin_rule_names"};
constexpr std::array<const char*, 6> kSvgPositional{"polygons", "width",        "height",
                                                    "theme",    "simplify_eps", "bbox_padding"};

}  // namespace

// Each Signature pairs the function's name with its two name lists; the SVG function has no
// keyword-only parameters.
const Signature kValidateAccessSignature{"validate_access", kValidateAccessPositional,
                                         kValidateAccessKeywordOnly};
const Signature kCheckDrcSignature{"check_drc", kCheckDrcPositional, kCheckDrcKeywordOnly};
const Signature kSvgSignature{"generate_svg_from_polygons", kSvgPositional, {}};

// Each text opens with the call's signature line followed by "\n--\n\n", the form from which
// Python takes __text_signature__; the defaults written there are text only, and nothing in this
// file applies them.
const char kValidateAccessDoc[] =
    "validate_access(pdk_name, api_key=\"\", pdk_key=\"\", *, check_pdk_access=False)\n--\n\n"
    "@tags api key registration\n\nPython-facing entry point for the `validate_access` adapter.";
const char kCheckDrcDoc[] =
    "check_drc(gds_path, project_slug=\"\", api_key=\"\", *, process=None, "
    "builtin_rule_names=None)\n--\n\n";
// A function without parameters gets only a signature line and no body text.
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

// sizeof counts the terminating NUL, hence the + 1; any change to the text changes the size and
// stops the build until the number is updated.
static_assert(sizeof(kSvgDoc) == 724 + 1, "the documented text is 724 characters");

// Each parser matches the call, then converts the parameters in order; the first failure ends it.
bool parse_arguments(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                     ValidateAccessArgs& out) {
  // Value-initialised, so a slot that match_arguments leaves unfilled stays null.
  std::array<PyObject*, 4> slots{};
  // The names passed to convert_parameter must follow the slot order of kValidateAccessPositional
  // then kValidateAccessKeywordOnly; && stops at the first failing step, leaving the later fields
  // of out as they were.
  return match_arguments(kValidateAccessSignature, args, nargsf, kwnames, slots) &&
         convert_parameter("pdk_name", slots[0], out.pdk_name) &&
         convert_parameter("api_key", slots[1], out.api_key) &&
         convert_parameter("pdk_key", slots[2], out.pdk_key) &&
         convert_parameter("check_pdk_access", slots[3], out.check_pdk_access);
}

bool parse_arguments(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                     CheckDrcArgs& out) {
  std::array<PyObject*, 5> slots{};
  return match_arguments(kCheckDrcSignature, args, nargsf, kwnames, slots) &&
         convert_parameter("gds_path", slots[0], out.gds_path) &&
         convert_parameter("project_slug", slots[1], out.project_slug) &&
         convert_parameter("api_key", slots[2], out.api_key) &&
         convert_parameter("process", slots[3], out.process) &&
         convert_parameter("builtin_rule_names", slots[4], out.builtin_rule_names);
}

bool parse_arguments(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames, SvgArgs& out) {
  // Six slots, none keyword-only, in the order of kSvgPositional.
  std::array<PyObject*, 6> slots{};
  return match_arguments(kSvgSignature, args, nargsf, kwnames, slots) &&
         convert_parameter("polygons", slots[0], out.polygons) &&
         convert_parameter("width", slots[1], out.width) &&
         convert_parameter("height", slots[2], out.height) &&
         convert_parameter("theme", slots[3], out.theme) &&
         convert_parameter("simplify_eps", slots[4], out.simplify_eps) &&
         convert_parameter("bbox_padding", slots[5], out.bbox_padding);
}

}  // namespace wox::sdk
