/*
 * Tests the outcome reports. runIsReported serves a version document, and a 404 for files.json,
 * from a FaultServer, runs the updater with RunHarness, builds the event from the run's end with
 * OutcomeReport::eventFor and sends it with sendOutcomeReport, then reads the query of the one
 * request recorded under /count. trialIsReported does the same from a TrialResult,
 * silentReportServerHoldsNoStartBack times the send against a server that never answers while a
 * relaunched terminal starts, and accessLogCounts checks ReportCounter and the publish tool
 * against one access log. Each test function gets a fresh SettingsScope and an emptied request
 * log.
 */
#include "support/testmain.h"
#include "support/faultserver.h"
#include "support/runharness.h"
#include "support/settingsscope.h"

#include "release/versiondocument.h"
#include "update/updatetrial.h"
#include "support/testfiles.h"

#include "app/relaunch.h"
#include "app/sendreport.h"
#include "tools/publish/reportcounter.h"
#include "update/outcomereport.h"
#include "util/terminalprocess.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QUrlQuery>

// The outcome reports: what a run sends to the version document's "report"
// URL, that a silent report server holds back no terminal start, and the
// operator's count of them in an access log.
class TestReport : public QObject
{
    Q_OBJECT

private:
    // One server for the whole test case, created in initTestCase with the test object as parent;
    // only its request log is cleared between tests.
    FaultServer *m_server = nullptr;
    // Install folder shared by all runs; cleanup kills terminals started from it and removes their
    // start marker so later tests begin without them.
    QTemporaryDir m_install;
    // Reset in init and cleanup, so each test reads and writes its own settings, such as the
    // rollout seed read in runIsReported.
    QScopedPointer<SettingsScope> m_settings;

    // Keeps only requests to /count, so the run's fetches of the version document and the manifest
    // are not taken for reports.
    QList<FaultServer::Request> reportRequests() const
    {
        QList<FaultServer::Request> found;
        for (const FaultServer::Request &request : m_server->requests()) {
            if (request.path.startsWith("/count"))
                found << request;
        }
        return found;
    }

private slots:
    void initTestCase()
    {
        m_server = new FaultServer(this);
        QVERIFY(m_server->listen());
    }

    void init()
    {
        m_settings.reset(new SettingsScope);
        m_server->clearRequests();
    }

    void cleanup()
    {
        m_settings.reset();
        for (qint64 pid : processesRunningExecutable(m_install.path() + QStringLiteral("/zorode.exe")))
            killProcess(pid);
        QFile::remove(m_install.path() + QStringLiteral("/zorode.starts"));
    }

    // A run, then its report as main sends it: only ends that decided about
    // an update are counted, and only to an http(s) "report".
    void runIsReported_data()
    {
        QTest::addColumn<QString>("report");       // "<server>" stands for the fault server
        QTest::addColumn<QString>("offered");
        QTest::addColumn<QString>("expectedOutcome");   // empty: nothing sent
        // files.json answers 404, so offering 2.0.0 ends in failed; 1.0.0 is the version the run
        // reports as from, so offering it leaves nothing to decide and nothing is sent.
        QTest::newRow("failed update") << "<server>/count" << "2.0.0" << "failed";
        QTest::newRow("report URL with a query") << "<server>/count?site=a" << "2.0.0" << "failed";
        QTest::newRow("up to date") << "<server>/count" << "1.0.0" << "";
        QTest::newRow("no report key") << "" << "2.0.0" << "";
        // A file URL is not http(s), so no report is sent.
        QTest::newRow("not http") << "file:///tmp/count" << "2.0.0" << "";
        // A rollout that has not begun: no kiosk is in its share yet.
        QTest::newRow("not in the rollout's share") << "<server>/count" << "2.0.0" << "not-in-share";
    }

