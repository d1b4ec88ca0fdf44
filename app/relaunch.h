#ifndef RELAUNCH_H
#define RELAUNCH_H

// The event-loop result that asks for the terminal to be started again.
constexpr int kRelaunchExitCode = 773;

// Starts the terminal from the current directory when the event loop ended
// with kRelaunchExitCode; any other result starts nothing. Once the terminal
// guard is armed, the guard makes the start, whatever the result, unless a
// start was made already. True when a start was attempted.
bool relaunchTerminalIfRequested(int loopResult);

#endif // RELAUNCH_H
