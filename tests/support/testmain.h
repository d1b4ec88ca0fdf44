#ifndef TESTMAIN_H
#define TESTMAIN_H

#include <QApplication>
#include <QTemporaryDir>
#include <QtTest>

// On Windows the settings live in the user's registry, which a test cannot
// move aside: the tests run only where the registry is a scratch one (a Wine
// prefix of the run's own) and the runner says so.
#ifdef Q_OS_WIN
#define UPDATER_TEST_REQUIRE_SCRATCH_REGISTRY()                                 \
    if (qEnvironmentVariableIsEmpty("UPDATER_TEST_SCRATCH_REGISTRY")) {         \
        qWarning("set UPDATER_TEST_SCRATCH_REGISTRY=1 where the registry "      \
                 "is a scratch one (the tests write HKEY_CURRENT_USER)");       \
        return 2;                                                               \
    }
#else
#define UPDATER_TEST_REQUIRE_SCRATCH_REGISTRY()
#endif

// Like QTEST_MAIN, but headless and with a settings store of its own, so that
// no test ever reads or writes the real user's settings.
#define UPDATER_TEST_MAIN(TestObject)                                           \
    int main(int argc, char **argv)                                             \
    {                                                                           \
        UPDATER_TEST_REQUIRE_SCRATCH_REGISTRY()                                 \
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
