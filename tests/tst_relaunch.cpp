/*
 * Tests starting and stopping the terminal program zorode.exe of an install directory, using a
 * fake terminal copied into a temporary directory that appends one line per start to zorode.starts
 * beside it. relaunchTerminalIfRequested is checked for which loop results start the terminal and
 * in which directory. Outside Windows, a helper program checks that an armed guard starts the
 * terminal on every way the process ends, and stopTerminal must stop only the install's own copy.
 * On Windows, stopTerminal followed by waitForTerminalStopped must leave the file replaceable at
 * once. cleanup restores the working directory, kills any fake terminal still running and deletes
 * the start record, so each row counts from zero.
 */
#include "support/testmain.h"
#include "support/testfiles.h"

#include "app/relaunch.h"
#include "util/filereplace.h"
#include "util/terminalprocess.h"

#include <QProcess>

// Starting and stopping the terminal, with a fake terminal that records
// every start in "zorode.starts" beside itself.
class TestRelaunch : public QObject
{
    Q_OBJECT

private:
    // Holds the fake zorode.exe for all tests; its start record is removed after each one.
    QTemporaryDir m_dir;
    // Working directory at the start, restored in cleanup because tests compare it against the
    // install directory.
    QString m_oldCwd;

    // The target is removed first because QFile::copy does not overwrite; the owner execute bit
    // makes the copy runnable where permissions count.
    static QString installFakeTerminal(const QString &dir, const QString &name)
    {
        const QString target = dir + QLatin1Char('/') + name;
        QFile::remove(target);
        QFile::copy(testProgram(QStringLiteral(UPDATER_TEST_FAKETERMINAL)), target);
        QFile::setPermissions(target, QFile::permissions(target) | QFile::ExeOwner);
        return target;
    }

