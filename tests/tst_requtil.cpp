/*
 * Drives ReqUtil's one-shot JSON GET against a FaultServer on loopback and checks what its
 * reqFinished handler sees. Each row goes through fetch(), which connects a handler that records
 * hasError(), the parsed object and how often it fired, calls get(), then waits briefly for a
 * stray second signal. Every Qt message goes into s_messages through a handler installed in
 * initTestCase and is cleared in init before each row. Rows can therefore count log lines such as
 * slotError::, redirected:: and status::. The rows cover parsed documents, redirect chains and
 * failures.
 */
#include "support/testmain.h"
#include "support/faultserver.h"

#include "net/requtil.h"

// The one-shot JSON request against a server of the test's own.
class TestReqUtil : public QObject
{
    Q_OBJECT

private:
    FaultServer *m_server = nullptr;
    // Collects every message logged while the test runs; it is static because the message handler
    // is a plain function with no object to reach.
    static QStringList s_messages;

    // Installed as Qt's message handler, replacing the default output, so log lines are only
    // appended here.
    static void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        s_messages.append(message);
    }

    // Holds what the reqFinished handler saw during one fetch; the defaults stand when the signal
    // never fires.
    struct Outcome {
        bool hasError = false;
        QJsonObject object;
        int finishedSignals = 0;
        // True only if reqFinished was emitted synchronously, before get() returned.
        bool handlerRanInsideGet = false;
        // Count of slotError:: lines already logged when the handler ran, which shows whether the
        // error was logged before the result was reported.
        int slotErrorLinesBeforeHandler = 0;
    };

    // Runs one request the way the callers do: the handler reads hasError()
    // and the object while get() is still on the stack.
    Outcome fetch(const QUrl &url, int timeoutMs = 30000)
    {
        Outcome outcome;
        bool insideGet = false;
        // req is declared after outcome and insideGet, so it is destroyed first at return and the
        // handler's by-reference captures never dangle while it can still fire.
        ReqUtil req;
        req.setTransferTimeout(timeoutMs);
        connect(&req, &ReqUtil::reqFinished, this, [&] {
            ++outcome.finishedSignals;
            outcome.handlerRanInsideGet = insideGet;
            outcome.slotErrorLinesBeforeHandler = s_messages.filter(QStringLiteral("slotError::")).size();
            outcome.hasError = req.hasError();
            // The object is read only on success, so error rows keep an empty QJsonObject.
            if (!outcome.hasError)
                outcome.object = req.getJsonObject();
        });
        // insideGet brackets the call so the handler can tell whether it ran within get().
        insideGet = true;
        req.get(url);
        insideGet = false;
        // Events processed during this wait would deliver a duplicate reqFinished and raise
        // finishedSignals above one.
        QTest::qWait(50); // a second reqFinished would show up here
        return outcome;
    }

