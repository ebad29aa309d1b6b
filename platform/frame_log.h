// Appends every complete frame to a file (QLSETUP_SCREEN): "frame N", 25
// rows of 80 characters in UTF-8, 25 rows of 80 hex foreground colours,
// "cursor C R". A taller screen's header is "frame N 80xH", with H rows of
// each. Tests, benchmarks and people read screens from it.
#pragma once

#include <string>

#include "platform/console.h"

namespace ql {

std::string FormatFrame(const Screen& screen, int number);

class FrameLog : public FrameListener {
 public:
  explicit FrameLog(std::string path) : path_(std::move(path)) {}
  void OnFrame(const Screen& screen) override;

 private:
  std::string path_;
  int count_ = 0;
};

}  // namespace ql
