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
        QTest::newRow("plain") << "zorode.dll" << true;
        QTest::newRow("sub-folder") << "sub/x.dll" << true;
        QTest::newRow("missing folder stays inside") << "new/deeper/x.dll" << true;
        QTest::newRow("dot segments inside") << "./sub/./x" << true;
        QTest::newRow("link that stays inside") << "in/x.dll" << true;
        QTest::newRow("chinese name") << QStringLiteral("终端/说明.txt") << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank") << "  " << false;
        QTest::newRow("the directory itself") << "./." << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        QTest::newRow("UNC") << "\\\\host\\share\\x" << false;
        QTest::newRow("drive letter") << "C:/Windows/x.dll" << false;
        QTest::newRow("drive-relative") << "C:x.dll" << false;
        QTest::newRow("stream") << "x.dll:evil" << false;
        QTest::newRow("climbs out") << "../x" << false;
        QTest::newRow("climbs out later") << "sub/../../x" << false;
        QTest::newRow("backslashes climb out") << "..\\x" << false;
        QTest::newRow("temp") << "temp" << false;
        QTest::newRow("temp in other case") << "./TEMP" << false;
        QTest::newRow("through a link outside") << "out/x" << false;
        QTest::newRow("NUL") << QString::fromLatin1("a\0b", 3) << false;
        // Found by fuzzing: a lone surrogate once hid the "..".
        QTest::newRow("lone surrogate hides a climb") << (QStringLiteral("..\\..") + QChar(0xD800) + QStringLiteral("x")) << false;
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        const QString install = m_root.path() + QStringLiteral("/install");
        QString path;
        QString reason;
        QCOMPARE(resolveManifestPath(install, name, &path, &reason), accepted);
        if (accepted)
            QCOMPARE(path, install + QDir::separator() + name);
        else
            QVERIFY(!reason.isEmpty());
    }
};

UPDATER_TEST_MAIN(TestManifestPath)
#include "tst_manifestpath.moc"
