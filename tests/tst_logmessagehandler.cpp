#include "support/testmain.h"
#include "support/testfiles.h"

#include "app/logmessagehandler.h"

#include <QProcess>
#include <QRegularExpression>

// The log file beside the executable: record format, size rule, placement,
// and the messages that come at awkward moments.
class TestLogMessageHandler : public QObject
{
    Q_OBJECT

private:
    QString m_log;

    static void log(QtMsgType type, const QString &message, const char *file = nullptr,
                    int line = 0, const char *function = nullptr)
    {
        logMessageHandler(type, QMessageLogContext(file, line, function, "default"), message);
    }

    static QString runHelper(const QString &command, QProcess::ExitStatus *status)
    {
        QProcess helper;
        helper.start(testProgram(QStringLiteral(UPDATER_TEST_HELPER)), {command});
        helper.waitForFinished(10000);
        *status = helper.exitStatus();
        return QString::fromLocal8Bit(helper.readAllStandardError());
    }

private slots:
    void initTestCase()
    {
        m_log = QCoreApplication::applicationDirPath() + QStringLiteral("/updatelog.log");
        QCOMPARE(logFilePath(), m_log);
    }

    void init()
    {
        QFile::remove(m_log);
        QDir().rmdir(m_log);
    }

    void recordFormat_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("expected");
        QTest::newRow("debug, no context") << int(QtDebugMsg) << QStringLiteral("hasError:: false")
                                           << QStringLiteral("Debug: hasError:: false (:0, )");
        QTest::newRow("info") << int(QtInfoMsg) << QStringLiteral("x") << QStringLiteral("Info: x (:0, )");
        QTest::newRow("warning") << int(QtWarningMsg) << QStringLiteral("x") << QStringLiteral("Warning: x (:0, )");
        QTest::newRow("critical") << int(QtCriticalMsg) << QStringLiteral("x") << QStringLiteral("Critical: x (:0, )");
        QTest::newRow("percent-encoded url stays as it is")
                << int(QtDebugMsg) << QStringLiteral("http://h/a%20b%1%2%3%4%5")
                << QStringLiteral("Debug: http://h/a%20b%1%2%3%4%5 (:0, )");
        QTest::newRow("line breaks inside the record")
                << int(QtDebugMsg) << QStringLiteral("one\ntwo") << QStringLiteral("Debug: one\ntwo (:0, )");
        QTest::newRow("chinese text in UTF-8") << int(QtDebugMsg) << QStringLiteral("消息")
                                               << QStringLiteral("Debug: 消息 (:0, )");
    }

    void recordFormat()
    {
        QFETCH(int, type);
        QFETCH(QString, message);
        QFETCH(QString, expected);
        log(QtMsgType(type), message);
        const QString content = QString::fromUtf8(readFile(m_log));
        const QRegularExpression time(QStringLiteral("^\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
        QVERIFY2(time.match(content).hasMatch(), qPrintable(content));
        // The record, its own line end, and one empty line.
        QCOMPARE(content.mid(15), expected + QStringLiteral("\n\n"));
    }

    void contextFillsParentheses()
    {
        log(QtWarningMsg, QStringLiteral("w"), "net/download.cpp", 42, "void Download::start()");
        log(QtDebugMsg, QStringLiteral("second"));
        const QStringList records = QString::fromUtf8(readFile(m_log)).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
        QCOMPARE(records.size(), 2);
        QVERIFY(records.at(0).endsWith(QStringLiteral("Warning: w (net/download.cpp:42, void Download::start())")));
        QVERIFY(records.at(1).endsWith(QStringLiteral("Debug: second (:0, )")));
    }

    void sizeLimit_data()
    {
        QTest::addColumn<int>("existingSize");
        QTest::addColumn<bool>("kept");
        QTest::newRow("exactly 1 MiB is kept") << 1048576 << true;
        QTest::newRow("one byte more starts afresh") << 1048577 << false;
    }

    void sizeLimit()
    {
        QFETCH(int, existingSize);
        QFETCH(bool, kept);
        QVERIFY(writeFile(m_log, QByteArray(existingSize, 'a')));
        log(QtDebugMsg, QStringLiteral("new"));
        const QByteArray content = readFile(m_log);
        QVERIFY(content.endsWith("Debug: new (:0, )\n\n"));
        if (kept) {
            QVERIFY(content.startsWith(QByteArray(existingSize, 'a')));
            QVERIFY(content.size() > existingSize);
        } else {
            QVERIFY(!content.contains('a'));
        }
    }

    void fileLiesBesideExecutableNotInWorkingDirectory()
    {
        QTemporaryDir elsewhere;
        const QString old = QDir::currentPath();
        QVERIFY(QDir::setCurrent(elsewhere.path()));
        log(QtDebugMsg, QStringLiteral("where"));
        QDir::setCurrent(old);
        QVERIFY(QFile::exists(m_log));
        QVERIFY(QDir(elsewhere.path()).entryList(QDir::Files).isEmpty());
    }

    void unwritableLogIsSkippedWithoutReentry()
    {
        QVERIFY(QDir().mkdir(m_log));
        log(QtWarningMsg, QStringLiteral("lost"));
        QVERIFY(QFileInfo(m_log).isDir());
        QVERIFY(QDir().rmdir(m_log));
    }

    void fatalWritesItsRecordThenAborts()
    {
        QProcess::ExitStatus status = QProcess::NormalExit;
        runHelper(QStringLiteral("log-fatal"), &status);
        QCOMPARE(status, QProcess::CrashExit);
        const QString content = QString::fromUtf8(readFile(m_log));
        QVERIFY2(content.contains(QStringLiteral(" Debug: before fatal (:0, )\n\n")), qPrintable(content));
        QVERIFY2(content.contains(QStringLiteral(" Fatal: fatal message (")), qPrintable(content));
        QVERIFY(content.endsWith(QStringLiteral(")\n\n")));
    }

    void messageAfterApplicationIsGone()
    {
        QProcess::ExitStatus status = QProcess::CrashExit;
        runHelper(QStringLiteral("log-late"), &status);
        QCOMPARE(status, QProcess::NormalExit);
        const QString content = QString::fromUtf8(readFile(m_log));
        QVERIFY(content.contains(QStringLiteral("Debug: while alive")));
        QVERIFY(content.contains(QStringLiteral("Debug: after the application")));
    }
};

UPDATER_TEST_MAIN(TestLogMessageHandler)
#include "tst_logmessagehandler.moc"
