#include "term/scripted_display.h"

namespace ql {

std::optional<int> ScriptedDisplay::ReadKey() {
  if (next_ >= keys_.size()) throw KeysUsedUp{};
  return static_cast<unsigned char>(keys_[next_++]);
}

}  // namespace ql
