// Code page 437 as Unicode, the control range included, so every byte of the
// screen model has a visible glyph and none reaches a terminal as a control.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ql {

char32_t Cp437ToUnicode(uint8_t byte);

// UTF-8, both ways: the one encoder and the one decoder.
void AppendUtf8(std::string& out, char32_t codePoint);

struct Utf8Char {
  enum class Status { Ok, Truncated, Invalid };
  Status status = Status::Invalid;
  char32_t codePoint = 0;  // when Ok
  // Bytes it takes: the whole character when Ok; what there is when
  // Truncated; for Invalid, 1 for a byte that cannot start a character, the
  // bytes before the one that breaks a sequence off, or the whole sequence
  // of an overlong form, a surrogate or a value past U+10FFFF.
  size_t length = 1;
};

// The character at the start of bytes (not empty).
Utf8Char DecodeUtf8Char(std::string_view bytes);

// A whole text; false (out holding what came before) on any malformed or
// cut-off character.
bool DecodeUtf8(std::string_view bytes, std::u32string& out);

}  // namespace ql
