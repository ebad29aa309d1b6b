#include "dos/drive.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>

#include "dos/dos_path.h"
#include "host/real_path.h"
#include "image/fat_image.h"

namespace ql {
namespace {

class FolderDrive : public Drive {
 public:
  explicit FolderDrive(std::string root) : root_(std::move(root)) {}
  const std::string& Root() const override { return root_; }
  std::optional<std::string> Label() const override { return std::nullopt; }
  bool Ready(const std::string&, bool) const override { return true; }
  bool HasRoomFor(const std::string&, unsigned long long, bool) const override { return true; }
  unsigned long long FreeBytes() const override {
    struct statvfs fs {};
    if (statvfs(root_.c_str(), &fs) != 0) return 0;
    return static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
  }
  std::optional<std::string> ImageInfo() const override { return std::nullopt; }
  void Release() override {}
  bool Commit(std::string&) override { return true; }
  std::optional<std::string> FailedNote() const override { return std::nullopt; }

 private:
  std::string root_;
};

class ImageDrive : public Drive {
 public:
  ImageDrive(std::unique_ptr<FatImage> image, std::string root)
      : image_(std::move(image)), root_(std::move(root)) {}
  const std::string& Root() const override { return root_; }
  std::optional<std::string> Label() const override {
    if (image_->Label().empty()) return std::nullopt;
    return image_->Label();
  }
  bool Ready(const std::string& hostDir, bool subtree) const override {
    return image_->Unfold(hostDir, subtree);
  }
  bool HasRoomFor(const std::string& hostPath, unsigned long long size,
                  bool directory) const override {
    return image_->HasRoomFor(hostPath, size, directory);
  }
  unsigned long long FreeBytes() const override { return image_->FreeBytes(); }
  std::optional<std::string> ImageInfo() const override { return image_->InfoFile(); }
  void Release() override {
    if (!image_->Writable()) image_->Close();
  }
  bool Commit(std::string& error) override { return image_->Commit(error); }
  std::optional<std::string> FailedNote() const override {
    if (!image_->Writable() || !image_->Owner()) return std::nullopt;
    return "the disk image " + image_->Image() +
           (image_->MetFullDisk() ? ": disk full, so it is unchanged"
                                  : ": the session failed, so it is unchanged");
  }

 private:
  std::unique_ptr<FatImage> image_;
  std::string root_;
};

bool IsDirectory(const std::optional<std::string>& path) {
  struct stat st {};
  return path && stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::unique_ptr<Drive> OpenDrive(const std::string& variable, const std::string& value,
                                 const std::string& imageInfo, bool writable, std::string& error) {
  std::optional<std::string> real = RealPath(value);
  struct stat st {};
  std::unique_ptr<FatImage> image;
  if (real && stat(real->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    image = FatImage::Open(*real, writable, error);
    if (!image) {
      error = variable + ": " + error;
      return nullptr;
    }
    real = RealPath(image->Tree());
  } else if (!imageInfo.empty() && IsDirectory(real)) {
    image = FatImage::Attach(imageInfo, error);
    if (!image) return nullptr;
  }
  if (!IsDirectory(real)) {
    error = variable + "=" + value + ": no such directory for drive " +
            variable.substr(variable.size() - 1) + ":";
    return nullptr;
  }
  if (image) return std::make_unique<ImageDrive>(std::move(image), *real);
  return std::make_unique<FolderDrive>(*real);
}

}  // namespace ql
