#include "app/relaunch.h"

#include "util/terminalguard.h"
#include "util/terminalprocess.h"

bool relaunchTerminalIfRequested(int loopResult)
{
    // Once stopped, the terminal comes back however the loop ended, and
    // through the guard, so that no later way out starts it a second time.
    if (TerminalGuard::isArmed())
        return TerminalGuard::fire();
    if (loopResult != kRelaunchExitCode)
        return false;
    startTerminal();
    return true;
}
