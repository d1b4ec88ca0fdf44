#include "relaunch.h"

#include "util/terminalprocess.h"

bool relaunchTerminalIfRequested(int loopResult)
{
    if (loopResult != kRelaunchExitCode)
        return false;
    startTerminal();
    return true;
}
