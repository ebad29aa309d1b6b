#include "tools/finding.h"

#include <cstdio>

#include "platform/cp437.h"

namespace ql {

std::string FormatFinding(const Finding& f) {
  std::string out = f.file;
  if (f.line > 0) out.append(":").append(std::to_string(f.line));
  return out.append(": ").append(f.message);
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (b < 0x20 || b == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", b);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string ShownText(const std::string& cp437) {
  std::string text = cp437;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  std::string out;
  for (char c : text) AppendUtf8(out, Cp437ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

std::string Quote(const std::string& cp437) {
  return std::string(1, '"').append(ShownText(cp437)).append(1, '"');
}

}  // namespace ql
