#include "dos/dos_name.h"

namespace ql {
namespace {

char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsNameChar(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '-':
    case '@':
    case '^':
    case '_':
    case '`':
    case '{':
    case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

// One part (name or extension) into its padded FCB field.
bool FillPart(std::string_view part, size_t width, bool allowWildcards, std::string& out) {
  size_t used = 0;
  for (size_t i = 0; i < part.size(); ++i) {
    const char c = part[i];
    if (allowWildcards && c == '*') {
      // The rest of the part is ignored, but it must still be made of name
      // characters: "A*<" is as bad as "A<".
      for (size_t k = i + 1; k < part.size(); ++k)
        if (!IsNameChar(part[k]) && part[k] != '?' && part[k] != '*') return false;
      out.append(width - used, '?');
      return true;
    }
    if (!(IsNameChar(c) || (allowWildcards && c == '?'))) return false;
    if (used == width) return false;
    out += UpperAscii(c);
    ++used;
  }
  out.append(width - used, ' ');
  return true;
}

}  // namespace

char DosUpper(char c) {
  return UpperAscii(c);
}

std::string DosUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

std::optional<std::string> ToFcbName(std::string_view name, bool allowWildcards) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || ext.find('.') != std::string_view::npos) return std::nullopt;
  std::string out;
  if (!FillPart(base, 8, allowWildcards, out) || !FillPart(ext, 3, allowWildcards, out))
    return std::nullopt;
  return out;
}

bool IsValidDosName(std::string_view name) {
  if (!name.empty() && name.back() == '.') return false;  // "A." is no stored name
  return ToFcbName(name, false).has_value() && !IsDosDeviceName(name);
}

std::optional<std::string> NormalizeDosName(std::string_view name) {
  if (name.size() > 1 && name.back() == '.' && name.find('.') == name.size() - 1)
    name.remove_suffix(1);
  if (!IsValidDosName(name)) return std::nullopt;
  return DosUpper(name);
}

bool MatchesFcbPattern(std::string_view fcbPattern, std::string_view name) {
  const std::optional<std::string> fcbName = ToFcbName(name, false);
  if (!fcbName || fcbPattern.size() != fcbName->size() || name.back() == '.') return false;
  for (size_t i = 0; i < fcbPattern.size(); ++i)
    if (fcbPattern[i] != '?' && fcbPattern[i] != (*fcbName)[i]) return false;
  return true;
}

bool MatchesDosPattern(std::string_view pattern, std::string_view name) {
  const std::optional<std::string> fcbPattern = ToFcbName(pattern, true);
  return fcbPattern && MatchesFcbPattern(*fcbPattern, name);
}

bool HasDosWildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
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

// The base name of a path's last part, upper case: "c:\src\nul.xyz" -> "NUL".
std::string DeviceBase(std::string_view path) {
  const size_t cut = path.find_last_of("\\/:");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  name = name.substr(0, name.find('.'));
  return DosUpper(name);
}

}  // namespace

DosDevice DosDeviceOf(std::string_view path) {
  const std::string base = DeviceBase(path);
  if (base == "NUL") return DosDevice::Nul;
  if (base == "CON") return DosDevice::Con;
  if (base == "PRN") return DosDevice::Prn;
  if (base == "AUX") return DosDevice::Aux;
  if (base == "CLOCK$") return DosDevice::Clock;
  if (base.size() == 4 && base.starts_with("COM") && base[3] >= '1' && base[3] <= '4')
    return DosDevice::Com;
  if (base.size() == 4 && base.starts_with("LPT") && base[3] >= '1' && base[3] <= '3')
    return DosDevice::Lpt;
  return DosDevice::None;
}

std::string DosDeviceName(std::string_view path) {
  return DosDeviceOf(path) == DosDevice::None ? std::string() : DeviceBase(path);
}

bool IsNulDevice(std::string_view path) {
  return DosDeviceOf(path) == DosDevice::Nul;
}
bool IsConDevice(std::string_view path) {
  return DosDeviceOf(path) == DosDevice::Con;
}

}  // namespace ql
