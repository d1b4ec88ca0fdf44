/*
 * Tests the JSON-lines outcome history that UpdateHistory appends to, one file per test under a
 * temporary folder. Each test names a path there, drives UpdateHistory with a run result or a
 * verdict, then reads the file back. The time field of a run line is compared against the run's
 * own start and duration. The time field of a verdict line is compared against the clock around
 * the call, and the rest of the line is compared byte for byte. Further tests check JSON escaping,
 * that earlier lines survive appends, the 1 MiB size rule and failure on a path that cannot be
 * opened. The test case also checks that no file is written beside the test program.
 */
#include "support/testmain.h"
#include "support/testfiles.h"

#include "app/updatehistory.h"
#include "update/runresult.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// Builds a RunResult with a fixed start time, so a run line's time is the start plus durationMs.
// Only UpToDate, Postponed and Updated count as ok.
RunResult runResult(RunResult::Outcome outcome, RunResult::Failure failure, const QString &from,
                    const QString &to, const QString &reason, qint64 bytes, qint64 durationMs,
                    qint64 stagingMs)
{
    RunResult result;
    result.outcome = outcome;
    result.failure = failure;
    result.ok = outcome == RunResult::UpToDate || outcome == RunResult::Postponed
            || outcome == RunResult::Updated;
    result.installedVersion = from;
    result.offeredVersion = to;
    result.reason = reason;
    result.bytesDownloaded = bytes;
    result.startedAt = QDateTime(QDate(2026, 12, 13), QTime(6, 23, 27, 512), Qt::UTC);
    result.durationMs = durationMs;
    result.stagingMs = stagingMs;
    return result;
}

// The one line of a file that holds exactly one, without its line end.
QByteArray onlyLine(const QByteArray &content)
{
    // A missing final newline or a second newline gives an empty array, which then fails every
    // comparison that uses it.
    if (!content.endsWith('\n') || content.count('\n') != 1)
        return QByteArray();
    return content.chopped(1);
}

// Requires time to be the first key, in UTC with exactly three millisecond digits, and captures
// only the timestamp text.
const QRegularExpression kTime(QStringLiteral("^\\{\"time\":\"(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z)\","));

} // namespace

// The outcome history: a JSON line per run and per later verdict, its
// format, the size rule it shares with the log, and what an append leaves of
// the lines before it. Every file lies in a folder of the test's own.
class TestHistory : public QObject
{
    Q_OBJECT

private:
    // Holds every history file of the tests, so appends never touch a real history.
    QTemporaryDir m_dir;
    QString m_path;
    bool m_besideExecutableExisted = false;
    // Existence and content of the default-path file before any test, compared again in
    // cleanupTestCase.
    QByteArray m_besideExecutable;

