/*
 * Checks the single-instance guard between real processes, with a fresh random key set by init
 * before every test. startHolder starts the helper program in hold mode with that key and returns
 * the first line it prints: "first" when it got the guard, "running" when another process holds
 * it. Each holder that got the guard stays alive until "quit" is written to it, so every test ends
 * its holders that way and waits for them to exit.
 */
#include "support/testmain.h"
#include "support/testfiles.h"

#include <QProcess>
#include <QUuid>

// The guard between real processes: the helper holds the guard with a key of
// the test's own until told to quit.
class TestSingleApplication : public QObject
{
    Q_OBJECT

private:
    // A new key is made for every test, so a guard left by an earlier test or an earlier run
    // cannot answer for this one.
    QString m_key;

    // Returns an empty string when the helper does not start within 5 seconds or prints nothing
    // within 10, so the caller's QCOMPARE fails instead of waiting forever.
    QString startHolder(QProcess &process)
    {
        process.start(testProgram(QStringLiteral(UPDATER_TEST_HELPER)), {QStringLiteral("hold"), m_key});
        if (!process.waitForStarted(5000) || !process.waitForReadyRead(10000))
            return QString();
        return QString::fromLatin1(process.readLine()).trimmed();
    }

private slots:
    void init()
    {
        m_key = QStringLiteral("updater-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }

    void secondInstanceIsRefused()
    {
        QProcess first;
        QCOMPARE(startHolder(first), QStringLiteral("first"));

        QProcess second;
        QCOMPARE(startHolder(second), QStringLiteral("running"));
        QVERIFY(second.waitForFinished(5000));
        QCOMPARE(second.exitCode(), 0);
        // The refused instance's detach leaves the first one's segment.
        QProcess third;
        QCOMPARE(startHolder(third), QStringLiteral("running"));
        QVERIFY(third.waitForFinished(5000));

        first.write("quit\n");
        QVERIFY(first.waitForFinished(5000));
        QProcess after;
        QCOMPARE(startHolder(after), QStringLiteral("first"));
        after.write("quit\n");
        QVERIFY(after.waitForFinished(5000));
    }

    void staleSegmentOfKilledInstanceDoesNotBlock()
    {
        QProcess crashed;
        QCOMPARE(startHolder(crashed), QStringLiteral("first"));
        // kill() ends the holder without letting it give up the guard, as the CrashExit check
        // confirms; the next holder must still be told "first".
        crashed.kill();
        QVERIFY(crashed.waitForFinished(5000));
        QCOMPARE(crashed.exitStatus(), QProcess::CrashExit);

        QProcess next;
        QCOMPARE(startHolder(next), QStringLiteral("first"));
        QProcess refused;
        QCOMPARE(startHolder(refused), QStringLiteral("running"));
        QVERIFY(refused.waitForFinished(5000));
        next.write("quit\n");
        QVERIFY(next.waitForFinished(5000));
    }
};

UPDATER_TEST_MAIN(TestSingleApplication)
#include "tst_singleapplication.moc"
