/*
 * Tests how the updater honours a server's push-back on the version document: parsing Retry-After,
 * the not-before time a refused check stores in Preferences, and whether a later run skips the
 * request. One FaultServer serves the version document for the whole test case. init restores a
 * plain version 1.0.0 reply without extra headers and clears the request log, and each test gets a
 * fresh SettingsScope so a stored time cannot reach the next test. Runs go through RunHarness
 * against a temporary install directory, and their results are read from RunResult and
 * Preferences.
 */
#include "support/testmain.h"
#include "support/faultserver.h"
#include "support/guidriver.h"
#include "support/runharness.h"
#include "support/settingsscope.h"

#include "app/relaunch.h"
#include "gui/mainwindow.h"
#include "net/requtil.h"
#include "settings/preferences.h"

#include <QLocale>

// A server that asks for a pause (429 or 503 with Retry-After) is not asked
// again before its time; the terminal starts at once meanwhile.
class TestPushBack : public QObject
{
    Q_OBJECT

private:
    // Created once in initTestCase with this object as parent, so Qt deletes it; every test shares
    // its listening port and its request log.
    FaultServer *m_server = nullptr;
    QTemporaryDir m_install;
    // Replaced in init and released in cleanup, which bounds each test's settings, including the
    // not-before time.
    QScopedPointer<SettingsScope> m_settings;

    static QByteArray versionPath() { return QByteArrayLiteral("/zorode/version.json"); }

    // Gives the fixed RFC 1123 form that Retry-After dates use; QLocale::c() keeps the day and
    // month names English whatever the system locale is.
    static QByteArray httpDate(const QDateTime &time)
    {
        return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
    }

    // Runs the updater once with a 20 s limit; a run that does not finish gives a
    // default-constructed RunResult instead of failing here.
    RunResult runOnce()
    {
        RunHarness harness(m_server->host(), m_install.path());
        if (!harness.runToEnd(20000))
            return RunResult();
        return harness.result();
    }

    // Counts only requests for the version document and ignores requests for any other path.
    int versionRequests() const
    {
        int count = 0;
        for (const FaultServer::Request &request : m_server->requests())
            count += request.path == versionPath() ? 1 : 0;
        return count;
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
        // Undoes what earlier tests set: no Retry-After header, a reply carrying version 1.0.0,
        // and an empty request log.
        m_server->setDocumentHeaders(versionPath(), {});
        m_server->setDocument(versionPath(), QByteArrayLiteral("{\"version\": \"1.0.0\"}"));
        m_server->clearRequests();
    }

    void cleanup()
    {
        m_settings.reset();
    }

