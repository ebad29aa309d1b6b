// XCOPY, MOVE, DELTREE, ATTRIB and CHOICE: the DOS programs every DOS 5/6
// machine has, built in. Each works through the DOS machine, so it keeps to
// the drive like every other command.
#include "shell/builtins.h"

namespace ql {

void RunXcopy(CommandContext& ctx, std::string_view) {
  ctx.out.Line("Bad command or file name");  // being built
}
void RunMove(CommandContext& ctx, std::string_view) {
  ctx.out.Line("Bad command or file name");  // being built
}
void RunDeltree(CommandContext& ctx, std::string_view) {
  ctx.out.Line("Bad command or file name");  // being built
}
void RunAttrib(CommandContext& ctx, std::string_view) {
  ctx.out.Line("Bad command or file name");  // being built
}
void RunChoice(CommandContext& ctx, std::string_view) {
  ctx.out.Line("Bad command or file name");  // being built
}

}  // namespace ql