    // The line with its time replaced by "<time>", which must lie within
    // [from, to]; empty if it has no such time.
    static QByteArray withoutTime(const QByteArray &line, const QDateTime &from, const QDateTime &to)
    {
        const QRegularExpressionMatch match = kTime.match(QString::fromUtf8(line));
        if (!match.hasMatch())
            return QByteArray();
        const QDateTime time = QDateTime::fromString(match.captured(1), Qt::ISODateWithMs);
        // The parsed time must carry the UTC spec that the trailing Z gives it, so a local-time
        // stamp is rejected even when its clock value fits the range.
        if (time.timeSpec() != Qt::UTC || time < from || time > to)
            return QByteArray();
        QByteArray rest = line;
        return rest.replace(match.captured(1).toUtf8(), "<time>");
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("updatehistory.jsonl"));
        const QString beside = UpdateHistory::defaultPath();
        m_besideExecutableExisted = QFile::exists(beside);
        m_besideExecutable = readFile(beside);
    }

    void init()
    {
        QFile::remove(m_path);
        // unwritablePathFails leaves a directory at m_path, so both a file and an empty directory
        // are cleared before each test. Either call simply fails when nothing is there.
        QDir().rmdir(m_path);
    }

    void cleanupTestCase()
    {
        // Nothing here writes beside the test program, in the build tree.
        const QString beside = UpdateHistory::defaultPath();
        QCOMPARE(QFile::exists(beside), m_besideExecutableExisted);
        QCOMPARE(readFile(beside), m_besideExecutable);
    }

    void defaultPathLiesBesideExecutable()
    {
        const QString expected = QCoreApplication::applicationDirPath() + QStringLiteral("/updatehistory.jsonl");
        QCOMPARE(UpdateHistory::defaultPath(), expected);
        // A default-constructed history uses defaultPath(), and an explicit path is kept as given.
        QCOMPARE(UpdateHistory().path(), expected);
        QCOMPARE(UpdateHistory(m_path).path(), m_path);
    }

    void lineOfRun_data()
    {
        QTest::addColumn<RunResult>("result");
        QTest::addColumn<QByteArray>("expected");
        // The rows fix the key order from, to, outcome, reason, bytes, durationMs, stagingMs. An
        // empty reason drops the key, and an empty offered version becomes "to":null.
        QTest::newRow("up to date")
                << runResult(RunResult::UpToDate, RunResult::NoFailure, QStringLiteral("2.0.0"),
                             QStringLiteral("2.0.0"), QString(), 0, 130, 0)
                << QByteArray(R"({"time":"<time>","from":"2.0.0","to":"2.0.0","outcome":"up-to-date","bytes":0,"durationMs":130})");
        QTest::newRow("postponed")
                << runResult(RunResult::Postponed, RunResult::NoFailure, QStringLiteral("1.0.0"),
                             QStringLiteral("2.0.0"), QString(), 0, 4210, 0)
                << QByteArray(R"({"time":"<time>","from":"1.0.0","to":"2.0.0","outcome":"postponed","bytes":0,"durationMs":4210})");
        QTest::newRow("check failed: no version known")
                << runResult(RunResult::CheckFailed, RunResult::NoFailure, QStringLiteral("1.0.0"), QString(),
                             QStringLiteral("the version document could not be fetched"), 0, 30011, 0)
                << QByteArray(R"({"time":"<time>","from":"1.0.0","to":null,"outcome":"check-failed","reason":"the version document could not be fetched","bytes":0,"durationMs":30011})");
        QTest::newRow("failed: the release refused, nothing staged")
                << runResult(RunResult::Failed, RunResult::ReleaseRefused, QStringLiteral("1.0.0"),
                             QStringLiteral("2.0.0"), QStringLiteral("the probe file did not arrive"),
                             21, 5120, 0)
                << QByteArray(R"({"time":"<time>","from":"1.0.0","to":"2.0.0","outcome":"failed","reason":"the probe file did not arrive","bytes":21,"durationMs":5120})");
        // stagingMs appears for the NotApplied rows, even at 0 in the next row. It is left out of
        // the ReleaseRefused, Abandoned and up-to-date rows, where it is 0.
        QTest::newRow("failed: an entry failed after staging")
                << runResult(RunResult::Failed, RunResult::NotApplied, QStringLiteral("1.0.0"),
                             QStringLiteral("2.0.0"), QStringLiteral("an entry failed"), 5242901, 9030, 7112)
                << QByteArray(R"({"time":"<time>","from":"1.0.0","to":"2.0.0","outcome":"failed","reason":"an entry failed","bytes":5242901,"durationMs":9030,"stagingMs":7112})");
        QTest::newRow("failed in the commit, staged within a millisecond")
                << runResult(RunResult::Failed, RunResult::NotApplied, QStringLiteral("1.0.0"),
                             QStringLiteral("2.0.0"), QStringLiteral("cannot move zorode.dll"), 10, 40, 0)
                << QByteArray(R"({"time":"<time>","from":"1.0.0","to":"2.0.0","outcome":"failed","reason":"cannot move zorode.dll","bytes":10,"durationMs":40,"stagingMs":0})");
        QTest::newRow("abandoned before the staging ended")
                << runResult(RunResult::Abandoned, RunResult::NoFailure, QStringLiteral("1.0.0"),
                             QStringLiteral("2.0.0"), QStringLiteral("abandoned by the user"), 1048576, 12000, 0)
                << QByteArray(R"({"time":"<time>","from":"1.0.0","to":"2.0.0","outcome":"abandoned","reason":"abandoned by the user","bytes":1048576,"durationMs":12000})");
        // Versions are written as given, so 1.0.10 after 1.0.9 shows no numeric reordering.
        QTest::newRow("updated")
                << runResult(RunResult::Updated, RunResult::NoFailure, QStringLiteral("1.0.9"),
                             QStringLiteral("1.0.10"), QString(), 5243213, 8120, 6874)
                << QByteArray(R"({"time":"<time>","from":"1.0.9","to":"1.0.10","outcome":"updated","bytes":5243213,"durationMs":8120,"stagingMs":6874})");
    }

    void lineOfRun()
    {
        QFETCH(RunResult, result);
        QFETCH(QByteArray, expected);
        QVERIFY(UpdateHistory(m_path).appendRun(result));
        const QByteArray line = onlyLine(readFile(m_path));
        // Dated when the outcome came: the run's start plus its duration.
        const QDateTime end = result.startedAt.addMSecs(result.durationMs);
        QCOMPARE(withoutTime(line, end, end), expected);
        const QJsonDocument parsed = QJsonDocument::fromJson(line);
        QVERIFY(parsed.isObject());
        // Ties appendRun to the public lineFor and toJson, so the written line and the JSON object
        // they build must agree field for field.
        QCOMPARE(parsed.object(), UpdateHistory::toJson(UpdateHistory::lineFor(result)));
    }

    void lineOfVerdict_data()
    {
        // The outcome travels as int because the data column needs a registered type, and it is
        // cast back in the switch.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("trial passed")
                << int(UpdateHistory::TrialPassed) << QStringLiteral("the terminal ran for 600 s")
                << QByteArray(R"({"time":"<time>","from":"1.0.0","to":"2.0.0","outcome":"trial-passed","reason":"the terminal ran for 600 s","bytes":0,"durationMs":600004})");
        QTest::newRow("trial passed without a reason")
                << int(UpdateHistory::TrialPassed) << QString()
                << QByteArray(R"({"time":"<time>","from":"1.0.0","to":"2.0.0","outcome":"trial-passed","bytes":0,"durationMs":600004})");
        QTest::newRow("rolled back")
                << int(UpdateHistory::RolledBack) << QStringLiteral("the terminal exited 3 times within 60 s")
                << QByteArray(R"({"time":"<time>","from":"1.0.0","to":"2.0.0","outcome":"rolled-back","reason":"the terminal exited 3 times within 60 s","bytes":0,"durationMs":600004})");
        QTest::newRow("blocked offer")
                << int(UpdateHistory::BlockedOffer) << QStringLiteral("2.0.0 was rolled back here")
                << QByteArray(R"({"time":"<time>","from":"1.0.0","to":"2.0.0","outcome":"blocked-offer","reason":"2.0.0 was rolled back here","bytes":0,"durationMs":600004})");
    }

    void lineOfVerdict()
    {
        QFETCH(int, outcome);
        QFETCH(QString, reason);
        QFETCH(QByteArray, expected);
        const UpdateHistory history(m_path);
        const QString from = QStringLiteral("1.0.0");
        const QString to = QStringLiteral("2.0.0");
        const qint64 durationMs = 600004;
        // Verdicts are stamped with the current time, not start plus duration, so the stamp must
        // fall between the clock readings taken before and after the append.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        switch (UpdateHistory::Outcome(outcome)) {
        case UpdateHistory::TrialPassed:
            QVERIFY(history.appendTrialPassed(from, to, reason, durationMs));
            break;
        case UpdateHistory::RolledBack:
            QVERIFY(history.appendRolledBack(from, to, reason, durationMs));
            break;
        case UpdateHistory::BlockedOffer:
            QVERIFY(history.appendBlockedOffer(from, to, reason, durationMs));
            break;
        default:
            // Guards against a data row whose outcome is not one of the three verdicts.
            QFAIL("not a verdict");
        }
        const QDateTime after = QDateTime::currentDateTimeUtc();
        QCOMPARE(withoutTime(onlyLine(readFile(m_path)), before, after), expected);
    }

    void everyLineIsValidJson()
    {
        const QStringList reasons = {
            QStringLiteral("quotes \" and backslashes \\ in C:\\zorode\\zorode.dll"),
            QStringLiteral("two\nlines and\r\na carriage return"),
            QStringLiteral("a tab\tand a control character \x01"),
            QStringLiteral("文件下载失败"),
            QStringLiteral("a line separator \u2028 and an emoji \U0001F600"),
            QStringLiteral("{\"not\": \"an object\"}\n{"),
        };
        const UpdateHistory history(m_path);
        for (int i = 0; i < reasons.size(); ++i) {
            // Each append uses its index as durationMs, so every line can be matched back to its
            // reason below.
            QVERIFY(history.appendRolledBack(QStringLiteral("1.0.0"), QStringLiteral("2.0.0"), reasons.at(i), i));
            const QByteArray content = readFile(m_path);
            QVERIFY(content.endsWith('\n'));
            // Decoding and re-encoding changes any byte sequence that is not valid UTF-8, so
            // equality shows the file is valid UTF-8.
            QCOMPARE(QString::fromUtf8(content).toUtf8(), content);
            const QList<QByteArray> lines = content.chopped(1).split('\n');
            // Newlines and carriage returns inside a reason must be escaped. Otherwise splitting
            // on newline gives more than i + 1 lines.
            QCOMPARE(lines.size(), i + 1);
            for (int j = 0; j <= i; ++j) {
                QJsonParseError error;
                const QJsonDocument parsed = QJsonDocument::fromJson(lines.at(j), &error);
                QVERIFY2(error.error == QJsonParseError::NoError && parsed.isObject(), lines.at(j).constData());
                // After every append all earlier lines are re-parsed, showing that later appends
                // leave them readable and unchanged in meaning.
                QCOMPARE(parsed.object().value(QStringLiteral("reason")).toString(), reasons.at(j));
                QCOMPARE(parsed.object().value(QStringLiteral("durationMs")).toInt(), j);
            }
        }
    }

    void earlierLinesKeptByteForByte_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QByteArray>("separator");
        QTest::newRow("an empty file") << QByteArray() << QByteArray();
        QTest::newRow("lines written before, one with keys of a later updater")
                << QByteArray("{\"time\":\"2026-01-01T00:00:00.000Z\",\"from\":\"0.9\",\"to\":\"1.0.0\",\"outcome\":\"updated\",\"bytes\":1,\"durationMs\":2}\n"
                              "{\"outcome\":\"postponed\",   \"extra\": [1, 2]}\n")
                << QByteArray();
        QTest::newRow("a last line cut short by a crash")
                << QByteArray("{\"time\":\"2026-01-01T00:00:00.000Z\",\"from\":\"0.9\",\"to\":\"1.0.0\",\"outcome\":\"updated\"}\n{\"time\":\"2026-01")
                << QByteArray("\n");
    }

    void earlierLinesKeptByteForByte()
    {
        QFETCH(QByteArray, existing);
        QFETCH(QByteArray, separator);
        QVERIFY(writeFile(m_path, existing));
        const RunResult result = runResult(RunResult::UpToDate, RunResult::NoFailure, QStringLiteral("2.0.0"),
                                           QStringLiteral("2.0.0"), QString(), 0, 10, 0);
        QVERIFY(UpdateHistory(m_path).appendRun(result));
        const QByteArray content = readFile(m_path);
        QVERIFY(content.startsWith(existing + separator));
        // Whatever follows the existing bytes and separator must be exactly one complete line.
        const QByteArray added = onlyLine(content.mid(existing.size() + separator.size()));
        QCOMPARE(QJsonDocument::fromJson(added).object(), UpdateHistory::toJson(UpdateHistory::lineFor(result)));
    }

    void sizeLimit_data()
    {
        QTest::addColumn<int>("existingSize");
        QTest::addColumn<bool>("kept");
        // A file of exactly 1 MiB is still appended to, and one byte more makes the history start
        // over with only the new line.
        QTest::newRow("exactly 1 MiB is kept") << 1048576 << true;
        QTest::newRow("one byte more starts afresh") << 1048577 << false;
    }

    void sizeLimit()
    {
        QFETCH(int, existingSize);
        QFETCH(bool, kept);
        // existingSize - 1 filler bytes plus a newline makes the file exactly existingSize bytes
        // and ends it cleanly.
        const QByteArray existing = QByteArray(existingSize - 1, 'a') + '\n';
        QVERIFY(writeFile(m_path, existing));
        QVERIFY(UpdateHistory(m_path).appendBlockedOffer(QStringLiteral("1.0.0"), QStringLiteral("2.0.0"),
                                                         QStringLiteral("blocked"), 5));
        const QByteArray content = readFile(m_path);
        // When the file starts afresh, the whole content must be the single new line, which shows
        // the old bytes were dropped.
        const QByteArray rest = kept ? content.mid(existing.size()) : content;
        if (kept)
            QVERIFY(content.startsWith(existing));
        QVERIFY(QJsonDocument::fromJson(onlyLine(rest)).isObject());
    }

    void unwritablePathFails()
    {
        // A directory at the history path makes opening it as a file fail.
        QVERIFY(QDir().mkdir(m_path));
        // The append is expected to log a warning starting "history:: cannot open", and
        // ignoreMessage keeps that expected warning out of the output.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^history:: cannot open")));
        QVERIFY(!UpdateHistory(m_path).appendTrialPassed(QStringLiteral("1.0.0"), QStringLiteral("2.0.0"),
                                                         QString(), 1));
        // The failed append must leave the directory in place rather than removing or replacing
        // it.
        QVERIFY(QFileInfo(m_path).isDir());
    }
};

// The shared test main runs this class. The moc include follows because the class is defined in
// this source file.
UPDATER_TEST_MAIN(TestHistory)
#include "tst_history.moc"
