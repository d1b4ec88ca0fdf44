/*
 * Holds the process-wide time-out and rate bounds in atomics, so a test can change them while
 * requests on other threads read them. The defaults are 30000 ms, 1024 bytes per second and a
 * 15000 ms window.
 */
#include "net/transfertimeout.h"

#include <atomic>

namespace {
std::atomic<int> s_timeout{30000};
std::atomic<int> s_minimumRate{1024};
std::atomic<int> s_rateWindow{15000};
} // namespace

int defaultTransferTimeout()
{
    return s_timeout.load();
}

void setDefaultTransferTimeout(int msecs)
{
    s_timeout.store(msecs);
}

int minimumTransferRate()
{
    return s_minimumRate.load();
}

int transferRateWindow()
{
    return s_rateWindow.load();
}

void setTransferRateBounds(int bytesPerSecond, int windowMsecs)
{
    s_minimumRate.store(bytesPerSecond);
    s_rateWindow.store(windowMsecs);
}
