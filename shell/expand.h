// Expansion of a batch line before it is parsed, as the DOS command
// interpreter does it: %0 to %9 are the batch's arguments (after any shift),
// %NAME% the value of an environment variable, %% one percent sign; a
// percent sign with nothing to pair with is dropped.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql {

struct BatchArgs {
  std::vector<std::string> words;  // words[0] is the batch name as invoked
  std::size_t shift = 0;           // SHIFT moves every %n one word on
  // %n: the word n places after the shift, empty when there is none.
  std::string Arg(int n) const;
};

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

std::string ExpandBatchLine(std::string_view line, const BatchArgs& args, const EnvLookup& env);

}  // namespace ql
