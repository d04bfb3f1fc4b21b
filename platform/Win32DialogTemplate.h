#pragma once
// The dialog template in the system's binary form, built at run time from the program's
// template table: a DLGTEMPLATE with DS_SETFONT (so that dialog units are those of the
// template's font, "MS Sans Serif" 8 pt when it names none) and a DLGITEMTEMPLATE record per
// control, each on a DWORD boundary, with the texts in UTF-16. CreateDialogIndirectParamW
// takes the words as they are.

#include <cstdint>
#include <vector>

#include "platform/DialogTemplate.h"

std::vector<uint16_t> BuildDialogTemplate(const DialogTemplate& dialogTemplate);

// A combo box's height in the system's template covers its dropped list as well, about eight
// lines of the dialog font below the field; the system sizes the closed field from the font.
constexpr int kDroppedListHeight = 80;
// The height of a control in the system's template, in dialog units.
int TemplateHeight(const ControlTemplate& control);
