// generate_svg_from_polygons: converts the arguments, renders with the GIL held (the work is
// local and short, and theme is read in place from its str), and returns the document as a str.
#include "svg.h"

#include "arguments.h"
#include "entries.h"
#include "results.h"

namespace wox::sdk {

PyObject* generate_svg_entry(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargsf,
                             PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    std::string document;
    {
      SvgArgs arguments;
      if (!parse_arguments(args, nargsf, kwnames, arguments)) return nullptr;
      document = svg::generate_svg_from_polygons(arguments.polygons, arguments.width,
                                                 arguments.height, arguments.theme,
                                                 arguments.simplify_eps, arguments.bbox_padding);
    }  // the converted polygons go before the str is made
    return text_result(document);
  });
}

}  // namespace wox::sdk