    void runIsReported()
    {
        QFETCH(QString, report);
        QFETCH(QString, offered);
        QFETCH(QString, expectedOutcome);
        QJsonObject document{{QStringLiteral("version"), offered}};
        // Only this row adds a rollout, starting 30 days after now with 10 percent at start.
        if (expectedOutcome == QLatin1String("not-in-share")) {
            document.insert(QStringLiteral("rollout"),
                            QJsonObject{{"start", QDateTime::currentDateTimeUtc().addDays(30).toString(Qt::ISODate)},
                                        {"startPercent", 10}, {"durationHours", 24}});
        }
        if (!report.isEmpty())
            document.insert(QStringLiteral("report"), QString(report).replace(QStringLiteral("<server>"), m_server->baseUrl()));
        m_server->setDocument("/zorode/version.json", QJsonDocument(document).toJson());
        m_server->setFault("/zorode/files.json", FaultServer::Status404);

        RunHarness harness(m_server->host(), m_install.path());
        QVERIFY(harness.runToEnd(20000));
        const RunResult end = harness.result();
        OutcomeReport::Event event;
        // A report is sent only when the run ended with a report URL and eventFor accepts the end;
        // rows expecting nothing rely on one of these failing.
        if (!end.reportUrl.isEmpty() && OutcomeReport::eventFor(end, &event))
            QVERIFY(sendOutcomeReport(end.reportUrl, event, 5000).ok);

        const QList<FaultServer::Request> sent = reportRequests();
        if (expectedOutcome.isEmpty()) {
            // Nothing sent means no request under /count at all.
            QCOMPARE(sent.size(), 0);
            return;
        }
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent.first().method, QByteArray("GET"));
        // The recorded path holds the encoded query; reading it back through QUrl decodes each
        // item.
        const QUrlQuery query(QUrl::fromEncoded(sent.first().path));
        QCOMPARE(query.queryItemValue(QStringLiteral("event")), QStringLiteral("run"));
        QCOMPARE(query.queryItemValue(QStringLiteral("from")), QStringLiteral("1.0.0"));
        QCOMPARE(query.queryItemValue(QStringLiteral("to")), offered);
        QCOMPARE(query.queryItemValue(QStringLiteral("outcome")), expectedOutcome);
        // The kiosk's place in the rollout, as a decile: all a count needs.
        const QString seed = SettingsScope::value(QStringLiteral("rolloutSeed")).toString();
        const double place = VersionDocument::position(QByteArray::fromHex(seed.toLatin1()), offered);
        // The decile is the rollout position times ten, truncated and capped at 9: a position of
        // 0.37 gives 3. The seed in settings is hex text, decoded before computing the position.
        QCOMPARE(query.queryItemValue(QStringLiteral("decile")), QString::number(qMin(9, int(place * 10))));
        // The id must be exactly 32 lowercase hex digits.
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(query.queryItemValue(QStringLiteral("id"))).hasMatch());
        // A query already in the report URL must survive next to the added items.
        if (report.contains(QLatin1Char('?')))
            QCOMPARE(query.queryItemValue(QStringLiteral("site")), QStringLiteral("a"));
    }

    // A trial's verdict is reported as its own event, from the previous
    // version to the one on trial.
    void trialIsReported_data()
    {
        QTest::addColumn<int>("verdict");            // TrialResult::Outcome
        QTest::addColumn<QString>("expectedOutcome");  // empty: nothing sent
        QTest::newRow("passed") << int(TrialResult::Passed) << "trial-passed";
        QTest::newRow("rolled back") << int(TrialResult::RolledBack) << "rolled-back";
        // Degraded, where the restored version fails too, is still reported as rolled-back; Failed
        // means no trial ran and gives no event.
        QTest::newRow("restored version failing too") << int(TrialResult::Degraded) << "rolled-back";
        QTest::newRow("no trial to run") << int(TrialResult::Failed) << "";
    }

    void trialIsReported()
    {
        QFETCH(int, verdict);
        QFETCH(QString, expectedOutcome);
        TrialResult trial;
        trial.outcome = TrialResult::Outcome(verdict);
        trial.version = QStringLiteral("2.0.0");
        trial.previousVersion = QStringLiteral("1.0.0");
        OutcomeReport::Event event;
        const bool reported = OutcomeReport::eventFor(trial, &event);
        QCOMPARE(reported, !expectedOutcome.isEmpty());
        if (!reported)
            return;
        // Sent straight to /count on the fault server with a 5000 ms try, because a trial has no
        // run to supply a report URL.
        QVERIFY(sendOutcomeReport(QUrl(m_server->baseUrl() + QStringLiteral("/count")), event, 5000).ok);
        const QList<FaultServer::Request> sent = reportRequests();
        QCOMPARE(sent.size(), 1);
        const QUrlQuery query(QUrl::fromEncoded(sent.first().path));
        QCOMPARE(query.queryItemValue(QStringLiteral("event")), QStringLiteral("trial"));
        QCOMPARE(query.queryItemValue(QStringLiteral("from")), QStringLiteral("1.0.0"));
        QCOMPARE(query.queryItemValue(QStringLiteral("to")), QStringLiteral("2.0.0"));
        QCOMPARE(query.queryItemValue(QStringLiteral("outcome")), expectedOutcome);
    }

    void idsDiffer()
    {
        // Two fresh ids must differ, so the counter's one count per id keeps separate reports
        // apart.
        QVERIFY(OutcomeReport::randomId() != OutcomeReport::randomId());
    }

    // main's order against a report server that accepts and never answers:
    // the terminal's start is on the disk while the report still waits, and
    // the report gives up after its tries.
    void silentReportServerHoldsNoStartBack()
    {
        const QString terminal = m_install.path() + QStringLiteral("/zorode.exe");
        // The fake terminal is copied in as zorode.exe and made executable so the relaunch has a
        // program to start; its start shows as zorode.starts in the install folder.
        QVERIFY(QFile::copy(testProgram(QStringLiteral(UPDATER_TEST_FAKETERMINAL)), terminal));
        QFile::setPermissions(terminal, QFile::permissions(terminal) | QFile::ExeOwner);
        // Listens but never answers, so each try of the report waits its full time.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        const QUrl url(QStringLiteral("http://127.0.0.1:%1/count").arg(silent.serverPort()));
        const int tryMs = 1000;

        QElapsedTimer clock;
        clock.start();
        qint64 startSeenMs = -1;
        QTimer poll;
        // The timer fires only while an event loop runs, so the start is seen during the report's
        // waits and timed from the clock started just before the relaunch.
        connect(&poll, &QTimer::timeout, this, [&] {
            if (startSeenMs < 0 && QFile::exists(m_install.path() + QStringLiteral("/zorode.starts")))
                startSeenMs = clock.elapsed();
        });
        poll.start(10);
        // The terminal is relaunched before the report is sent, which is the order this test
        // times.
        QVERIFY(relaunchTerminalIfRequested(kRelaunchExitCode, m_install.path()));
        const OutcomeReport::Event event{QStringLiteral("run"), QStringLiteral("1.0.0"), QStringLiteral("2.0.0"),
                                         QStringLiteral("updated"), QString(), OutcomeReport::randomId()};
        const OutcomeReport::Result result = sendOutcomeReport(url, event, tryMs);
        const qint64 reportEndedMs = clock.elapsed();

        QVERIFY(!result.ok);
        QCOMPARE(result.tries, OutcomeReport::kMaxTries);
        // With kMaxTries tries of 1000 ms each, the report must take at least their sum less 50 ms
        // and end within 3 s after it.
        QVERIFY2(reportEndedMs >= OutcomeReport::kMaxTries * tryMs - 50, qPrintable(QString::number(reportEndedMs)));
        QVERIFY2(reportEndedMs < OutcomeReport::kMaxTries * tryMs + 3000, qPrintable(QString::number(reportEndedMs)));
        // The terminal's start must appear within the first try, well before the report gives up.
        QVERIFY2(startSeenMs >= 0 && startSeenMs < tryMs, qPrintable(QString::number(startSeenMs)));
    }

    // updater-publish report's count: each id once, per version and outcome,
    // other lines of the log left alone.
    void accessLogCounts()
    {
        // Builds one access-log line in combined format for a GET to /count with the given query
        // and status.
        auto line = [](const QByteArray &query, int status = 200) {
            return "127.0.0.1 - - [13/Dec/2026:06:23:27 +0000] \"GET /count?" + query + " HTTP/1.1\" "
                    + QByteArray::number(status) + " 0 \"-\" \"Mozilla/5.0\"\n";
        };
        auto report = [&](const char *to, const char *outcome, const char *id, int status = 200) {
            // The decile is left empty in every line.
            return line(QByteArray("event=run&from=1.0.0&to=") + to + "&outcome=" + outcome + "&decile=&id=" + id, status);
        };
        QByteArray log;
        // Nine report lines: b1 appears twice as a repeated try, and c1, answered with 404, is
        // still counted.
        log += report("2.0.0", "updated", "a1") + report("2.0.0", "updated", "a2") + report("2.0.0", "updated", "a3")
             + report("2.0.0", "updated", "a4") + report("2.0.0", "rolled-back", "b1")
             + report("2.0.0", "rolled-back", "b1")   // a repeated try
             + report("2.0.0", "trial-passed", "c1", 404) + report("2.0.1", "failed", "d1")
             + report("2.0.1", "updated", "d2");
        // Lines not about reports must be skipped: the version document fetch, a POST to /count
        // and a line not in log format.
        log += "127.0.0.1 - - [13/Dec/2026:06:23:27 +0000] \"GET /zorode/version.json HTTP/1.1\" 200 20 \"-\" \"-\"\n";
        log += "127.0.0.1 - - [13/Dec/2026:06:23:27 +0000] \"POST /count?event=run&outcome=updated&id=z HTTP/1.1\" 200 0 \"-\" \"-\"\n";
        log += "garbage\n";
        QTemporaryDir dir;
        QVERIFY(writeFile(dir.path() + QStringLiteral("/access.log"), log));

        const ReportCounter::Counts counts = ReportCounter::countFile(dir.path() + QStringLiteral("/access.log"));
        QVERIFY(counts.ok);
        // Eight distinct ids are counted (a1 to a4, b1, c1, d1, d2), with b1's second line as the
        // one repeat.
        QCOMPARE(counts.reports, 8);
        QCOMPARE(counts.repeated, 1);
        QCOMPARE(counts.byVersion.value(QStringLiteral("2.0.0")).value(QStringLiteral("updated")), 4);
        QCOMPARE(counts.byVersion.value(QStringLiteral("2.0.0")).value(QStringLiteral("rolled-back")), 1);
        QCOMPARE(counts.byVersion.value(QStringLiteral("2.0.0")).value(QStringLiteral("trial-passed")), 1);
        QCOMPARE(counts.byVersion.value(QStringLiteral("2.0.1")).value(QStringLiteral("failed")), 1);
        // Under 2.0.0 there are four updated, one rolled back and one trial passed, and the share
        // comes to 0.25; 2.0.1 has none rolled back.
        QCOMPARE(counts.rolledBackShare(QStringLiteral("2.0.0")), 0.25);
        QCOMPARE(counts.rolledBackShare(QStringLiteral("2.0.1")), 0.0);
        const QStringList table = counts.table().split(QLatin1Char('\n'));
        // simplified collapses the column padding; the last column, headed "rolled back", holds
        // the share as a percentage with one decimal.
        QCOMPARE(table.value(0).simplified(), QStringLiteral("version updated failed trial-passed rolled-back rolled back"));
        QCOMPARE(table.value(1).simplified(), QStringLiteral("2.0.0 4 0 1 1 25.0%"));
        QCOMPARE(table.value(2).simplified(), QStringLiteral("2.0.1 1 1 0 0 0.0%"));

        // A log that does not exist gives ok false rather than empty counts.
        QVERIFY(!ReportCounter::countFile(dir.path() + QStringLiteral("/missing.log")).ok);

        // The same through the operator's tool.
        QProcess tool;
        // The report subcommand of the publish tool must print exactly the table counted above and
        // exit with 0.
        tool.start(QStringLiteral(UPDATER_TEST_PUBLISH),
                   {QStringLiteral("report"), QStringLiteral("--access-log"), dir.path() + QStringLiteral("/access.log")});
        QVERIFY(tool.waitForFinished(30000));
        QCOMPARE(tool.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(tool.readAllStandardOutput()), counts.table());
    }
};

UPDATER_TEST_MAIN(TestReport)
#include "tst_report.moc"
