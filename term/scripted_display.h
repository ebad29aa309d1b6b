// A display whose keys are given in advance. Asking for one more key than
// it holds throws KeysUsedUp, so a tool learns that the dialogue wanted more
// than the keys it meant to press, and the dialogue stops there.
#pragma once

#include <string>

#include "term/console.h"

namespace ql {

struct KeysUsedUp {};

class ScriptedDisplay : public Display {
 public:
  explicit ScriptedDisplay(std::string keys) : keys_(std::move(keys)) {}
  void Show(const Screen&) override {}
  std::optional<int> ReadKey() override;
  size_t used() const { return next_; }

 private:
  std::string keys_;
  size_t next_ = 0;
};

}  // namespace ql
