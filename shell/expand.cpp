#include "shell/expand.h"

namespace ql {

std::string BatchArgs::Arg(int n) const {
  const std::size_t index = shift + static_cast<std::size_t>(n);
  return index < words.size() ? words[index] : std::string();
}

std::string ExpandBatchLine(std::string_view line, const BatchArgs& args, const EnvLookup& env) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= line.size()) break;  // a lone % at the end is dropped
    const char next = line[i + 1];
    if (next == '%') {
      out += '%';
      i += 2;
    } else if (next >= '0' && next <= '9') {
      out += args.Arg(next - '0');
      i += 2;
    } else {
      const std::size_t close = line.find('%', i + 1);
      if (close == std::string_view::npos) {
        ++i;  // no partner: the % goes, the text stays
        continue;
      }
      std::string name(line.substr(i + 1, close - i - 1));
      // SET stores names in upper case, so lookups are made in upper case.
      for (char& ch : name)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
      if (auto value = env(name)) out += *value;
      i = close + 1;
    }
  }
  return out;
}

}  // namespace ql
