#ifndef TERMINALGUARD_H
#define TERMINALGUARD_H

#include <QString>

// Once the terminal has been stopped, it must come back however the process
// ends: the normal end, exit(), qFatal, std::terminate, a fatal signal
// (Linux) or an unhandled exception (Windows). prepare() builds the start
// command and installs the handlers while nothing is wrong yet, so that a
// start from a crash handler neither allocates nor locks. arm() marks the
// moment the terminal is stopped; from then on the first way out starts it,
// and only that one.
class TerminalGuard
{
public:
    // Prepares "<installDir>/zorode.exe", started in installDir, and installs
    // the handlers. Once per process; later calls change nothing.
    static void prepare(const QString &installDir);

    // The terminal is about to be stopped. Does nothing without prepare().
    static void arm();

    // True when arm() took effect, whether or not the start has happened.
    static bool isArmed();

    // Starts the prepared terminal when armed and not started yet. True when
    // this call made the attempt. Async-signal-safe.
    static bool fire();

    TerminalGuard() = delete;
};

#endif // TERMINALGUARD_H
