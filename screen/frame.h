// A rectangle of single or double box-drawing lines, drawn edge by edge.
#pragma once

#include <cstdint>

#include "term/console.h"

namespace ql {

// Columns first, then rows; the caller keeps left < right and top < bottom on
// the screen. doubleLine non-zero draws double lines. Cells inside the frame
// are not touched.
void DrawFrame(Console& console, int16_t left, int16_t right, int16_t top, int16_t bottom,
               int16_t doubleLine, int16_t colour);

}  // namespace ql
