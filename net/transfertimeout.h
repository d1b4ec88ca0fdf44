#ifndef TRANSFERTIMEOUT_H
#define TRANSFERTIMEOUT_H

// Silence after which any request of the updater fails: 30 seconds. Tests
// shorten it for the whole process; nothing a user can reach changes it.
int defaultTransferTimeout();
void setDefaultTransferTimeout(int msecs);

// The slowest progress a request may make: 1 KiB/s, averaged over windows of
// 15 s. A 2G (GPRS) link still carries a few KiB/s, enough for the six parts
// in flight; a trickle fails within one window, so a part's four attempts
// end within about a minute. Tests shorten the window.
int minimumTransferRate();                 // bytes per second
int transferRateWindow();                  // milliseconds
void setTransferRateBounds(int bytesPerSecond, int windowMsecs);

#endif // TRANSFERTIMEOUT_H