    // Each start is one line; empty lines are dropped, so a trailing newline adds no entry.
    static QStringList starts(const QString &dir)
    {
        QString text = QString::fromLocal8Bit(readFile(dir + QStringLiteral("/zorode.starts")));
        return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Kills only processes running that exact executable path.
    static void killAll(const QString &executable)
    {
        for (qint64 pid : processesRunningExecutable(executable))
            killProcess(pid);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_oldCwd = QDir::currentPath();
        installFakeTerminal(m_dir.path(), QStringLiteral("zorode.exe"));
    }

    void cleanup()
    {
        QDir::setCurrent(m_oldCwd);
        killAll(m_dir.path() + QStringLiteral("/zorode.exe"));
        QFile::remove(m_dir.path() + QStringLiteral("/zorode.starts"));
    }

    void relaunchOnlyOn773_data()
    {
        QTest::addColumn<int>("loopResult");
        QTest::addColumn<int>("expectedStarts");
        // Only 773 asks for a start; 0, 772 and -1 must start nothing.
        QTest::newRow("773") << 773 << 1;
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("772") << 772 << 0;
        QTest::newRow("-1") << -1 << 0;
    }

    void relaunchOnlyOn773()
    {
        QFETCH(int, loopResult);
        QFETCH(int, expectedStarts);
        // The directory it is given counts, not the current one.
        QVERIFY(QDir::currentPath() != m_dir.path());
        // The return value is true exactly when a start is expected.
        QCOMPARE(relaunchTerminalIfRequested(loopResult, m_dir.path()), expectedStarts == 1);
        if (expectedStarts) {
            // The start completes asynchronously, so the test waits up to 10 s for its line to
            // appear.
            QTRY_COMPARE_WITH_TIMEOUT(starts(m_dir.path()).size(), 1, 10000);
            // No arguments, started in the installation directory.
            const QStringList fields = starts(m_dir.path()).first().split(QLatin1Char(' '));
            QCOMPARE(fields.value(1), QStringLiteral("0"));
            QCOMPARE(QFileInfo(fields.value(2)).canonicalFilePath(), QFileInfo(m_dir.path()).canonicalFilePath());
            // The pause in both branches gives a late or second start time to show up in the final
            // count.
            QTest::qWait(300);
        } else {
            QTest::qWait(300);
        }
        QCOMPARE(starts(m_dir.path()).size(), expectedStarts);
    }

    void missingTerminalIsNotAnError()
    {
        QTemporaryDir empty;
        // A directory without zorode.exe still reports success and leaves no start record.
        QVERIFY(relaunchTerminalIfRequested(773, empty.path()));
        QVERIFY(!QFile::exists(empty.path() + QStringLiteral("/zorode.starts")));
    }

#ifndef Q_OS_WIN
    // Once armed, every way out of the process starts the terminal, exactly
    // once; unarmed (the terminal was never stopped), none does.
    void guardStartsTerminalOnEveryWayOut_data()
    {
        QTest::addColumn<QString>("armed");
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("crashes");
        QTest::addColumn<int>("expectedStarts");
        for (const char *way : {"segv", "abort", "bus", "fpe", "ill", "qfatal", "terminate", "exception"})
            QTest::newRow(way) << "armed" << way << true << 1;
        QTest::newRow("exit") << "armed" << "exit" << false << 1;
        QTest::newRow("return") << "armed" << "return" << false << 1;
        // The fire rows start the terminal before ending; the guard must not start it a second
        // time.
        QTest::newRow("started, then segv") << "armed" << "fire-segv" << true << 1;
        QTest::newRow("started, then return") << "armed" << "fire-return" << false << 1;
        // Unarmed, nothing starts, even when the helper crashes.
        QTest::newRow("unarmed segv") << "unarmed" << "segv" << true << 0;
        QTest::newRow("unarmed return") << "unarmed" << "return" << false << 0;
    }

    void guardStartsTerminalOnEveryWayOut()
    {
        QFETCH(QString, armed);
        QFETCH(QString, way);
        QFETCH(bool, crashes);
        QFETCH(int, expectedStarts);
        QProcess helper;
        helper.setWorkingDirectory(m_dir.path());
        // The helper runs in the install directory, given the mode "guard", the arming word and
        // the way to end.
        helper.start(testProgram(QStringLiteral(UPDATER_TEST_HELPER)), {QStringLiteral("guard"), armed, way});
        QVERIFY(helper.waitForFinished(20000));
        // Under AddressSanitizer a fault ends in its report and exit code 1.
        if (crashes)
            QVERIFY(helper.exitStatus() == QProcess::CrashExit || helper.exitCode() != 0);
        else
            QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        // The start happens before the process is gone; its record follows.
        if (expectedStarts)
            QTRY_COMPARE_WITH_TIMEOUT(starts(m_dir.path()).size(), expectedStarts, 5000);
        QTest::qWait(300);
        // Counted after the pause, so a duplicate start would raise the count above the expected
        // one.
        QCOMPARE(starts(m_dir.path()).size(), expectedStarts);
        if (expectedStarts) {
            const QStringList fields = starts(m_dir.path()).first().split(QLatin1Char(' '));
            QCOMPARE(fields.value(1), QStringLiteral("0"));
            QCOMPARE(QFileInfo(fields.value(2)).canonicalFilePath(), QFileInfo(m_dir.path()).canonicalFilePath());
        }
    }

    // Only zorode.exe of the installation directory is stopped: not a copy
    // elsewhere, not another program of the same directory.
    void stopTerminalKillsOnlyOurTerminal()
    {
        // Three fakes: ours, an identical zorode.exe in another directory, and another name in our
        // directory; only the first may be stopped.
        QTemporaryDir otherDir;
        const QString ours = m_dir.path() + QStringLiteral("/zorode.exe");
        const QString elsewhere = installFakeTerminal(otherDir.path(), QStringLiteral("zorode.exe"));
        const QString neighbour = installFakeTerminal(m_dir.path(), QStringLiteral("other.exe"));

        QProcess terminal;
        QProcess foreign;
        QProcess sibling;
        terminal.start(ours, QStringList());
        foreign.start(elsewhere, QStringList());
        sibling.start(neighbour, QStringList());
        QVERIFY(terminal.waitForStarted() && foreign.waitForStarted() && sibling.waitForStarted());
        // Waits until the process list shows ours before stopping it.
        QTRY_COMPARE(processesRunningExecutable(ours).size(), 1);

        stopTerminal(m_dir.path());
        // Synchronous: gone when the call returns.
        QVERIFY(processesRunningExecutable(ours).isEmpty());
        // The stop has already waited, so a wait with zero timeout must succeed.
        QVERIFY(waitForTerminalStopped(0));
        QVERIFY(terminal.waitForFinished(5000));
        QCOMPARE(foreign.state(), QProcess::Running);
        QCOMPARE(sibling.state(), QProcess::Running);
        // These two are killed here because cleanup only kills the fake terminal of the install
        // directory.
        foreign.kill();
        sibling.kill();
        foreign.waitForFinished();
        sibling.waitForFinished();
    }
#else
    // taskkill /f /im stops every zorode.exe; the wait lasts until ours is
    // gone, so that its file can be replaced at once.
    void stopTerminalWaitsUntilOurTerminalIsGone()
    {
        const QString ours = m_dir.path() + QStringLiteral("/zorode.exe");
        const QString neighbour = installFakeTerminal(m_dir.path(), QStringLiteral("other.exe"));
        QProcess terminal;
        QProcess sibling;
        terminal.start(ours, QStringList());
        sibling.start(neighbour, QStringList());
        QVERIFY(terminal.waitForStarted() && sibling.waitForStarted());
        QTRY_COMPARE(processesRunningExecutable(ours).size(), 1);
        QCOMPARE(processesRunningExecutable(neighbour).size(), 1);

        stopTerminal(m_dir.path());
        // The wait of up to 20 s must end with ours gone.
        QVERIFY(waitForTerminalStopped(20000));
        QVERIFY(processesRunningExecutable(ours).isEmpty());
        QString error;
        // Replacing the executable right after the wait shows that no running process still holds
        // the file.
        QVERIFY(writeFile(m_dir.path() + QStringLiteral("/zorode.new"), "new terminal"));
        QVERIFY2(replaceFile(m_dir.path() + QStringLiteral("/zorode.new"), ours, &error), qPrintable(error));
        QCOMPARE(readFile(ours), QByteArray("new terminal"));
        QVERIFY(terminal.waitForFinished(5000));
        QCOMPARE(sibling.state(), QProcess::Running);
        sibling.kill();
        sibling.waitForFinished();
        // Puts the fake terminal back, since the replace overwrote it and other tests start it.
        installFakeTerminal(m_dir.path(), QStringLiteral("zorode.exe"));
    }

    // Nothing stopped, nothing to wait for.
    void waitWithoutStopReturnsAtOnce()
    {
        QVERIFY(waitForTerminalStopped(0));
    }
#endif
};

UPDATER_TEST_MAIN(TestRelaunch)
#include "tst_relaunch.moc"
