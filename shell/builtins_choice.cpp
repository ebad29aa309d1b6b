// CHOICE: the DOS program every DOS 6 machine has for a key in a batch,
// built in. The key comes from the session's input; ERRORLEVEL is its place
// among the choices.
#include "dos/dos_name.h"
#include "shell/builtins.h"
#include "shell/command_line.h"

namespace ql {

void RunChoice(CommandContext& ctx, std::string_view args) {
  std::string keys = "YN";
  bool showKeys = true, caseSensitive = false;
  char defaultKey = 0;
  int seconds = -1;
  std::string_view rest = args;
  for (;;) {
    rest = SkipDosDelimiters(rest);
    if (rest.empty() || rest[0] != '/') break;
    std::size_t end = 1;
    // "/T:N,10" keeps its comma.
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != '/') ++end;
    const std::string sw(rest.substr(0, end));
    rest.remove_prefix(end);
    const std::string upper = DosUpper(sw);
    std::string value = sw.size() > 2 ? sw.substr(2) : "";
    if (!value.empty() && value[0] == ':') value.erase(0, 1);
    if (upper[1] == 'C' && !value.empty()) {
      keys = value;
    } else if (upper == "/N") {
      showKeys = false;
    } else if (upper == "/S") {
      caseSensitive = true;
    } else if (upper[1] == 'T' && value.size() >= 3 && value[1] == ',' &&
               value.find_first_not_of("0123456789", 2) == std::string::npos && value.size() <= 4) {
      defaultKey = value[0];
      seconds = std::stoi(value.substr(2));
    } else {
      ctx.out.Line("CHOICE: invalid switch - " + sw);
      ctx.shell.setErrorLevel(255);
      return;
    }
  }
  if (!caseSensitive) keys = DosUpper(keys);
  if (defaultKey && !caseSensitive) defaultKey = DosUpper(std::string(1, defaultKey))[0];
  if (defaultKey && keys.find(defaultKey) == std::string::npos) {
    ctx.out.Line("CHOICE: /T default not in /C set");
    ctx.shell.setErrorLevel(255);
    return;
  }
  std::string text(Trim(rest));
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
    text = text.substr(1, text.size() - 2);
  std::string prompt = text;
  if (showKeys) {
    if (!prompt.empty()) prompt += ' ';
    prompt += '[';
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i) prompt += ',';
      prompt += keys[i];
    }
    prompt += "]?";
  }
  ctx.out.Write(prompt);
  for (;;) {
    bool timedOut = false;
    std::optional<char> key =
        ReadKeyWithin(ctx.in, seconds < 0 ? -1 : seconds * 1000, timedOut, &ctx.out, prompt);
    if (key == kBreakKey) {
      // Ctrl-C: ERRORLEVEL 0, and the batch is asked about.
      ctx.out.Write("^C\r\n");
      ctx.shell.setErrorLevel(0);
      ctx.shell.Break();
      return;
    }
    if (!key && (timedOut || defaultKey)) key = defaultKey;
    if (!key) {
      ctx.out.Write("\r\n");
      ctx.shell.setErrorLevel(255);
      return;
    }
    char pressed = caseSensitive ? *key : DosUpper(std::string(1, *key))[0];
    const std::size_t place = keys.find(pressed);
    if (place == std::string::npos) {
      ctx.out.Write("\a");  // DOS beeps and waits for a key of the set
      continue;
    }
    ctx.out.Write(std::string_view(&pressed, 1));
    ctx.out.Write("\r\n");
    ctx.shell.setErrorLevel(static_cast<int>(place) + 1);
    return;
  }
}

}  // namespace ql
