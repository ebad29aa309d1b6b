#include "tools/finding.h"

#include <cstdio>
#include <map>

#include "term/cp437.h"

namespace ql {

Severity SeverityOf(const std::string& kind) {
  static const std::map<std::string, Severity> kSeverities = {
      // The installer reads, cuts or skips what the maker did not mean.
      {"no-install-list", Severity::Error},
      {"unreadable-install-list", Severity::Error},
      {"several-install-lists", Severity::Error},
      {"long-title", Severity::Error},
      {"empty-title", Severity::Error},
      {"first-disk-title", Severity::Error},
      {"later-disk-title", Severity::Error},
      {"few-fields", Severity::Error},
      {"long-token", Severity::Error},
      {"long-description", Severity::Error},
      {"unread-lines", Severity::Error},
      {"invalid-name", Severity::Error},
      {"missing-archive", Severity::Error},
      {"missing-script", Severity::Error},
      {"repeated-disk-id", Severity::Error},
      // Scripts and archives that cannot work.
      {"unknown-command", Severity::Error},
      {"missing-label", Severity::Error},
      {"pipe", Severity::Error},
      {"nested-for", Severity::Error},
      {"if-syntax", Severity::Error},
      {"damaged-archive", Severity::Error},
      {"entry-not-installed", Severity::Error},
      // Works, but likely not as meant.
      {"disk-id", Severity::Warning},
      {"wildcard-name", Severity::Warning},
      {"both-archives", Severity::Warning},
      {"archive-on-scripts-disk", Severity::Warning},
      {"title-wraps", Severity::Warning},
      {"under-options", Severity::Warning},
      {"description-wraps", Severity::Warning},
      {"description-covered", Severity::Warning},
      {"control-character", Severity::Warning},
      {"utf8-text", Severity::Warning},
      {"chain-ends", Severity::Warning},
      {"long-line", Severity::Warning},
      {"archive-not-checked", Severity::Warning},
      {"no-descript-ion", Severity::Warning},
      {"disk-id-sequence", Severity::Warning},
      {"package-on-two-disks", Severity::Warning},
      // Worth knowing.
      {"unnamed-file", Severity::Note},
      {"first-disk-lacks", Severity::Note},
      {"everything-skips-script", Severity::Note},
  };
  const auto it = kSeverities.find(kind);
  return it == kSeverities.end() ? Severity::Error : it->second;
}

const char* SeverityName(Severity severity) {
  switch (severity) {
    case Severity::Error:
      return "error";
    case Severity::Warning:
      return "warning";
    case Severity::Note:
      return "note";
  }
  return "error";
}

std::string ShownName(const std::string& bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    size_t length = b < 0x80                 ? 1
                    : b >= 0xC2 && b <= 0xDF ? 2
                    : b >= 0xE0 && b <= 0xEF ? 3
                    : b >= 0xF0 && b <= 0xF4 ? 4
                                             : 0;
    bool valid = length > 0 && i + length <= bytes.size();
    for (size_t k = 1; valid && k < length; ++k)
      valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
    if (valid && b >= 0x20 && b != 0x7f) {
      out.append(bytes, i, length);
      i += length;
    } else {
      AppendUtf8(out, Cp437ToUnicode(b));
      ++i;
    }
  }
  return out;
}

std::string FormatFinding(const Finding& f) {
  std::string out = ShownName(f.file);
  if (f.line > 0) out.append(":").append(std::to_string(f.line));
  return out.append(": ").append(SeverityName(SeverityOf(f.kind))).append(": ").append(f.message);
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
