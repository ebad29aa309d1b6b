// DOS devices named in commands and redirections: a path names a device when
// its last part is a device name (any extension) and the directory before it
// exists, as on DOS. NUL takes everything and gives nothing, CON is the
// session's console and keyboard; the ports (PRN, AUX, COM1-COM4, LPT1-LPT3)
// and CLOCK$ are not on this machine, so using them fails with DOS's message.
#pragma once

#include <string>
#include <string_view>

#include "dos/dos_machine.h"
#include "dos/dos_name.h"

namespace ql {

// The device a path names, or DosDevice::None (also when its directory is
// missing: that path names nothing).
DosDevice DeviceAt(const DosMachine& dos, std::string_view path);

struct DeviceStream {
  int fd = -1;         // -1 when refused
  bool owned = false;  // the caller closes it
  std::string error;   // DOS's message when refused
};

// Where writing to the device goes: NUL to /dev/null, CON to the console.
DeviceStream OpenDeviceForWrite(DosDevice device, std::string_view path, int consoleFd);
// What reading the device gives: NUL nothing, CON the keyboard.
DeviceStream OpenDeviceForRead(DosDevice device, std::string_view path, int keyboardFd);

}  // namespace ql
