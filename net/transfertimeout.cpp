#include "transfertimeout.h"

#include <atomic>

namespace {
std::atomic<int> s_timeout{30000};
} // namespace

int defaultTransferTimeout()
{
    return s_timeout.load();
}

void setDefaultTransferTimeout(int msecs)
{
    s_timeout.store(msecs);
}
