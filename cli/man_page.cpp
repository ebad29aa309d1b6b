#include "cli/man_page.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

namespace ql {
namespace {

constexpr size_t kWidth = 79;
constexpr size_t kSectionIndent = 2;
constexpr size_t kTagWidth = 20;  // a tagged paragraph's text starts this far in

// Escapes to plain text: fonts dropped, special characters as ASCII.
std::string PlainText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[++i];
    switch (c) {
      case 'f':  // \fB, \fI, \fR, \fP, \f(CW
        if (i + 1 < text.size() && text[i + 1] == '(')
          i += 3;
        else
          ++i;
        break;
      case '(': {  // \(xx
        const std::string_view name = text.substr(i + 1, 2);
        i += 2;
        if (name == "aq") out += '\'';
        if (name == "dq" || name == "lq" || name == "rq") out += '"';
        if (name == "em") out += "--";
        if (name == "en" || name == "mi" || name == "hy") out += '-';
        if (name == "bu") out += '*';
        break;
      }
      case '-':
        out += '-';
        break;
      case 'e':
      case '\\':
        out += '\\';
        break;
      case ' ':
      case '~':
        out += ' ';
        break;
      case '&':
      case '%':
      case '|':
      case '^':
      case 'c':
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A macro line's arguments: split at blanks, double quotes group.
std::vector<std::string> MacroArguments(std::string_view text) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) break;
    std::string arg;
    if (text[i] == '"') {
      for (++i; i < text.size(); ++i) {
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            arg += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        arg += text[i];
      }
    } else {
      while (i < text.size() && text[i] != ' ') {
        if (text[i] == '\\' && i + 1 < text.size()) arg += text[i++];
        arg += text[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

std::string Heading(const std::string& section) {
  std::string text;
  for (size_t i = 0; i < section.size(); ++i)
    text += static_cast<char>(i ? std::tolower(static_cast<unsigned char>(section[i]))
                                : std::toupper(static_cast<unsigned char>(section[i])));
  return text + ":";
}

class HelpWriter {
 public:
  void Words(const std::string& text) {
    if (!words_.empty() && !text.empty()) words_ += ' ';
    words_ += text;
  }
  void Verbatim(const std::string& line) {
    Flush();
    out_ += std::string(indent_, ' ') + line + "\n";
  }
  void Tag(const std::string& tag) {
    Flush();
    tag_ = tag;
    tagIndent_ = base_;
    indent_ = base_ + kTagWidth;
  }
  // Ends the paragraph; the next one starts at the section's indent.
  void Paragraph() {
    Flush();
    indent_ = base_;
  }
  void Blank() {
    Flush();
    if (!out_.empty() && out_.size() >= 2 && out_.substr(out_.size() - 2) != "\n\n") out_ += "\n";
  }
  void Section(const std::string& heading) {
    Paragraph();
    Blank();
    out_ += heading + "\n";
    base_ = indent_ = kSectionIndent;
  }
  void Indent(int delta) {
    Flush();
    base_ = static_cast<size_t>(std::max<long>(0, static_cast<long>(base_) + delta));
    indent_ = base_;
  }
  void Line(const std::string& text) { out_ += text + "\n"; }
  void Flush() {
    std::string line;
    if (!tag_.empty()) {
      line = std::string(tagIndent_, ' ') + tag_;
      tag_.clear();
      if (line.size() + 2 > indent_ || words_.empty()) {
        out_ += line + "\n";
        line.clear();
      }
    }
    std::istringstream in(words_);
    words_.clear();
    for (std::string word; in >> word;) {
      if (line.empty()) {
        line = std::string(indent_, ' ') + word;
      } else if (line.size() < indent_) {
        line += std::string(indent_ - line.size(), ' ') + word;
      } else if (line.size() + 1 + word.size() > kWidth) {
        out_ += line + "\n";
        line = std::string(indent_, ' ') + word;
      } else {
        line += ' ' + word;
      }
    }
    if (!line.empty()) out_ += line + "\n";
  }
  std::string Text() {
    Flush();
    while (out_.size() >= 2 && out_.substr(out_.size() - 2) == "\n\n") out_.pop_back();
    return out_;
  }

 private:
  std::string out_, words_, tag_;
  size_t base_ = 0, indent_ = 0, tagIndent_ = 0;
};

bool HelpSection(const std::string& name) {
  return name == "OPTIONS" || name == "ENVIRONMENT" || name == "EXIT STATUS" || name == "EXAMPLES";
}

}  // namespace

std::string RenderManPageHelp(std::string_view page) {
  HelpWriter help;
  std::vector<std::string> usage;  // SYNOPSIS lines
  std::string section;
  bool take = false;             // the current section goes into the help
  bool descriptionOpen = false;  // within the DESCRIPTION's first paragraph
  bool descriptionDone = false;
  bool fill = true;
  bool tagNext = false;  // the next text line is a .TP tag
  bool usageBreak = true;

  auto text = [&](const std::string& plain) {
    if (section == "SYNOPSIS") {
      if (usageBreak || usage.empty()) usage.emplace_back();
      usageBreak = false;
      if (!usage.back().empty() && !plain.empty()) usage.back() += ' ';
      usage.back() += plain;
      return;
    }
    if (!take && !descriptionOpen) return;
    if (tagNext) {
      tagNext = false;
      help.Tag(plain);
    } else if (fill) {
      help.Words(plain);
    } else {
      help.Verbatim(plain);
    }
  };

  std::istringstream lines{std::string(page)};
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(".\\\"", 0) == 0 || line.rfind("'\\\"", 0) == 0) continue;
    if (line.empty() || (line[0] != '.' && line[0] != '\'')) {
      text(PlainText(line));
      continue;
    }
    const size_t space = line.find(' ');
    const std::string macro = line.substr(1, space == std::string::npos ? space : space - 1);
    const std::vector<std::string> args =
        MacroArguments(space == std::string::npos ? "" : std::string_view(line).substr(space + 1));
    std::string joined;
    if (macro == "SH") {
      for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
      if (descriptionOpen) {
        descriptionOpen = false;
        descriptionDone = true;
      }
      section = joined;
      take = HelpSection(section);
      fill = true;
      tagNext = false;
      if (section == "DESCRIPTION" && !descriptionDone) {
        descriptionOpen = true;
        help.Paragraph();
        help.Blank();
      } else if (take) {
        help.Section(Heading(section));
      }
    } else if (macro == "SS") {
      for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
      if (take) {
        help.Paragraph();
        help.Blank();
        help.Line(std::string(kSectionIndent, ' ') + PlainText(joined) + ":");
      }
    } else if (macro == "PP" || macro == "LP" || macro == "P") {
      usageBreak = true;
      if (descriptionOpen) {
        descriptionOpen = false;
        descriptionDone = true;
        help.Paragraph();
      } else if (take) {
        help.Paragraph();
        help.Blank();
      }
    } else if (macro == "TP") {
      if (take) tagNext = true;
    } else if (macro == "IP") {
      if (take) {
        help.Paragraph();
        help.Tag(args.empty() ? "" : PlainText(args[0]));
      }
    } else if (macro == "RS" || macro == "RE") {
      if (take) help.Indent(macro == "RS" ? 4 : -4);
    } else if (macro == "nf" || macro == "EX") {
      if (take || descriptionOpen) help.Flush();
      fill = false;
    } else if (macro == "fi" || macro == "EE") {
      fill = true;
    } else if (macro == "br") {
      usageBreak = true;
      if (take || descriptionOpen) help.Flush();
    } else if (macro == "sp") {
      if (take) help.Blank();
    } else if (macro == "B" || macro == "I" || macro == "SM") {
      for (const std::string& a : args) joined += (joined.empty() ? "" : " ") + a;
      text(PlainText(joined));
    } else if (macro == "BR" || macro == "RB" || macro == "IR" || macro == "RI" || macro == "BI" ||
               macro == "IB") {
      for (const std::string& a : args) joined += a;
      text(PlainText(joined));
    }
    // .TH and anything else: nothing in the help.
  }

  std::string out;
  for (size_t i = 0; i < usage.size(); ++i)
    if (!usage[i].empty()) out += (out.empty() ? "Usage: " : "  or:  ") + usage[i] + "\n";
  const std::string rest = help.Text();
  return rest.empty() ? out : out + "\n" + rest;
}

std::string ManPageUsage(std::string_view page) {
  const std::string help = RenderManPageHelp(page);
  const size_t end = help.find("\n\n");
  return end == std::string::npos ? help : help.substr(0, end + 1);
}

}  // namespace ql
