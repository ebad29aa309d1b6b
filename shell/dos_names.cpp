#include "shell/dos_names.h"

#include "platform/dos_name.h"
#include "shell/command_line.h"

namespace ql {

bool HasWildcard(std::string_view path) {
  return path.find_first_of("*?") != std::string_view::npos;
}

DosPathParts SplitDosPath(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/:");
  if (cut == std::string_view::npos) return {"", std::string(path)};
  return {std::string(path.substr(0, cut + 1)), std::string(path.substr(cut + 1))};
}

std::string JoinDosPath(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '\\' && out.back() != '/' && out.back() != ':') out += '\\';
  out += name;
  return out;
}

namespace {

std::string ApplyPart(std::string_view source, std::string_view mask) {
  std::string out;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (mask[i] == '*') {
      if (i < source.size()) out += source.substr(i);
      break;
    }
    if (mask[i] == '?') {
      if (i < source.size()) out += source[i];
    } else {
      out += mask[i];
    }
  }
  return out;
}

void SplitName(std::string_view name, std::string_view& base, std::string_view& ext, bool& hasDot) {
  const std::size_t dot = name.find('.');
  hasDot = dot != std::string_view::npos;
  base = hasDot ? name.substr(0, dot) : name;
  ext = hasDot ? name.substr(dot + 1) : std::string_view();
}

}  // namespace

std::string ApplyRenameMask(std::string_view sourceName, std::string_view mask) {
  std::string_view sBase, sExt, mBase, mExt;
  bool sDot = false, mDot = false;
  SplitName(sourceName, sBase, sExt, sDot);
  SplitName(mask, mBase, mExt, mDot);
  std::string out = ApplyPart(sBase, mBase);
  // "*" alone stands for "*.*".
  if (!mDot && mBase == "*") mExt = "*", mDot = true;
  if (mDot) {
    const std::string ext = ApplyPart(sExt, mExt);
    if (!ext.empty()) out += "." + ext;
  }
  return out;
}

namespace {

bool IsDevice(std::string_view name, std::string_view device) {
  const std::string upper = ToUpperAscii(SplitDosPath(name).name);
  const std::size_t dot = upper.find('.');
  return (dot == std::string::npos ? upper : upper.substr(0, dot)) == device;
}

}  // namespace

bool IsNulDevice(std::string_view name) {
  return IsDevice(name, "NUL");
}
bool IsConDevice(std::string_view name) {
  return IsDevice(name, "CON");
}

std::string GroupThousands(unsigned long long value) {
  std::string digits = std::to_string(value);
  std::string out;
  const std::size_t lead = digits.size() % 3;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && i % 3 == lead) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace ql

namespace ql {

bool IsStorableDosName(std::string_view name) {
  if (!IsValidDosName(name)) return false;
  const std::string base = ToUpperAscii(name.substr(0, name.find('.')));
  for (std::string_view device : {"NUL", "CON", "AUX", "PRN", "CLOCK$"})
    if (base == device) return false;
  return !(base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) &&
           base[3] >= '1' && base[3] <= '9');
}

}  // namespace ql
