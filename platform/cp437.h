// Code page 437 as Unicode, the control range included, so every byte of the
// screen model has a visible glyph and none reaches a terminal as a control.
#pragma once

#include <cstdint>
#include <string>

namespace ql {

char32_t Cp437ToUnicode(uint8_t byte);
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace ql
