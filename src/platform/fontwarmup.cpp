#include "fontwarmup.h"

#include <fontconfig/fontconfig.h>

#include <system_error>

namespace platform {

TFontWarmUp::TFontWarmUp()
{
    try {
        // Fontconfig makes its one configuration safely from any thread: a second caller
        // that comes before this one is done makes its own and keeps the first made.
        thread_ = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
        // No thread to spare: the first text reads the configuration, as it would anyway.
    }
}

TFontWarmUp::~TFontWarmUp()
{
    if (thread_.joinable()) thread_.join();
}

} // namespace platform
