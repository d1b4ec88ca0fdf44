#include "app/relaunch.h"

#include "update/runresult.h"
#include "util/terminalguard.h"
#include "util/terminalprocess.h"

int relaunchCodeFor(const RunResult &)
{
    return kRelaunchExitCode;
}

bool relaunchTerminalIfRequested(int loopResult, const QString &installDir)
{
    // Once stopped, the terminal comes back however the loop ended, and
    // through the guard, so that no later way out starts it a second time.
    if (TerminalGuard::isArmed())
        return TerminalGuard::fire();
    if (loopResult != kRelaunchExitCode)
        return false;
    startTerminal(installDir);
    return true;
}
