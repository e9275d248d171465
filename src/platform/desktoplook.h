#pragma once
// The desktop's own look for controls inside the skinned windows.
class QWidget;

namespace platform {

// Gives a control, and what it holds, the desktop's light look: dark captions on light
// tabs, buttons, frames and headers, instead of the window's colours, which are meant for
// the dark skin. Only those colours are set; a control's own text and base colours stay.
void UseDesktopLook(QWidget* w);

} // namespace platform
