#include "platform/text_file.h"

namespace ql {

struct TextFile::Impl {};

std::unique_ptr<TextFile> TextFile::Open(const std::string&, Mode) { return nullptr; }
TextFile::TextFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TextFile::~TextFile() = default;
int TextFile::ReadFormatted(const char*, ...) { return -1; }
bool TextFile::ReadLine(char*, int) { return false; }
bool TextFile::AtEndOfFile() const { return true; }
int TextFile::WriteFormatted(const char*, ...) { return -1; }
int TextFile::Close() { return -1; }

}  // namespace ql
