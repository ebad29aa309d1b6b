#include "driver/menu.h"

namespace ql {

ChoiceKind RunMenu(RunContext& ctx) {
  ctx.choiceKind = ChoiceKind::Quit;
  ctx.selection = 17;
  return ctx.choiceKind;
}

}  // namespace ql
