#include "support/testmain.h"

#include "update/manifestpath.h"

// Which manifest names may be touched: everything that stays inside the
// installation directory, nothing else.
class TestManifestPath : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;

private slots:
    void initTestCase()
    {
        QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("install/sub")));
        QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("outside")));
        QVERIFY(QFile::link(m_root.path() + QStringLiteral("/outside"), m_root.path() + QStringLiteral("/install/out")));
        QVERIFY(QFile::link(m_root.path() + QStringLiteral("/install/sub"), m_root.path() + QStringLiteral("/install/in")));
    }

    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("resolved");
        QTest::newRow("plain") << "zorode.dll" << true << "zorode.dll";
        QTest::newRow("sub-folder") << "sub/x.dll" << true << "sub/x.dll";
        QTest::newRow("missing folder stays inside") << "new/deeper/x.dll" << true << "new/deeper/x.dll";
        QTest::newRow("dot segments inside") << "./sub/./x" << true << "sub/x";
        QTest::newRow("backslashes and doubled separators") << "sub\\\\x//y" << true << "sub/x/y";
        QTest::newRow("link that stays inside") << "in/x.dll" << true << "in/x.dll";
        QTest::newRow("chinese name") << QStringLiteral("终端/说明.txt") << true << QStringLiteral("终端/说明.txt");
        QTest::newRow("empty") << "" << false << QString();
        QTest::newRow("blank") << "  " << false << QString();
        QTest::newRow("the directory itself") << "./." << false << QString();
        QTest::newRow("absolute") << "/etc/passwd" << false << QString();
        QTest::newRow("UNC") << "\\\\host\\share\\x" << false << QString();
        QTest::newRow("drive letter") << "C:/Windows/x.dll" << false << QString();
        QTest::newRow("drive-relative") << "C:x.dll" << false << QString();
        QTest::newRow("stream") << "x.dll:evil" << false << QString();
        QTest::newRow("climbs out") << "../x" << false << QString();
        QTest::newRow("climbs out later") << "sub/../../x" << false << QString();
        QTest::newRow("backslashes climb out") << "..\\x" << false << QString();
        QTest::newRow("temp") << "temp" << false << QString();
        QTest::newRow("temp in other case") << "./TEMP" << false << QString();
        QTest::newRow("staging folder") << ".zorode-staging/x" << false << QString();
        QTest::newRow("backup folder in other case") << ".Zorode-Backup" << false << QString();
        QTest::newRow("journal") << "./.zorode-journal" << false << QString();
        QTest::newRow("reserved name deeper down is an ordinary name") << "sub/.zorode-journal" << true << "sub/.zorode-journal";
        QTest::newRow("through a link outside") << "out/x" << false << QString();
        QTest::newRow("NUL") << QString::fromLatin1("a\0b", 3) << false << QString();
        // Found by fuzzing: a lone surrogate once hid the "..".
        QTest::newRow("lone surrogate hides a climb") << (QStringLiteral("..\\..") + QChar(0xD800) + QStringLiteral("x")) << false << QString();
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QFETCH(QString, resolved);
        const QString install = m_root.path() + QStringLiteral("/install");
        QString path;
        QString reason;
        QCOMPARE(resolveManifestPath(install, name, &path, &reason), accepted);
        if (accepted)
            QCOMPARE(path, install + QLatin1Char('/') + resolved);
        else
            QVERIFY(!reason.isEmpty());
    }
};

UPDATER_TEST_MAIN(TestManifestPath)
#include "tst_manifestpath.moc"
