// The parameters of each Python function with arguments: its signature, its documentation text
// and the native values its arguments convert to. The module's entries and the test-only
// argument extension share these, so both match and convert exactly alike.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversions.h"
#include "geometry.h"
#include "signature.h"

namespace wox::sdk {

// validate_access(pdk_name, api_key="", pdk_key="", *, check_pdk_access=False)
struct ValidateAccessArgs {
  std::string pdk_name;
  std::string api_key;
  std::string pdk_key;
  bool check_pdk_access = false;
};
// check_drc(gds_path, project_slug="", api_key="", *, process=None, builtin_rule_names=None)
struct CheckDrcArgs {
  std::string gds_path;
  std::string project_slug;
  std::string api_key;
  std::optional<std::string> process;
  std::optional<std::vector<std::string>> builtin_rule_names;
};
// generate_svg_from_polygons(polygons, width=80, height=80, theme="dark", simplify_eps=0.05,
//                            bbox_padding=1.0); theme is read in place (the GIL stays held).
struct SvgArgs {
  svg::Polygons polygons;
  std::uint32_t width = 80;
  std::uint32_t height = 80;
  std::string_view theme = "dark";
  double simplify_eps = 0.05;
  double bbox_padding = 1.0;
};

extern const Signature kValidateAccessSignature;
extern const Signature kCheckDrcSignature;
extern const Signature kSvgSignature;

extern const char kValidateAccessDoc[];
extern const char kCheckDrcDoc[];
extern const char kGetSettingsDoc[];
extern const char kSvgDoc[];

// Match and convert a METH_FASTCALL | METH_KEYWORDS call. False: the Python error is set.
[[nodiscard]] bool parse_arguments(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                                   ValidateAccessArgs& out);
[[nodiscard]] bool parse_arguments(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                                   CheckDrcArgs& out);
[[nodiscard]] bool parse_arguments(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                                   SvgArgs& out);

}  // namespace wox::sdk
