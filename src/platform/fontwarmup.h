#pragma once
// Work read ahead at start, on a thread of its own, while the main window's first parts are
// being made.
//
// Fonts: the first text measured makes fontconfig read its configuration files and font
// caches and Qt list every font: some milliseconds that the first labelled control would
// wait for. The thread asks Qt's font database for its list first. The database does that
// work once, under its own lock: the main thread finds it done, or waits for it to be done
// when it comes while the thread is at it; fontconfig's reading is never done twice.
// Made once the application object exists: made before it, the thread slows the display
// connection, which keeps both processors busy, by far more than it saves.
//
// Then the thread runs the caller's own reading ahead (`more`), which must need nothing of
// the user-interface thread. The object waits for the thread when it goes, and Wait waits
// for it before.
#include <functional>
#include <thread>

namespace platform {

class TFontWarmUp
{
public:
    explicit TFontWarmUp(std::function<void()> more = {});
    ~TFontWarmUp();
    TFontWarmUp(const TFontWarmUp&) = delete;
    TFontWarmUp& operator=(const TFontWarmUp&) = delete;

    // Waits until the fonts and the caller's reading are done.
    void Wait();

private:
    std::function<void()> more_;
    std::thread thread_;
};

} // namespace platform
