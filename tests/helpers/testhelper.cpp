// Runs one piece of the program in a process of its own, for tests that need
// a second process (single instance, settings across runs, fatal messages).
#include "app/logmessagehandler.h"
#include "app/singleapplication.h"
#include "settings/preferences.h"
#include "util/systeminfo.h"

#include <QApplication>
#include <QDebug>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <string>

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
    std::cerr << "usage: testhelper hold KEY | log-fatal | log-late | prefs-set V | prefs-get" << std::endl;
    return 2;
}
