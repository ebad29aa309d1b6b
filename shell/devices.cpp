#include "shell/devices.h"

#include <fcntl.h>

#include <filesystem>

#include "dos/dos_path.h"

namespace ql {

DosDevice DeviceAt(const DosMachine& dos, std::string_view path) {
  const DosDevice device = DosDeviceOf(path);
  if (device == DosDevice::None) return device;
  const std::string dir = SplitDosPath(path).dir;
  if (dir.empty()) return device;
  const auto resolved = dos.Resolve(dir);
  std::error_code ec;
  const bool there =
      resolved && resolved->exists && std::filesystem::is_directory(resolved->hostPath, ec);
  return there ? device : DosDevice::None;
}

DeviceStream OpenDeviceForWrite(DosDevice device, std::string_view path, int consoleFd) {
  DeviceStream stream;
  if (device == DosDevice::Con) {
    stream.fd = consoleFd;
  } else if (device == DosDevice::Nul) {
    stream.fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    stream.owned = stream.fd >= 0;
  } else {
    stream.error = "Write fault error writing device " + DosDeviceName(path);
  }
  return stream;
}

DeviceStream OpenDeviceForRead(DosDevice device, std::string_view path, int keyboardFd) {
  DeviceStream stream;
  if (device == DosDevice::Con) {
    stream.fd = keyboardFd;
  } else if (device == DosDevice::Nul) {
    stream.fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    stream.owned = stream.fd >= 0;
  } else {
    stream.error = "Read fault error reading device " + DosDeviceName(path);
  }
  return stream;
}

}  // namespace ql
