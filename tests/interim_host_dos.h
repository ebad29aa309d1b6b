// Interim: a plain host-folder DOS for tests until the real host layer is in.
#pragma once

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace ql::test {

class InterimHostDos : public Dos {
 public:
  explicit InterimHostDos(char** envp) {
    for (char** e = envp; *e; ++e) {
      std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = entry.substr(0, eq), value = entry.substr(eq + 1);
      if (name.rfind("QLSETUP_DRIVE_", 0) == 0 && name.size() == 15)
        drives_[name[14] - 'A'] = value;
      else if (name == "QLSETUP_PATH")
        env_["PATH"] = value;
      else
        env_[name] = value;
    }
  }
  void SelectDrive(int drive) override {
    if (drives_.count(drive)) current_ = drive;
  }
  int GetDriveDirectory(int drive, char* buffer) override {
    const int d = drive == 0 ? current_ : drive - 1;
    if (!drives_.count(d)) return -1;
    std::snprintf(buffer, 64, "%s", cwd_[d].c_str());
    return 0;
  }
  int ChangeDirectory(const char* path) override {
    auto r = Resolve(path);
    if (!r || !std::filesystem::is_directory(r->host)) return -1;
    cwd_[r->drive] = r->dos;
    return 0;
  }
  int MakeDirectory(const char* path) override {
    auto r = Resolve(path);
    if (!r || ::mkdir(r->host.c_str(), 0777) != 0) return -1;
    return 0;
  }
  int FindFile(const char* pattern, FindRecord* record, int mask) override {
    std::string p = pattern;
    const auto slash = p.find_last_of("\\:");
    std::string dir = slash == std::string::npos ? "" : p.substr(0, slash + 1);
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    auto r = Resolve(dir.empty() ? "." : dir);
    if (!r) return -1;
    std::error_code ec;
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(r->host, ec)) {
      const std::string name = e.path().filename().string();
      if (name[0] == '.') continue;
      if (e.is_directory() && !(mask & kDirectories)) continue;
      if (fnmatch(Upper(last).c_str(), Upper(name).c_str(), 0) == 0) names.push_back(Upper(name));
    }
    if (names.empty()) return -1;
    std::sort(names.begin(), names.end());
    std::snprintf(record->name, sizeof record->name, "%s", names[0].c_str());
    return 0;
  }
  std::optional<std::string> GetEnvironment(const char* name) override {
    auto it = env_.find(name);
    if (it == env_.end()) return std::nullopt;
    return it->second;
  }
  bool SearchPath(const char* fileName) override {
    std::vector<std::string> tries = {fileName};
    std::string path = env_["PATH"];
    for (size_t start = 0; !path.empty() && start <= path.size();) {
      size_t end = path.find(';', start);
      if (end == std::string::npos) end = path.size();
      tries.push_back(path.substr(start, end - start) + "\\" + fileName);
      start = end + 1;
    }
    for (auto& t : tries) {
      auto r = Resolve(t);
      if (r && std::filesystem::exists(r->host)) return true;
    }
    return false;
  }
  int RunCommand(const char*, Console&) override { return -1; }
  TextFile* OpenTextFile(const char* path, const char* mode) override {
    auto r = Resolve(path);
    if (!r) return nullptr;
    struct stat st;
    if (mode[0] == 'w' && ::stat(r->host.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR))
      return nullptr;  // DOS read-only, also for root
    auto f = TextFile::Open(r->host, mode[0] == 'w' ? TextFile::Mode::Write : TextFile::Mode::Read);
    if (!f) return nullptr;
    files_.push_back(std::move(f));
    return files_.back().get();
  }
  int CloseFile(TextFile* file) override {
    for (auto it = files_.begin(); it != files_.end(); ++it) {
      if (it->get() != file) continue;
      const int result = file->Close();
      files_.erase(it);
      return result;
    }
    return -1;
  }
  void CloseAllFiles() override { files_.clear(); }

 private:
  struct Resolved {
    int drive;
    std::string dos;  // without drive and leading backslash
    std::string host;
  };
  static std::string Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  std::optional<Resolved> Resolve(std::string path) {
    int drive = current_;
    if (path.size() >= 2 && path[1] == ':') {
      drive = std::toupper(static_cast<unsigned char>(path[0])) - 'A';
      path = path.substr(2);
    }
    if (!drives_.count(drive)) return std::nullopt;
    std::vector<std::string> parts;
    std::string base = path.size() && path[0] == '\\' ? "" : cwd_[drive];
    std::string all = base + "\\" + path;
    for (size_t start = 0; start <= all.size();) {
      size_t end = all.find('\\', start);
      if (end == std::string::npos) end = all.size();
      std::string part = all.substr(start, end - start);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(part);
      }
      start = end + 1;
    }
    std::filesystem::path host = drives_[drive];
    std::string dos;
    for (auto& part : parts) {
      std::string found = Upper(part);
      std::error_code ec;
      for (auto& e : std::filesystem::directory_iterator(host, ec))
        if (Upper(e.path().filename().string()) == Upper(part)) found = e.path().filename().string();
      host /= found;
      dos += (dos.empty() ? "" : "\\") + Upper(part);
    }
    return Resolved{drive, dos, host.string()};
  }

  std::map<int, std::filesystem::path> drives_;
  std::map<int, std::string> cwd_;
  std::map<std::string, std::string> env_;
  int current_ = 0;
  std::vector<std::unique_ptr<TextFile>> files_;
};

}  // namespace ql::test
