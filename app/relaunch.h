#ifndef RELAUNCH_H
#define RELAUNCH_H

#include <QString>

struct RunResult;

// The event-loop result that asks for the terminal to be started again.
constexpr int kRelaunchExitCode = 773;

// The event-loop result a finished run ends with. Every end of a run starts
// the terminal again, whether the update was applied or not.
int relaunchCodeFor(const RunResult &result);

// Starts installDir's terminal when the event loop ended with
// kRelaunchExitCode; any other result starts nothing. Once the terminal
// guard is armed, the guard makes the start, whatever the result, unless a
// start was made already. True when a start was attempted.
bool relaunchTerminalIfRequested(int loopResult, const QString &installDir);

#endif // RELAUNCH_H
