// PNG pictures through rsvg-convert (Debian package librsvg2-bin), found on
// the host's PATH.
#pragma once

#include <string>

namespace ql {

// The converter's host path, or empty when it is not installed.
std::string FindSvgConverter();

// Writes pngPath from the SVG text. false and a message on failure.
bool ConvertSvgToPng(const std::string& svg, const std::string& pngPath, std::string& error);

}  // namespace ql
