/*
 * Answers page requests by exact path from bytes linked into the program, so no file is read at
 * run time.
 */
#include "lib/page_bundle.h"

extern "C" {
// Declared as arrays so that the name itself is the address of the first byte. The end symbol lies
// just past the last one, and their difference is the length, with no terminating zero needed.
extern const char pictavo_page_html[], pictavo_page_html_end[];
extern const char pictavo_page_js[], pictavo_page_js_end[];
extern const char pictavo_page_css[], pictavo_page_css_end[];
}

namespace pictavo {

std::optional<PageAsset> find_page_asset(std::string_view path) {
  if (path == "/" || path == "/index.html") {
    return PageAsset{
        "text/html; charset=utf-8",
        {pictavo_page_html, static_cast<std::size_t>(pictavo_page_html_end - pictavo_page_html)}};
  }
  if (path == "/index.js") {
    return PageAsset{
        "text/javascript; charset=utf-8",
        {pictavo_page_js, static_cast<std::size_t>(pictavo_page_js_end - pictavo_page_js)}};
  }
  if (path == "/index.css") {
    return PageAsset{
        "text/css; charset=utf-8",
        {pictavo_page_css, static_cast<std::size_t>(pictavo_page_css_end - pictavo_page_css)}};
  }
  return std::nullopt;
}

}  // namespace pictavo