private slots:
    void initTestCase()
    {
        // One server serves every row of the test case; each row registers its own path on it.
        m_server = new FaultServer(this);
        QVERIFY(m_server->listen());
        qInstallMessageHandler(captureMessage);
    }

    void init()
    {
        // Reset per row so log-line counts reflect only the current row.
        s_messages.clear();
    }

    void documents_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("pieces");
        QTest::addColumn<QByteArray>("expectedJson");
        // The body is sent in `pieces` chunks; expectedJson is the compact re-serialisation, and
        // QJsonObject sorts keys, so version-then-list comes back as list-then-version.
        QTest::newRow("several pieces") << QByteArray("{\"version\": \"1.2.3\", \"list\": [1, 2, 3]}") << 5
                                        << QByteArray("{\"list\":[1,2,3],\"version\":\"1.2.3\"}");
        QTest::newRow("empty object") << QByteArray("{}") << 1 << QByteArray("{}");
        // A top-level array, non-JSON text and an empty body are all expected to give an empty
        // object without hasError being set.
        QTest::newRow("array at the top") << QByteArray("[1, 2]") << 1 << QByteArray("{}");
        QTest::newRow("not JSON") << QByteArray("<html>") << 1 << QByteArray("{}");
        QTest::newRow("empty body") << QByteArray() << 1 << QByteArray("{}");
        // The explicit length 13 keeps the NUL and the fragment after it in the body: 8 bytes of
        // object, 1 NUL, 4 bytes of fragment. Only the object before the NUL is expected.
        QTest::newRow("read up to a NUL byte") << QByteArray("{\"a\": 1}\0{\"b\"", 13) << 1 << QByteArray("{\"a\":1}");
        QTest::newRow("UTF-8 names") << QByteArray("{\"name\": \"终端.dll\"}") << 2
                                     << QByteArray("{\"name\":\"终端.dll\"}");
    }

    void documents()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, pieces);
        QFETCH(QByteArray, expectedJson);
        m_server->setDocument("/doc.json", body, 200, pieces);
        const Outcome outcome = fetch(QUrl(m_server->baseUrl() + QStringLiteral("/doc.json")));
        QCOMPARE(outcome.finishedSignals, 1);
        QVERIFY(outcome.handlerRanInsideGet);
        QVERIFY(!outcome.hasError);
        QCOMPARE(QJsonDocument(outcome.object).toJson(QJsonDocument::Compact), expectedJson);
        // A jsonObject: log line is required in every row, including those that parse to an empty
        // object.
        QVERIFY(!s_messages.filter(QStringLiteral("jsonObject: ")).isEmpty());
    }

    // A document moved elsewhere is followed there, each hop logged; what a
    // redirect's own page says is never taken for the document.
    void redirects_data()
    {
        // Each hop splits on spaces into path, status and Location; %B in the Location is replaced
        // with the server's base URL.
        QTest::addColumn<QList<QByteArray>>("hops");   // "from status location"
        QTest::addColumn<bool>("arrives");
        QTest::newRow("301 absolute") << QList<QByteArray>{"/v.json 301 %B/moved/v.json"} << true;
        QTest::newRow("302 relative") << QList<QByteArray>{"/v.json 302 moved/v.json"} << true;
        QTest::newRow("307 then 308") << QList<QByteArray>{"/v.json 307 /tmp.json", "/tmp.json 308 /moved/v.json"} << true;
        // Both the loop and the six-hop chain must end in an error, even though the six-hop chain
        // does reach /moved/v.json on its sixth hop.
        QTest::newRow("a loop") << QList<QByteArray>{"/v.json 302 /w.json", "/w.json 302 /v.json"} << false;
        QTest::newRow("six in a row") << QList<QByteArray>{"/v.json 302 /1", "/1 302 /2", "/2 302 /3", "/3 302 /4",
                                                           "/4 302 /5", "/5 302 /moved/v.json"} << false;
    }

    void redirects()
    {
        QFETCH(QList<QByteArray>, hops);
        QFETCH(bool, arrives);
        // A fresh server per row, so redirects set by one row do not carry into the next.
        FaultServer server;
        QVERIFY(server.listen());
        server.setDocument("/moved/v.json", "{\"version\": \"2.0\"}");
        for (const QByteArray &hop : hops) {
            const QList<QByteArray> fields = hop.split(' ');
            server.setRedirect(fields.at(0), QByteArray(fields.at(2)).replace("%B", server.baseUrl().toUtf8()),
                               fields.at(1).toInt());
        }
        const Outcome outcome = fetch(QUrl(server.baseUrl() + QStringLiteral("/v.json")), 2000);
        QCOMPARE(outcome.finishedSignals, 1);
        QCOMPARE(outcome.hasError, !arrives);
        QCOMPARE(outcome.object.value(QStringLiteral("version")).toString(), arrives ? QStringLiteral("2.0") : QString());
        const QStringList logged = s_messages.filter(QStringLiteral("redirected::"));
        // Arriving rows log one line per hop; failing rows log hops times 3 capped at 5. For
        // example, the loop gives min(6, 5) = 5 and six in a row gives min(18, 5) = 5.
        QCOMPARE(logged.size(), arrives ? hops.size() : qMin(hops.size() * 3, 5));
        // The first logged line must name the first hop's status, for example 301 for the absolute
        // row.
        QVERIFY2(logged.first().contains(hops.first().split(' ').at(1)), qPrintable(logged.first()));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("404 with an error page") << "404";
        QTest::newRow("host cannot be found") << "host";
        QTest::newRow("connection refused") << "refused";
        QTest::newRow("server says nothing") << "stall";
        QTest::newRow("document too large") << "huge";
        // Only a 200 carries the document, whatever the body says.
        QTest::newRow("204 with a body") << "204";
        QTest::newRow("redirect without a place to go") << "nowhere";
    }

    void failures()
    {
        QFETCH(QString, what);
        // Defaults to a path on the shared server named after the row; the host and refused rows
        // replace it.
        QUrl url(m_server->baseUrl() + QStringLiteral("/") + what);
        if (what == QLatin1String("404")) {
            m_server->setDocument("/404", "<html>not here</html>", 404);
        } else if (what == QLatin1String("host")) {
            // A label longer than DNS allows fails in the resolver itself,
            // so no query leaves the machine.
            url = QUrl(QStringLiteral("http://%1.invalid/version.json").arg(QString(70, QLatin1Char('a'))));
        } else if (what == QLatin1String("refused")) {
            // Binds a free loopback port and closes it again, so that port has no listener when
            // the request is made.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            const quint16 port = probe.serverPort();
            probe.close();
            url = QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(port));
        } else if (what == QLatin1String("stall")) {
            // The file exists, but the Stall fault keeps the server from answering, so the 500 ms
            // transfer timeout ends the request.
            m_server->setFile("/stall", "{}");
            m_server->setFault("/stall", FaultServer::Stall);
        } else if (what == QLatin1String("huge")) {
            // Ten blanks plus the two brackets make the body kMaxBodySize + 12 bytes.
            m_server->setDocument("/huge", "[" + QByteArray(ReqUtil::kMaxBodySize + 10, ' ') + "]");
        } else if (what == QLatin1String("204")) {
            m_server->setDocument("/204", "{\"version\": \"9.9\"}", 204);
        } else if (what == QLatin1String("nowhere")) {
            m_server->setDocument("/nowhere", "{\"version\": \"9.9\"}", 302);
        }
        const Outcome outcome = fetch(url, 500);
        QCOMPARE(outcome.finishedSignals, 1);
        QVERIFY(outcome.hasError);
        QVERIFY(outcome.handlerRanInsideGet);
        // The 204 row is checked through a status:: log line. The huge and nowhere rows are exempt
        // from the slotError:: count, and every other row must have logged exactly one slotError::
        // line before the handler ran.
        if (what == QLatin1String("204"))
            QVERIFY(!s_messages.filter(QStringLiteral("status::")).isEmpty());
        else if (what != QLatin1String("huge") && what != QLatin1String("nowhere"))
            QCOMPARE(outcome.slotErrorLinesBeforeHandler, 1);
    }
};

// Storage for the captured messages, shared by all rows.
QStringList TestReqUtil::s_messages;

UPDATER_TEST_MAIN(TestReqUtil)
#include "tst_requtil.moc"
