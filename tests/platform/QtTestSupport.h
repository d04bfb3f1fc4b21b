#pragma once
// Helpers for the tests that run windows on the Qt host.

#include <QWidget>
#include <vector>

#include "platform/Dialog.h"
#include "platform/QtWindowHost.h"

// True when the tests run on a desktop of their own with a window manager and a tray host
// (CORVINETTA_TEST_DESKTOP), false under the offscreen platform.
bool UnderWindowManager();

// The ids of the tab stops in the order Tab visits them, from the template's first control.
inline std::vector<int> TabOrder(const CQtWindowHost& host, const CDialog& dialog) {
    const DialogTemplate& t = dialog.Template();
    std::vector<int> order;
    QWidget* first = host.Control(dialog, t.controls[0].id);
    QWidget* widget = first;
    do {
        for (size_t i = 0; i < t.controlCount; ++i) {
            const int id = t.controls[i].id;
            if (id != IDC_STATIC && host.Control(dialog, id) == widget &&
                (widget->focusPolicy() & Qt::TabFocus) != 0) {
                order.push_back(id);
            }
        }
        widget = widget->nextInFocusChain();
    } while (widget != nullptr && widget != first && order.size() < 40);
    return order;
}
