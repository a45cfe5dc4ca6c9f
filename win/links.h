#pragma once

#include <string>

namespace win {

// Whether the last step of `path` is a symbolic link, a junction or any
// other reparse point: what a program that writes where it is told must not
// follow. A link higher up the path is the user's own layout and is not
// looked at. False when nothing stands at `path`, a link to nothing
// included, which some systems (Wine) show as nothing at all: a file is
// therefore written with CREATE_NEW, which refuses such a link too.
bool IsLink(const std::wstring& path);

}  // namespace win
