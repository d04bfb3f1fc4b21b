#pragma once
// The program's five icons, 128 to 132: the tray animation frames; 128 is also the windows'
// own icon.

#include "platform/WindowHost.h"

constexpr int kFirstIcon = 128;
constexpr int kIconCount = 5;

// The icon with this id; icon 128 for an id outside 128 to 132.
const IconImage& ProgramIcon(int id);
