// Runs one piece of the program in a process of its own, for tests that need
// a second process (single instance, settings across runs, fatal messages,
// crashes, a file held open by another program).
#include "app/logmessagehandler.h"
#include "app/singleapplication.h"
#include "settings/preferences.h"
#include "util/systeminfo.h"
#include "util/terminalguard.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QTextStream>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#ifdef Q_OS_WIN
namespace {

// Waits until standard input closes or, unless msecs is negative, msecs
// have passed.
void waitForStdinOrTimeout(long msecs)
{
    // Static: the reader may outlive this call until the process ends.
    static std::mutex mutex;
    static std::condition_variable closed;
    static bool done = false;
    std::thread([] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        closed.notify_one();
    }).detach();
    std::unique_lock<std::mutex> lock(mutex);
    if (msecs < 0)
        closed.wait(lock, [&] { return done; });
    else
        closed.wait_for(lock, std::chrono::milliseconds(msecs), [&] { return done; });
}

} // namespace
#endif

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::string command = argc > 1 ? argv[1] : "";

    if (command == "hold" && argc > 2) {
        // Holds the instance guard until a line arrives on standard input.
        int appArgc = 1;
        SingleApplication app(appArgc, argv, QString::fromLocal8Bit(argv[2]));
        std::cout << (app.isRunning() ? "running" : "first") << std::endl;
        if (!app.isRunning()) {
            std::string line;
            std::getline(std::cin, line);
        }
        return 0;
    }
    if (command == "hold-file" && argc > 3) {
        // Holds the file open as a virus scanner might: readable by others,
        // but neither written, renamed nor deleted, for the given
        // milliseconds (negative: until standard input closes).
#ifdef Q_OS_WIN
        QCoreApplication app(argc, argv);
        const std::wstring path = QDir::toNativeSeparators(app.arguments().at(2)).toStdWString();
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            std::cout << "failed " << GetLastError() << std::endl;
            return 1;
        }
        std::cout << "held" << std::endl;
        waitForStdinOrTimeout(app.arguments().at(3).toLong());
        CloseHandle(handle);
        std::cout << "released" << std::endl;
        std::fflush(stdout);
        std::_Exit(0);
#else
        std::cout << "no file locks here" << std::endl;
        return 3;
#endif
    }
    if (command == "log-fatal") {
        int appArgc = 1;
        QApplication app(appArgc, argv);
        qInstallMessageHandler(logMessageHandler);
        qDebug() << "before fatal";
        qFatal("fatal %s", "message");
        return 0;
    }
    if (command == "log-late") {
        qInstallMessageHandler(logMessageHandler);
        {
            int appArgc = 1;
            QApplication app(appArgc, argv);
            qDebug() << "while alive";
        }
        qDebug() << "after the application";
        return 0;
    }
    if (command == "prefs-set" && argc > 2) {
        QCoreApplication app(argc, argv);
        // Not argv: on Windows it holds the ANSI code page, not every text.
        Preferences::instance()->setVersion(app.arguments().at(2));
        Preferences::destroyInstance();
        return 0;
    }
    if (command == "prefs-get") {
        int appArgc = 1;
        QCoreApplication app(appArgc, argv);
        std::cout << Preferences::instance()->getVersion().toStdString() << std::endl;
        Preferences::destroyInstance();
        return 0;
    }
    if (command == "subdir" && argc > 2) {
        int appArgc = 1;
        QCoreApplication app(appArgc, argv);
        std::cout << applicationSubDir(QString::fromUtf8(argv[2])).absolutePath().toStdString() << std::endl;
        return 0;
    }
    if (command == "guard" && argc > 3) {
        // The terminal guard of the current directory, armed or not, then
        // the way out named by the argument.
        int appArgc = 1;
        QCoreApplication app(appArgc, argv);
        TerminalGuard::prepare(QDir::currentPath());
        if (std::string(argv[2]) == "armed")
            TerminalGuard::arm();
        const std::string way = argv[3];
        if (way == "fire-segv" || way == "fire-return")
            TerminalGuard::fire();
        if (way == "segv" || way == "fire-segv") {
            volatile int *volatile nowhere = nullptr;
            *nowhere = 1;
        }
        if (way == "ill")
            __builtin_trap();
        // Sent rather than caused: a division by zero would stop in the
        // undefined-behaviour sanitizer before it reaches the processor.
        if (way == "fpe")
            std::raise(SIGFPE);
#ifdef SIGBUS
        if (way == "bus")
            std::raise(SIGBUS);
#endif
        if (way == "abort")
            std::abort();
        if (way == "qfatal")
            qFatal("fatal in the guard helper");
        if (way == "terminate")
            std::terminate();
        if (way == "exception")
            throw std::runtime_error("not caught");
        if (way == "exit")
            std::exit(3);
        return 0;
    }
    std::cerr << "usage: testhelper hold KEY | hold-file PATH MSECS | log-fatal | log-late | prefs-set V | prefs-get | guard armed|unarmed WAY" << std::endl;
    return 2;
}
