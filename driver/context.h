// The values one run shares between its steps. Every step receives the
// context; nothing lives in globals, so each test can start a fresh run.
#pragma once

#include "media/install_list.h"
#include "platform/console.h"
#include "platform/dos.h"
#include "screen/settings.h"

namespace ql {

enum class ChoiceKind { None = 0, Archive = 1, Script = 2, Everything = 3, Quit = 4 };

struct RunContext {
  RunContext(Console& c, Dos& d) : console(c), dos(d) {}

  Console& console;
  Dos& dos;
  BannerSettings settings;

  char sourceLetter = 0;
  char targetLetter = 0;
  char sourceDir[128] = {};
  char targetRoot[128] = {};
  char fatalMessage[128] = {};

  InstallList installList;
  ChoiceKind choiceKind = ChoiceKind::None;
  int selection = 0;

  TextFile* installBatch = nullptr;  // open between OpenInstallBatch and FinishInstallBatch

  bool menuDrawn = false;         // a failure from then on starts from a clean screen
  const char* failure = nullptr;  // the message FatalExit showed
};

}  // namespace ql
