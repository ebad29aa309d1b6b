// The console without a terminal: keys come from a file descriptor one byte
// at a time, read unbuffered so that chained runs sharing one input never
// take each other's keys. The end of input is final.
#pragma once

#include "term/console.h"

namespace ql {

class HeadlessDisplay : public Display {
 public:
  explicit HeadlessDisplay(int fd) : fd_(fd) {}
  void Show(const Screen&) override {}
  std::optional<int> ReadKey() override;

 private:
  int fd_;
  bool ended_ = false;
};

}  // namespace ql
