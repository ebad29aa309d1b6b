// The values one run shares between its steps. Every step receives the
// context; nothing lives in globals, so each test can start a fresh run.
// It lives with the install list, below every layer that reads it.
#pragma once

#include <string>

#include "dos/dos.h"
#include "media/install_list.h"
#include "term/console.h"

namespace ql {

enum class ChoiceKind { None = 0, Archive = 1, Script = 2, Everything = 3, Quit = 4 };

// The two addresses the banner shows; each fits in 28 characters.
struct BannerSettings {
  const char* mailingListAddress = "quillet-l@lists.quillet.org";
  const char* supportAddress = "support@quillet.org";
};

struct RunContext;
using RunStep = void (*)(RunContext& ctx);

// What the failure exit reaches back to in the layers above the one that
// fails, given to it here rather than through an upward include. StartRun
// (driver/run.h) sets the screen's; OpenInstallBatch sets the batch's.
struct FailureHooks {
  RunStep drawBanner = nullptr;         // banner and disk id
  RunStep showHelp = nullptr;           // banner, disk id and the usage help
  RunStep writeErrorTrailer = nullptr;  // while the install batch is open
};

struct RunContext {
  RunContext(Console& c, Dos& d) : console(c), dos(d) {}

  Console& console;
  Dos& dos;
  BannerSettings settings;
  FailureHooks onFailure;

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
  std::string failureCause;       // what the host said about it, when known
};

}  // namespace ql
