#include "fontwarmup.h"

#include <QFontDatabase>
#include <QStringList>

#include <system_error>

namespace platform {

TFontWarmUp::TFontWarmUp(std::function<void()> more) : more_(std::move(more))
{
    try {
        // The thread uses only this object's members, and the object waits for it.
        thread_ = std::thread([this] {
            // The database is safe to use from any thread.
            QFontDatabase::families();
            if (more_) more_();
        });
    } catch (const std::system_error&) {
        // No thread to spare: the first text reads the fonts, as it would anyway, and the
        // caller's reading is done here.
        if (more_) more_();
    }
}

TFontWarmUp::~TFontWarmUp()
{
    Wait();
}

void TFontWarmUp::Wait()
{
    if (thread_.joinable()) thread_.join();
}

} // namespace platform
