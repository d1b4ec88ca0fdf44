#include "support/testmain.h"
#include "support/installfixture.h"
#include "support/manifestbuilder.h"
#include "support/nginxserver.h"
#include "support/runharness.h"
#include "support/settingsscope.h"
#include "support/testfiles.h"

#include "crypto/sha256hasher.h"
#include "settings/preferences.h"
#include "update/updatetransaction.h"
#include "update/updatetrial.h"
#include "util/terminalprocess.h"

#include <QSignalSpy>

// The trial of a committed update, with a stand-in terminal that runs, ends
// at once, crashes or ends after a while ("zorode.mode" beside it, which the
// release itself may bring): a version that keeps running becomes final; one
// that does not is started again within its attempts, then rolled back byte
// for byte, its release blocked; the restored version is never rolled back.
class TestTrial : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_docRoot;
    NginxServer m_nginx;
    QScopedPointer<InstallFixture> m_sandbox;
    QScopedPointer<SettingsScope> m_settings;

    QString install(const QString &name = QString()) const { return m_sandbox->install(name); }
    QString release(const QString &name) const { return m_docRoot.path() + QStringLiteral("/release/") + name; }

    // The new release: a.txt, and the terminal's mode file when given.
    void publish(const QByteArray &newMode, int stableSeconds, const QByteArray &extra = QByteArray())
    {
        QVERIFY(writeFile(release(QStringLiteral("probe.txt")), "this is a test\n"));
        QVERIFY(writeFile(release(QStringLiteral("a.txt")), "new a" + extra));
        QJsonArray updates{"a.txt"};
        if (!newMode.isEmpty()) {
            QVERIFY(writeFile(release(QStringLiteral("zorode.mode")), newMode));
            updates.append(QStringLiteral("zorode.mode"));
        }
        ManifestBuilder manifest(m_nginx.baseUrl() + QStringLiteral("/release/"));
        manifest.updates(updates).health(stableSeconds, 3);
        QVERIFY(writeFile(m_docRoot.path() + QStringLiteral("/zorode/files.json"), manifest.json()));
        QVERIFY(writeFile(m_docRoot.path() + QStringLiteral("/zorode/version.json"), ManifestBuilder::versionDocument()));
    }

    QStringList starts() const
    {
        return QString::fromLocal8Bit(readFile(install(QStringLiteral("zorode.starts")))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // The installation as the terminal sees it, less its own record of starts.
    QHash<QString, QByteArray> tree() const
    {
        QHash<QString, QByteArray> files = snapshotTree(install());
        files.remove(QStringLiteral("zorode.starts"));
        return files;
    }

    RunResult update()
    {
        RunHarness harness(m_nginx.host(), install());
        if (!harness.runToEnd(30000))
            return RunResult();
        return harness.result();
    }

    TrialResult trial()
    {
        UpdateTrial trial(install(), Preferences::instance());
        QSignalSpy finished(&trial, &UpdateTrial::finished);
        trial.start();
        if (!finished.isEmpty() || finished.wait(30000))
            return finished.first().at(0).value<TrialResult>();
        return TrialResult();
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_nginx.start(m_docRoot.path()), qPrintable(m_nginx.errorString()));
        UpdateTrial::setPollInterval(50);
    }

    void init()
    {
        QDir(m_docRoot.path()).removeRecursively();
        QDir().mkpath(m_docRoot.path());
        m_sandbox.reset(new InstallFixture);
        m_settings.reset(new SettingsScope);
        QVERIFY(QFile::copy(testProgram(QStringLiteral(UPDATER_TEST_FAKETERMINAL)), install(QStringLiteral("zorode.exe"))));
        QVERIFY(writeFile(install(QStringLiteral("a.txt")), "old a"));
    }

    void cleanup()
    {
        stopTerminal(install());
        m_settings.reset();
    }

    void healthyBecomesFinal()
    {
        publish(QByteArray(), 1);
        const RunResult run = update();
        QCOMPARE(run.outcome, RunResult::Updated);
        QVERIFY(run.onTrial);
        // The way back stays until the trial is over.
        QVERIFY(QFileInfo::exists(install(UpdateTransaction::backupFolderName())));
        QCOMPARE(UpdateTransaction::recover(install(), Preferences::instance()).outcome, UpdateRecoveryResult::TrialPending);

        const TrialResult result = trial();
        QCOMPARE(result.outcome, TrialResult::Passed);
        QCOMPARE(result.starts, 1);
        QCOMPARE(starts().size(), 1);
        QCOMPARE(readFile(install(QStringLiteral("a.txt"))), QByteArray("new a"));
        QCOMPARE(SettingsScope::storedVersion(), QStringLiteral("2.0.0"));
        QCOMPARE(m_sandbox->leftover(), QString());
    }

    // A new version whose terminal does not run is started three times, then
    // the installation goes back to the old one, whose terminal starts once.
    void failingVersionIsRolledBackAndBlocked_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::newRow("exits at once") << QByteArray("exit");
        QTest::newRow("crashes") << QByteArray("crash");
        QTest::newRow("exits after half a second") << QByteArray("exit-after 500");
    }

    void failingVersionIsRolledBackAndBlocked()
    {
        QFETCH(QByteArray, mode);
        const QHash<QString, QByteArray> before = tree();
        publish(mode, 2);
        QVERIFY(update().onTrial);

        const TrialResult result = trial();
        QCOMPARE(result.outcome, TrialResult::RolledBack);
        QCOMPARE(result.starts, 4);
        QCOMPARE(starts().size(), 4);
        QCOMPARE(tree(), before);
        QCOMPARE(SettingsScope::storedVersion(), QStringLiteral("1.0.0"));
        QCOMPARE(m_sandbox->leftover(), QString());
        QCOMPARE(processesRunningExecutable(install(QStringLiteral("zorode.exe"))).size(), 1);

        // Not offered again from the same server...
        stopTerminal(install());
        const RunResult again = update();
        QCOMPARE(again.outcome, RunResult::UpToDate);
        QVERIFY(again.blockedOffer);
        QCOMPARE(tree(), before);

        // ... but a fixed re-release of the same version is.
        publish(QByteArray(), 0, " fixed");
        const RunResult fixed = update();
        QCOMPARE(fixed.outcome, RunResult::Updated);
        QVERIFY(!fixed.onTrial);
        QCOMPARE(readFile(install(QStringLiteral("a.txt"))), QByteArray("new a fixed"));
    }

    // The old version fails as well: it stays, no rollback of the rollback.
    void restoredVersionFailingStays()
    {
        QVERIFY(writeFile(install(QStringLiteral("zorode.mode")), "exit"));
        const QHash<QString, QByteArray> before = tree();
        publish("crash", 1);
        QVERIFY(update().onTrial);
        const TrialResult result = trial();
        QCOMPARE(result.outcome, TrialResult::Degraded);
        QCOMPARE(tree(), before);
        QCOMPARE(SettingsScope::storedVersion(), QStringLiteral("1.0.0"));
        QCOMPARE(m_sandbox->leftover(), QString());
    }

    // The updater gone mid-trial (killed, or the power cut): the next start
    // finds the trial and goes on with the starts that are left.
    void trialContinuesAfterRestart()
    {
        const QHash<QString, QByteArray> before = tree();
        publish("exit", 2);
        QVERIFY(update().onTrial);
        {
            UpdateTrial first(install(), Preferences::instance());
            first.start();
            QTRY_VERIFY_WITH_TIMEOUT(starts().size() == 2, 10000);
        }   // gone, as if killed, with one start left
        QCOMPARE(UpdateTransaction::recover(install(), Preferences::instance()).outcome, UpdateRecoveryResult::TrialPending);
        const TrialResult result = trial();
        QCOMPARE(result.outcome, TrialResult::RolledBack);
        QCOMPARE(result.starts, 2);   // the last of the three, and the old version
        QCOMPARE(tree(), before);
    }
};

UPDATER_TEST_MAIN(TestTrial)
#include "tst_trial.moc"
