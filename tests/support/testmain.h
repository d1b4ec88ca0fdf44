#ifndef TESTMAIN_H
#define TESTMAIN_H

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

// Like QTEST_MAIN, but headless and with a settings store of its own, so that
// no test ever reads or writes the real user's settings.
#define UPDATER_TEST_MAIN(TestObject)                                           \
    int main(int argc, char **argv)                                             \
    {                                                                           \
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))                     \
            qputenv("QT_QPA_PLATFORM", "offscreen");                            \
        QTemporaryDir configHome;                                               \
        qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());            \
        QApplication app(argc, argv);                                           \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                \
        TestObject tc;                                                          \
        QTEST_SET_MAIN_SOURCE_PATH                                              \
        return QTest::qExec(&tc, argc, argv);                                   \
    }

#endif // TESTMAIN_H
