// The menu exactly as the installer draws it, on the installer's own screen
// model: banner and disk id on a cleared screen, then RunMenu's drawing, up
// to the moment it waits for the first key.
#pragma once

#include <filesystem>

#include "media/install_list.h"
#include "term/console.h"

namespace ql {

// letter: the source drive the disk folder stands for.
Screen DrawMenuScreen(const InstallList& list, const std::filesystem::path& folder, char letter);

// The screen as text: 25 rows in UTF-8, trailing blanks dropped.
std::string ScreenText(const Screen& screen);

}  // namespace ql
