#ifndef TERMINALPROCESS_H
#define TERMINALPROCESS_H

#include <QList>
#include <QString>

// The terminal program that the updater stops and starts again.
QString terminalExecutableName();

// Starts installDir's terminal, in installDir, as a detached process.
bool startTerminal(const QString &installDir);

// Stops the running terminal. On Windows this starts "taskkill /f /im
// zorode.exe" without waiting; elsewhere it kills, and waits for, the
// processes whose executable is zorode.exe in installDir.
void stopTerminal(const QString &installDir);

// Waits at most msecs for the stop begun by stopTerminal() to finish: on
// Windows for taskkill and then until no process runs zorode.exe of the
// directory it was stopped in. True when it has finished (or none was begun).
bool waitForTerminalStopped(int msecs);

// Processes whose executable is the given file; never matched by name alone.
QList<qint64> processesRunningExecutable(const QString &executablePath);

#endif // TERMINALPROCESS_H
