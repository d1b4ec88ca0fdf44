#ifndef E2EHOOKS_H
#define E2EHOOKS_H

#include <QString>

// Compiled into the end-to-end build of the updater only.

// The server host from UPDATER_E2E_SERVER_HOST, or the compiled one. A name
// that is not loopback lets requests go through a proxy (Qt never proxies
// loopback hosts).
QString e2eServerHost(const QString &compiled);

// With UPDATER_E2E_CRASH set to "qfatal", "exception" or "segv", the process
// ends that way once the terminal has been stopped, after writing the time
// (seconds since the epoch) to the file named by UPDATER_E2E_CRASH_STAMP.
void installE2eCrashHook();

#endif // E2EHOOKS_H
