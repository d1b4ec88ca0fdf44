#include "support/testmain.h"
#include "support/testfiles.h"

#include "settings/preferences.h"

#include <QProcess>
#include <QSettings>

// The stored version, in a settings store that the test owns.
class TestPreferences : public QObject
{
    Q_OBJECT

private:
    static QString helper(const QStringList &arguments)
    {
        QProcess process;
        process.start(testProgram(QStringLiteral(UPDATER_TEST_HELPER)), arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

private slots:
    void initTestCase()
    {
#ifdef Q_OS_WIN
        // The registry of a scratch Windows (testmain.h checks that).
        QCOMPARE(QSettings(QStringLiteral("zuruved.com"), QStringLiteral("zorode")).fileName(),
                 QStringLiteral("\\HKEY_CURRENT_USER\\Software\\zuruved.com\\zorode"));
#else
        // Never the real user's store.
        const QString config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
        QVERIFY(!config.isEmpty());
        QVERIFY(QSettings(QStringLiteral("zuruved.com"), QStringLiteral("zorode")).fileName().startsWith(config));
#endif
    }

    void cleanup()
    {
        QSettings(QStringLiteral("zuruved.com"), QStringLiteral("zorode")).clear();
        Preferences::destroyInstance();
    }

    void defaultVersion()
    {
        QCOMPARE(Preferences::instance()->getVersion(), QStringLiteral("1.0.0"));
    }

    void roundTripAcrossProcesses_data()
    {
        QTest::addColumn<QString>("version");
        QTest::newRow("plain") << QStringLiteral("2.3.4");
        QTest::newRow("empty text is not the default") << QString();
        QTest::newRow("free text") << QStringLiteral("1.0.0-测试 beta");
    }

    void roundTripAcrossProcesses()
    {
        QFETCH(QString, version);
        helper({QStringLiteral("prefs-set"), version});
        QCOMPARE(helper({QStringLiteral("prefs-get")}), version);
        QCOMPARE(Preferences::instance()->getVersion(), version);
#ifdef Q_OS_WIN
        // A string value in the registry key, as other programs read it.
        QCOMPARE(QSettings(QStringLiteral("HKEY_CURRENT_USER\\Software\\zuruved.com\\zorode"), QSettings::NativeFormat)
                         .value(QStringLiteral("version")).toString(), version);
#endif

        Preferences::instance()->setVersion(QStringLiteral("9.9"));
        QCOMPARE(helper({QStringLiteral("prefs-get")}), QStringLiteral("9.9"));
    }

    void instanceLifecycle()
    {
        Preferences::destroyInstance();
        Preferences *first = Preferences::instance();
        QCOMPARE(Preferences::instance(), first);
        Preferences::destroyInstance();
        Preferences::destroyInstance();
        QVERIFY(Preferences::instance() != nullptr);
    }
};

UPDATER_TEST_MAIN(TestPreferences)
#include "tst_preferences.moc"
