#include "support/testmain.h"
#include "support/testfiles.h"

#include "release/manifestpath.h"

// Which manifest names may be touched: everything that stays inside the
// installation directory, nothing else.
class TestManifestPath : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    QString m_noLinks;   // why links could not be made here, if they could not

private slots:
    void initTestCase()
    {
        QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("install/sub")));
        QVERIFY(QDir(m_root.path()).mkpath(QStringLiteral("outside")));
        QVERIFY(writeFile(m_root.path() + QStringLiteral("/install/sub/old.lnk"), "not a shortcut"));
        // On Windows the links are junctions, which need no privilege.
        if (!makeDirectoryLink(m_root.path() + QStringLiteral("/outside"), m_root.path() + QStringLiteral("/install/out"))
            || !makeDirectoryLink(m_root.path() + QStringLiteral("/install/sub"), m_root.path() + QStringLiteral("/install/in"))) {
#ifdef Q_OS_WIN
            m_noLinks = QStringLiteral("no junctions here (Wine up to 8 cannot make them)");
#else
            QFAIL("cannot make symbolic links");
#endif
        }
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
        QTest::newRow("link outside itself") << "out" << false << QString();
        // Win32 drops trailing dots and spaces: "temp." is "temp", ".. " is "..".
        QTest::newRow("temp with a trailing dot") << "temp." << false << QString();
        QTest::newRow("temp with a trailing space") << "temp " << false << QString();
        QTest::newRow("journal with trailing dots") << ".zorode-journal.." << false << QString();
        QTest::newRow("dot dot space") << ".. " << false << QString();
        QTest::newRow("dot dot space deeper") << "a/.. " << false << QString();
        QTest::newRow("trailing dot deeper") << "sub/x.dll." << false << QString();
        QTest::newRow("trailing space in a folder") << "sub /x.dll" << false << QString();
        QTest::newRow("dots inside are ordinary") << "a.b.c/x..y" << true << "a.b.c/x..y";
        // Device names, in any folder and with any extension.
        QTest::newRow("CON") << "CON" << false << QString();
        QTest::newRow("nul with an extension deeper") << "sub/nul.txt" << false << QString();
        QTest::newRow("com1 with two extensions") << "com1.tar.gz" << false << QString();
        QTest::newRow("LPT9 as a folder") << "LPT9/x" << false << QString();
        QTest::newRow("aux with a space before the extension") << "aux .log" << false << QString();
        QTest::newRow("prn") << "Prn" << false << QString();
        QTest::newRow("conout$") << "sub/CONOUT$" << false << QString();
        QTest::newRow("superscript COM") << (QStringLiteral("COM") + QChar(0x00B9)) << false << QString();
        QTest::newRow("device-like names are ordinary") << "console.txt" << true << "console.txt";
        QTest::newRow("COM10 is no device") << "COM10" << true << "COM10";
        QTest::newRow("LPT0 is no device") << "sub/LPT0.txt" << true << "sub/LPT0.txt";
        QTest::newRow("nul inside a name") << "nullable/x" << true << "nullable/x";
        // Qt on Windows reads ".lnk" files as shortcuts; here they are files.
        QTest::newRow("new lnk file") << "x.lnk" << true << "x.lnk";
        QTest::newRow("existing lnk file") << "sub/old.lnk" << true << "sub/old.lnk";
        QTest::newRow("NUL") << QString::fromLatin1("a\0b", 3) << false << QString();
        // Found by fuzzing: a lone surrogate once hid the "..".
        QTest::newRow("lone surrogate hides a climb") << (QStringLiteral("..\\..") + QChar(0xD800) + QStringLiteral("x")) << false << QString();
    }

    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QFETCH(QString, resolved);
        if (!m_noLinks.isEmpty() && (name.startsWith(QLatin1String("in/")) || name.section(QLatin1Char('/'), 0, 0) == QLatin1String("out")))
            QSKIP(qPrintable(m_noLinks));
        const QString install = m_root.path() + QStringLiteral("/install");
        QString path;
        QString reason;
        QCOMPARE(resolveManifestPath(install, name, &path, &reason), accepted);
        if (accepted)
            QCOMPARE(path, install + QLatin1Char('/') + resolved);
        else
            QVERIFY(!reason.isEmpty());
    }

    // An installation at the root of a drive (or of the file system) takes
    // names like any other folder.
    void installationAtRoot()
    {
        const QString root = QDir::rootPath();
        const QString name = QStringLiteral("updater-test-%1/x.dll").arg(QCoreApplication::applicationPid());
        QString path;
        QString reason;
        QVERIFY2(resolveManifestPath(root, name, &path, &reason), qPrintable(reason));
        QCOMPARE(path, root + name);
        QVERIFY(!resolveManifestPath(root, QStringLiteral("temp"), &path));
        QVERIFY(!resolveManifestPath(root, QStringLiteral("../x"), &path));
    }
};

UPDATER_TEST_MAIN(TestManifestPath)
#include "tst_manifestpath.moc"
