#include "desktoplook.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace platform {

void UseDesktopLook(QWidget* w)
{
    if (!w) return;
    const QPalette desktop = QApplication::palette(w);
    QPalette p = w->palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        for (auto role :
             {QPalette::Window, QPalette::WindowText, QPalette::Button, QPalette::ButtonText})
            p.setColor(group, role, desktop.color(group, role));
    w->setPalette(p);
}

} // namespace platform
