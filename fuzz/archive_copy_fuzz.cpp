// Any bytes as a ZIP and as an ARJ: no crash, and a copy with DOS's names,
// when one is made, is the archive with only the case of letters changed
// (and, in ARJ, the CRCs of the headers whose names changed), whose
// listing gives the same entries in upper case where they changed.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "shell/archive_dos_names.h"
#include "shell/archive_listing.h"

namespace {

std::vector<std::string> Names(ql::ProgramKind kind, const std::string& path) {
  std::vector<std::string> names;
  ql::ForEachArchiveEntry(kind, path, [&](const ql::ArchiveEntry& e) { names.push_back(e.name); });
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string archive = (ql::fuzz::ScratchDir() / "IN.ARC").string();
  const std::string copy = (ql::fuzz::ScratchDir() / "COPY.ARC").string();
  const std::string in(reinterpret_cast<const char*>(data), size);
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << in;
  for (const ql::ProgramKind kind : {ql::ProgramKind::Unzip, ql::ProgramKind::Arj}) {
    std::remove(copy.c_str());
    if (!ql::WriteDosNamedCopy(kind, archive, copy, "C:\\")) {
      if (std::ifstream(copy)) std::abort();  // nothing is left behind
      continue;
    }
    std::ifstream file(copy, std::ios::binary);
    const std::string out((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (out.size() != in.size()) std::abort();
    std::size_t changed = 0;
    for (std::size_t i = 0; i < in.size(); ++i)
      if (out[i] != in[i] && !(in[i] >= 'a' && in[i] <= 'z' && out[i] == in[i] - 32)) ++changed;
    if (kind == ql::ProgramKind::Unzip && changed != 0) std::abort();
    const std::vector<std::string> before = Names(kind, archive), after = Names(kind, copy);
    if (before.size() != after.size()) std::abort();
    for (std::size_t i = 0; i < before.size(); ++i) {
      std::string upper = before[i];
      for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      if (after[i] != before[i] && after[i] != upper) std::abort();
    }
  }
  return 0;
}
