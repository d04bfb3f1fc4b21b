/*
 * Holds the program's icons as compiled-in XPM images and finds one by its id.
 */
#include "ui/Icons.h"

#include "ui/icons/icon-128-16.xpm"
#include "ui/icons/icon-128-32.xpm"
#include "ui/icons/icon-129-16.xpm"
#include "ui/icons/icon-129-32.xpm"
#include "ui/icons/icon-130-16.xpm"
#include "ui/icons/icon-130-32.xpm"
#include "ui/icons/icon-131-16.xpm"
#include "ui/icons/icon-131-32.xpm"
#include "ui/icons/icon-132-16.xpm"
#include "ui/icons/icon-132-32.xpm"

namespace {

// Rows must run from 128 without gaps, since the lookup goes by position and doesn't check the
// stored id.
const IconImage s_icons[kIconCount] = {
    {128, icon_128_32_xpm, icon_128_16_xpm}, {129, icon_129_32_xpm, icon_129_16_xpm},
    {130, icon_130_32_xpm, icon_130_16_xpm}, {131, icon_131_32_xpm, icon_131_16_xpm},
    {132, icon_132_32_xpm, icon_132_16_xpm},
};

}  // namespace

const IconImage& ProgramIcon(int id) {
    // Id 130 gives row 2; 127 gives -1 and 133 gives 5, both outside the table, so row 0 is
    // returned.
    const int index = id - kFirstIcon;
    return index >= 0 && index < kIconCount ? s_icons[index] : s_icons[0];
}
