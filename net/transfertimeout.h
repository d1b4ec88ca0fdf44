#ifndef TRANSFERTIMEOUT_H
#define TRANSFERTIMEOUT_H

// Silence after which any request of the updater fails: 30 seconds. Tests
// shorten it for the whole process; nothing a user can reach changes it.
int defaultTransferTimeout();
void setDefaultTransferTimeout(int msecs);

#endif // TRANSFERTIMEOUT_H
