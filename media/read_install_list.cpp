#include "media/read_install_list.h"

namespace ql {

void ReadInstallList(RunContext&) {}

}  // namespace ql
