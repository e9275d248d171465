#pragma once
// The font configuration read ahead. Fontconfig reads its configuration files and font
// caches the first time any text is measured: some milliseconds that the first labelled
// control would wait for. Made once the application object exists, this reads them on a
// thread of its own while the main window's first parts are being made; Qt's font database
// then finds the work done. (Made before the application object, it only slows the
// display connection, which keeps both processors busy.) The object waits for the thread
// when it goes.
#include <thread>

namespace platform {

class TFontWarmUp
{
public:
    TFontWarmUp();
    ~TFontWarmUp();
    TFontWarmUp(const TFontWarmUp&) = delete;
    TFontWarmUp& operator=(const TFontWarmUp&) = delete;

private:
    std::thread thread_;
};

} // namespace platform
