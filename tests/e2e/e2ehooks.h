#ifndef E2EHOOKS_H
#define E2EHOOKS_H

#include <QString>

// Compiled into the end-to-end build of the updater only.

// The server host from UPDATER_E2E_SERVER_HOST, or the compiled one. A name
// that is not loopback lets requests go through a proxy (Qt never proxies
// loopback hosts).
QString e2eServerHost(const QString &compiled);

// UPDATER_E2E_COMMIT_PAUSE="<step>:<marker file>" holds the commit after
// that step, so that a test can kill it there.
// UPDATER_E2E_CRASH set to "qfatal", "exception" or "segv" ends the process
// that way once the terminal has been stopped, after writing the time
// (seconds since the epoch) to the file named by UPDATER_E2E_CRASH_STAMP.
void installE2eHooks();

#endif // E2EHOOKS_H
