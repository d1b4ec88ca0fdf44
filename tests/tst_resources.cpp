/*
 * Checks the compiled-in updater.ico and a set of free helper functions: icon and pixmap loading,
 * translation file paths, Windows version names, the local IPv4 address, the application data
 * subdirectory, schema statement detection, file names of paths and MD5 hex digests. Most tests
 * are data-driven and pair each input row with the expected return value. The subdirectory test
 * copies a helper program into a temporary folder tree and runs it there, so the lookup sees a
 * real executable path.
 */
#include "support/testmain.h"
#include "support/testfiles.h"

#include "gui/resourceloader.h"
#include "util/systeminfo.h"

#include <QHostAddress>
#include <QProcess>

// The compiled-in icon and the small helpers of the utility module.
class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void iconHasItsFourImages()
    {
        QFile ico(QStringLiteral(":/icons/updater.ico"));
        QVERIFY(ico.open(QIODevice::ReadOnly));
        // Pins the exact byte size of the embedded resource.
        QCOMPARE(ico.size(), qint64(17542));

        const QIcon icon = loadIcon(QStringLiteral("updater.ico"));
        QVERIFY(!icon.isNull());
        // The four sizes must be listed smallest first.
        QCOMPARE(icon.availableSizes(), (QList<QSize>{{16, 16}, {24, 24}, {32, 32}, {48, 48}}));
        const QImage image = icon.pixmap(48, 48).toImage();
        QVERIFY(image.hasAlphaChannel());
        QVERIFY(!loadPixmap(QStringLiteral("updater.ico")).isNull());
        // A missing name gives an icon with no sizes and a null pixmap rather than an error.
        QVERIFY(loadIcon(QStringLiteral("missing.ico")).availableSizes().isEmpty());
        QVERIFY(loadPixmap(QStringLiteral("missing.ico")).isNull());
    }

    void translationFilePath_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("path");
        QTest::newRow("zh") << "zh" << ":/ts/updater_zh_cn.qm";
        // The language code is not case folded: zh maps to the zh_cn file, while ZH keeps its case
        // in the file name.
        QTest::newRow("ZH, no case folding") << "ZH" << ":/ts/updater_ZH.qm";
        QTest::newRow("en") << "en" << ":/ts/updater_en.qm";
    }

    void translationFilePath()
    {
        QFETCH(QString, language);
        QFETCH(QString, path);
        // The :: prefix calls the free function rather than this test slot of the same name; the
        // same holds in the slots below.
        QCOMPARE(::translationFilePath(language), path);
    }

    void windowsVersionName_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("name");
        QTest::newRow("XP") << 0x0030 << "WV_XP";
        QTest::newRow("Vista") << 0x0080 << "WV_VISTA";
        QTest::newRow("32s") << 0x0001 << "WV_32s";
        // These two values have no name and map to an empty string.
        QTest::newRow("Windows 7") << 0x0090 << "";
        QTest::newRow("CE") << 0x0100 << "";
    }

    void windowsVersionName()
    {
        QFETCH(int, value);
        QFETCH(QString, name);
        QCOMPARE(windowsVersionNameOf(value), name);
#ifndef Q_OS_WIN
        // On other platforms the running system's name is expected to be empty.
        QCOMPARE(::windowsVersionName(), QString());
#endif
    }

    void localIpAddressIsNeverLoopbackOrIpv6()
    {
        const QString address = localIpAddress();
        // An empty result is allowed; only a non-empty address is checked to be IPv4 and outside
        // 127.0.
        if (!address.isEmpty()) {
            QCOMPARE(QHostAddress(address).protocol(), QAbstractSocket::IPv4Protocol);
            QVERIFY(!address.contains(QLatin1String("127.0.")));
        }
    }

    void applicationSubDirStepsOutOfBuildFolders_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("up");
        QTest::newRow("Release") << "Release" << true;
        QTest::newRow("debug") << "debug" << true;
        QTest::newRow("BIN") << "BIN" << true;
        QTest::newRow("plain") << "tools" << false;
    }

    void applicationSubDirStepsOutOfBuildFolders()
    {
        QFETCH(QString, folder);
        QFETCH(bool, up);
        QTemporaryDir root;
        // Both root/data and root/<folder>/data exist, so the printed path shows which one the
        // lookup chose.
        QDir(root.path()).mkpath(folder);
        QDir(root.path()).mkpath(QStringLiteral("data"));
        QDir(root.path()).mkpath(folder + QStringLiteral("/data"));
        const QString copy = root.path() + QLatin1Char('/') + folder + QStringLiteral("/helper");
        // The helper is copied into the folder because the answer depends on where the running
        // binary sits.
        QVERIFY(QFile::copy(testProgram(QStringLiteral(UPDATER_TEST_HELPER)), copy));
        QProcess helper;
        helper.start(copy, {QStringLiteral("subdir"), QStringLiteral("data")});
        QVERIFY(helper.waitForFinished(10000));
        // Release, debug and BIN step up to root/data, which shows the folder match ignores case;
        // tools keeps its own data folder.
        const QString expected = up ? root.path() + QStringLiteral("/data")
                                    : root.path() + QLatin1Char('/') + folder + QStringLiteral("/data");
        QCOMPARE(QString::fromUtf8(helper.readAllStandardOutput()).trimmed(), expected);
    }

    void isSchemaStatement_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("schema");
        QTest::newRow("blanks then alter") << "  alter table t add c int" << true;
        QTest::newRow("drop") << "DROP TABLE t" << true;
        QTest::newRow("create") << "Create index i" << true;
        // Only the prefix is matched, so DROPPED counts; the alter and Create rows show that
        // leading blanks are skipped and case is ignored.
        QTest::newRow("prefix only") << "DROPPED" << true;
        QTest::newRow("select") << "select 1" << false;
        QTest::newRow("empty") << "" << false;
        // Empty and null strings are both rejected.
        QTest::newRow("null") << QString() << false;
    }

    void isSchemaStatement()
    {
        QFETCH(QString, sql);
        QFETCH(bool, schema);
        QCOMPARE(::isSchemaStatement(sql), schema);
    }

    void fileNameOfPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        // Built with the platform separator so the rows hold on the host that runs them.
        const QString sep = QDir::separator();
        QTest::newRow("no separator") << "plain.txt" << "plain.txt";
        QTest::newRow("nested") << QString("a" + sep + "b" + sep + "c.dll") << "c.dll";
        // A trailing separator leaves an empty name.
        QTest::newRow("ends with separator") << QString("a" + sep) << "";
    }

    void fileNameOfPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(::fileNameOfPath(path), name);
    }

    void md5Hex_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << "" << "d41d8cd98f00b204e9800998ecf8427e";
        QTest::newRow("abc") << "abc" << "900150983cd24fb0d6963f7d28e17f72";
        QTest::newRow("outside Latin-1 becomes ?") << QStringLiteral("测") << "d1457b72c3fb323a2671125aef3eab5d";
    }

    void md5Hex()
    {
        QFETCH(QString, text);
        QFETCH(QString, digest);
        QCOMPARE(::md5Hex(text), digest);
    }
};

UPDATER_TEST_MAIN(TestResources)
#include "tst_resources.moc"