    void parseRetryAfter_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QDateTime>("expected");
        // A fixed clock makes every expected time exact; seconds are added to it, while an HTTP
        // date stands on its own.
        const QDateTime now(QDate(2026, 12, 13), QTime(6, 0), Qt::UTC);
        QTest::newRow("seconds") << QByteArray("120") << now.addSecs(120);
        // Surrounding spaces are trimmed, and zero seconds means now itself.
        QTest::newRow("seconds, spaces") << QByteArray(" 0 ") << now;
        QTest::newRow("HTTP date") << QByteArray("Sun, 13 Dec 2026 07:30:00 GMT")
                                   << QDateTime(QDate(2026, 12, 13), QTime(7, 30), Qt::UTC);
        // An invalid QDateTime marks the rows that must be rejected: negative, non-numeric, empty,
        // or a date in the older RFC 850 form.
        QTest::newRow("negative") << QByteArray("-5") << QDateTime();
        QTest::newRow("text") << QByteArray("soon") << QDateTime();
        QTest::newRow("empty") << QByteArray() << QDateTime();
        QTest::newRow("not the fixed form") << QByteArray("Sunday, 13-Dec-26 07:30:00 GMT") << QDateTime();
    }

    void parseRetryAfter()
    {
        QFETCH(QByteArray, value);
        QFETCH(QDateTime, expected);
        const QDateTime now(QDate(2026, 12, 13), QTime(6, 0), Qt::UTC);
        const QDateTime parsed = ReqUtil::parseRetryAfter(value, now);
        // Validity is compared first, so a rejected or wrongly accepted value fails here before
        // any time comparison; a valid result must also be in UTC.
        QCOMPARE(parsed.isValid(), expected.isValid());
        if (expected.isValid()) {
            QCOMPARE(parsed, expected);
            QCOMPARE(parsed.timeSpec(), Qt::UTC);
        }
    }

    // What a refused version check leaves in the store: seconds from now, or
    // -1 for nothing.
    void stored_data()
    {
        QTest::addColumn<int>("status");
        // The expected value is seconds from now, or -1 when nothing may be stored.
        QTest::addColumn<QByteArray>("retryAfter");   // seconds, or "date+N" for an HTTP date N s ahead
        QTest::addColumn<int>("expectedSecs");
        QTest::newRow("503, seconds") << 503 << QByteArray("120") << 120;
        QTest::newRow("429, HTTP date") << 429 << QByteArray("date+3600") << 3600;
        QTest::newRow("503 without Retry-After") << 503 << QByteArray() << -1;
        QTest::newRow("429 without Retry-After") << 429 << QByteArray() << -1;
        // Requests longer than a day are cut to 24 * 3600 = 86400 s, whether given as seconds or
        // as a date.
        QTest::newRow("a week asked, a day kept") << 503 << QByteArray("604800") << 24 * 3600;
        QTest::newRow("a week asked as a date") << 429 << QByteArray("date+604800") << 24 * 3600;
        // A time already passed and a 500 status both leave nothing stored.
        QTest::newRow("a date in the past") << 503 << QByteArray("date-3600") << -1;
        QTest::newRow("500 is no push-back") << 500 << QByteArray("120") << -1;
    }

    void stored()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, retryAfter);
        QFETCH(int, expectedSecs);
        QByteArray value = retryAfter;
        // Date rows are built from the real clock because the run uses the current time;
        // "date+3600" gives mid(4) = "+3600", toInt = 3600, so a date one hour ahead, and
        // "date-3600" a date one hour back.
        if (retryAfter.startsWith("date"))
            value = httpDate(QDateTime::currentDateTimeUtc().addSecs(retryAfter.mid(4).toInt()));
        m_server->setDocument(versionPath(), QByteArrayLiteral("{}"), status);
        // Rows without Retry-After send no header at all rather than an empty one.
        if (!value.isEmpty())
            m_server->setDocumentHeaders(versionPath(), {"Retry-After: " + value});

        const RunResult result = runOnce();
        // The refused check fails this run; only a later run is pushed back.
        QCOMPARE(result.outcome, RunResult::CheckFailed);
        QVERIFY(!result.pushedBack);
        const QDateTime notBefore = Preferences::instance()->notBefore();
        if (expectedSecs < 0) {
            QVERIFY2(!notBefore.isValid(), qPrintable(notBefore.toString(Qt::ISODate)));
            return;
        }
        const qint64 secs = QDateTime::currentDateTimeUtc().secsTo(notBefore);
        // Five seconds of slack cover the time between the reply and this reading of the clock;
        // for example, 120 asked may read back as 118.
        QVERIFY2(qAbs(secs - expectedSecs) <= 5, qPrintable(QString::number(secs)));
    }

    // Pushed back: no request at all, the run up to date; then, with the
    // time passed, the check is made again.
    void nextRunSkipsTheCheckUntilTheTimeHasPassed()
    {
        m_server->setDocument(versionPath(), QByteArrayLiteral("{}"), 503);
        m_server->setDocumentHeaders(versionPath(), {"Retry-After: 600"});
        QCOMPARE(runOnce().outcome, RunResult::CheckFailed);
        QCOMPARE(versionRequests(), 1);

        m_server->clearRequests();
        // The skipped run must log an info message starting with the pushedBack notice; declaring
        // it keeps the log quiet and fails the test if it is not printed.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^pushedBack:: until")));
        const RunResult skipped = runOnce();
        QVERIFY(skipped.pushedBack);
        QCOMPARE(skipped.outcome, RunResult::UpToDate);
        QVERIFY(skipped.ok);
        // Pushed back means no request of any path, not only the version document.
        QCOMPARE(m_server->requests().size(), 0);

        // Moving the stored time one second into the past lets the next run check again without
        // waiting 600 s; the server goes back to a normal reply.
        Preferences::instance()->setNotBefore(QDateTime::currentDateTimeUtc().addSecs(-1));
        m_server->setDocumentHeaders(versionPath(), {});
        m_server->setDocument(versionPath(), QByteArrayLiteral("{\"version\": \"1.0.0\"}"));
        const RunResult checked = runOnce();
        QVERIFY(!checked.pushedBack);
        QCOMPARE(checked.outcome, RunResult::UpToDate);
        // The log was cleared before the skipped run, so this single request is the new check.
        QCOMPARE(versionRequests(), 1);
    }

    // The hidden window shows no box for a pushed-back start and the run
    // ends with the terminal's start.
    void pushedBackStartShowsNothing()
    {
        // One hour ahead keeps the whole run pushed back.
        Preferences::instance()->setNotBefore(QDateTime::currentDateTimeUtc().addSecs(3600));
        RunHarness harness(m_server->host(), m_install.path());
        harness.endLoopWhenFinished();
        MainWindow window(nullptr, harness.run());
        window.hide();
        GuiDriver driver([](QWidget *) { return QStringLiteral("知道了"); });
        // The exit code driver.run returns must match relaunchCodeFor of the run's result.
        const int code = driver.run(20000);
        QCOMPARE(code, relaunchCodeFor(harness.result()));
        // Exactly one finish, even with the window hidden.
        QCOMPARE(harness.finishedCount(), 1);
        QVERIFY(harness.result().pushedBack);
        // The callback would answer any widget it met; an empty seen() list shows that no box
        // appeared.
        QCOMPARE(driver.seen(), QStringList());
        QCOMPARE(m_server->requests().size(), 0);
    }
};

UPDATER_TEST_MAIN(TestPushBack)
#include "tst_pushback.moc"
