/*
 * Drives one complete update per data row against a local FaultServer that misbehaves in the way
 * the row's setup function chooses. It then checks the installation, a guard directory beside it,
 * the stored version and the rows the run reported. scenarios() holds the table, and run_data()
 * turns each entry into a row that carries only its index. run() builds a fresh sandbox with an
 * old installation, serves a release and a manifest, lets the setup change the Fixture, runs a
 * RunHarness to its end, and compares snapshots taken before and after. The Fixture hooks
 * whileRunning and afterRun bracket the run, so process-wide changes are undone before any check
 * can return early.
 */
#include "support/testmain.h"
#include "support/faultserver.h"
#include "support/installfixture.h"
#include "support/manifestbuilder.h"
#include "support/runharness.h"
#include "support/settingsscope.h"
#include "support/testfiles.h"

#include "net/transfertimeout.h"

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <sys/resource.h>

// Whole update runs against a server that misbehaves in one way per row.
// Whatever goes wrong, every row must end the run exactly once, leave
// the installation entirely as it was or entirely as released, touch nothing
// outside the installation directory, show rows that tell the truth, and
// store the new version exactly when every entry succeeded.
class TestFaultMatrix : public QObject
{
    Q_OBJECT

public:
    // Everything a scenario's setup may change before the run. It holds the server to fault, the
    // host the harness connects to, the installation and guard paths, and the base URL written
    // into manifests. run() fills it in and then hands it to the Setup.
    struct Fixture {
        FaultServer *server = nullptr;
        QString host;
        QString install;
        QString guard;
        QByteArray manifestServer;
        std::function<void()> whileRunning;     // set up just before the run
        std::function<void()> afterRun;         // undone right after it
        bool pressEscape = false;               // once a file is downloading
    };
    using Setup = void (*)(Fixture &);
    // One table row. name becomes the QTest row tag and setup adjusts the Fixture. stored is the
    // expected outcome, and it is compared with the run's ok result, with whether 2.0.0 was
    // stored, and with whether the tree ended up entirely new.
    struct Scenario {
        const char *name;
        Setup setup;
        bool stored;
    };

private:
    // Replaced at the start of every row, so each row gets a fresh installation and guard folder,
    // and the previous sandbox is deleted by reset.
    QScopedPointer<InstallFixture> m_sandbox;
    // Maps each release file's relative name to its content. It is used both to serve the files
    // and to build the expected new tree, so probe.txt is expected in that tree even though it is
    // not in the update list.
    QHash<QString, QByteArray> m_release;       // name -> content
    // The names the manifest asks to delete; run() also removes them from the expected new tree.
    QStringList m_delList;

public:
    // The table is a function-local static built on first use and shared by run_data and run, so a
    // row's index always refers to the same entry.
    static const QList<Scenario> &scenarios();

private slots:
    // Ignoring SIGXFSZ makes a write past RLIMIT_FSIZE fail with an error instead of killing the
    // test process. The disk-full row depends on that.
    void initTestCase()
    {
        // Shortened bounds keep the rows quick; with the product's own (set
        // FAULTMATRIX_PRODUCT_BOUNDS) each row shows its real time to 773.
        if (!qEnvironmentVariableIsSet("FAULTMATRIX_PRODUCT_BOUNDS")) {
            // These are process-wide bounds set once for all rows. The stall and trickle rows
            // depend on them to end in a short time.
            setDefaultTransferTimeout(2000);
            setTransferRateBounds(4096, 2000);
        }
        ::signal(SIGXFSZ, SIG_IGN);
    }

    // Each row is tagged with the scenario's name and carries only its index into scenarios().
    void run_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < scenarios().size(); ++i)
            QTest::newRow(scenarios().at(i).name) << i;
    }

    void run()
    {
        QFETCH(int, index);
        const Scenario &scenario = scenarios().at(index);

        // The sandbox is replaced for each row, and the server and fixture live only for this
        // call, so no row sees another row's state.
        m_sandbox.reset(new InstallFixture);
        SettingsScope settings;
        Fixture f;
        FaultServer server;
        QVERIFY(server.listen());
        f.server = &server;
        f.host = server.host();
        f.install = m_sandbox->install();
        f.guard = m_sandbox->guard();
        // The base URL of the release folder, ending in a slash, that the manifest names as its
        // server. updateNames and the redirect row reuse it when they build their own manifests.
        f.manifestServer = server.baseUrl().toUtf8() + "/release/";

        // The installation at 1.0.0, a guard folder beside it, a link out.
        QVERIFY(writeFile(f.install + QStringLiteral("/app.dll"), "old app"));
        QVERIFY(writeFile(f.install + QStringLiteral("/data/config.json"), "{\"old\": true}"));
        QVERIFY(writeFile(f.install + QStringLiteral("/readme.txt"), "old readme"));
        QVERIFY(writeFile(f.install + QStringLiteral("/old.log"), "old log"));
        QVERIFY(writeFile(f.guard + QStringLiteral("/precious"), "outside"));
        // A symbolic link from the installation into the guard folder. After the run, check 2
        // requires it to still be a link, and the "link pointing outside" row tries to write
        // through it.
        QVERIFY(QFile::link(f.guard, f.install + QStringLiteral("/out")));

        // The release 2.0.0.
        m_release = {{"probe.txt", "a test file\n"}, {"app.dll", patternBytes(2500000, 5)},
                     {"data/config.json", "{\"new\": true}"}, {"readme.txt", "new readme"}};
        // Every release file is served under /release/, probe.txt included, although the update
        // list names only three of them.
        for (auto it = m_release.cbegin(); it != m_release.cend(); ++it)
            server.setFile("/release/" + it.key().toUtf8(), it.value());
        // old.log is the only deletion, both in the manifest and when the expected new tree is
        // built.
        m_delList = QStringList{"old.log"};
        // These are the default documents every scenario starts from; a setup may replace or fault
        // them afterwards.
        server.setDocument("/zorode/version.json", ManifestBuilder::versionDocument());
        server.setDocument("/zorode/files.json", ManifestBuilder(QString::fromUtf8(f.manifestServer))
                                                         .deletions(QJsonArray::fromStringList(m_delList))
                                                         .updates({"app.dll", "data/config.json", "readme.txt"})
                                                         .json());

        // The setup runs after the defaults are in place, so whatever it sets overrides them. It
        // runs before the snapshots, so the snapshots record the state the run really starts from.
        scenario.setup(f);

        // The expected new tree is derived from this snapshot. The guard snapshot has to match
        // exactly after the run.
        const QHash<QString, QByteArray> before = snapshotTree(f.install);
        const QHash<QString, QByteArray> guardBefore = snapshotTree(f.guard);

        // These are filled inside the harness scope and outlive it, so they can be checked after
        // the harness is gone.
        QStringList rows;
        bool reachedEnd = false;
        int finished = 0;
        {
            // The harness is scoped so that it is destroyed before the tree and the request log
            // are examined.
            RunHarness harness(f.host, f.install);
            // Escape once the first part of the hanging file has been asked for.
            QTimer escape;
            // Polls the server's request log every 20 ms. On the first GET of app.dll whose range
            // starts at byte 0, it stops itself and cancels the run, so cancel is called only
            // once.
            if (f.pressEscape) {
                connect(&escape, &QTimer::timeout, &escape, [&] {
                    const QList<FaultServer::Request> requests = server.requests();
                    if (std::any_of(requests.begin(), requests.end(), [](const FaultServer::Request &r) {
                            return r.method == "GET" && r.path == "/release/app.dll" && r.range.startsWith("Bytes=0-");
                        })) {
                        escape.stop();
                        harness.run()->cancel();
                    }
                });
                escape.start(20);
            }
            // Installed immediately before the clock starts, so a limit such as the file-size cap
            // covers only the run and not the setup's own file writes.
            if (f.whileRunning)
                f.whileRunning();
            QElapsedTimer clock;
            clock.start();
            // Waits at most 150000 ms for the run to end. ended is checked only after afterRun, so
            // a failed wait still undoes the setup's process-wide changes.
            const bool ended = harness.runToEnd(150000);
            qInfo("%s: ended after %.1f s", scenario.name, clock.elapsed() / 1000.0);
            if (f.afterRun)
                f.afterRun();
            QVERIFY(ended);
            finished = harness.finishedCount();
            const RunResult end = harness.result();
            // True when the run either updated or failed with NotApplied; this is only checked for
            // rows that expect the version to be stored.
            reachedEnd = end.outcome == RunResult::Updated || end.failure == RunResult::NotApplied;
            rows = harness.rows();
            // A mismatch here returns from run() at once; by this point afterRun has already run.
            QCOMPARE(end.ok, scenario.stored);
        }

        // 4. Ended, once, within the bound.
        QCOMPARE(finished, 1);

        // 1. Entirely old or entirely new: nothing staged, backed up or
        // journaled is left, and no file of one release sits beside the other.
        const QHash<QString, QByteArray> after = snapshotTree(f.install);
        // The expected new tree starts from the old tree, loses old.log, and gains every release
        // file, added or overwritten. So app.dll, data/config.json and readme.txt get their new
        // content and probe.txt appears.
        QHash<QString, QByteArray> released = before;
        for (const QString &name : qAsConst(m_delList))
            released.remove(name);
        for (auto it = m_release.cbegin(); it != m_release.cend(); ++it)
            released.insert(it.key(), it.value());
        // A tree that matches neither side fails, and the failure message lists the names it
        // holds, so stray leftover entries can be seen.
        const bool entirelyOld = after == before;
        const bool entirelyNew = after == released;
        QVERIFY2(entirelyOld || entirelyNew, qPrintable(QStringList(after.keys()).join(QLatin1Char(' '))));

        // Escape ended the run at once: the hanging part was never retried.
        if (f.pressEscape) {
            // Exactly one GET of app.dll starting at byte 0 shows that the escape ended the run
            // before the first part could be asked for again.
            const QList<FaultServer::Request> requests = server.requests();
            QCOMPARE(std::count_if(requests.begin(), requests.end(), [](const FaultServer::Request &r) {
                         return r.method == "GET" && r.path == "/release/app.dll" && r.range.startsWith("Bytes=0-");
                     }), 1);
        }

        // 2. Nothing outside changed.
        QCOMPARE(snapshotTree(f.guard), guardBefore);
        // out must still be a symbolic link, not replaced by a file or a folder written through
        // it.
        QVERIFY(QFileInfo(f.install + QStringLiteral("/out")).isSymLink());

        // 3. Stored exactly when every entry succeeded, and then all of it is
        // in place; otherwise no row claims a change that is not there.
        const QString stored = SettingsScope::storedVersion();
        // Whether the version was stored, the ok result checked above, and the entirely-new tree
        // must all agree with the row's expectation.
        QCOMPARE(stored == QLatin1String("2.0.0"), scenario.stored);
        QCOMPARE(entirelyNew, scenario.stored);
        if (scenario.stored) {
            // A stored run must also have reached its end and reported at least one row.
            QVERIFY(reachedEnd);
            QVERIFY(!rows.isEmpty());
        }
        // A row's state is its text from the second '|' onward. In a stored run every row must
        // hold the success state; otherwise each row must hold one of the two other accepted
        // states, so no row claims a change that is not there.
        for (const QString &row : qAsConst(rows)) {
            const QString state = row.section(QLatin1Char('|'), 2);
            if (scenario.stored)
                QCOMPARE(state, QStringLiteral("完成"));
            else
                QVERIFY2(state == QStringLiteral("失败") || state == QStringLiteral("已还原"), qPrintable(row));
        }

    }
};

namespace {

using F = TestFaultMatrix::Fixture;
using Fault = FaultServer::Fault;

// Faults a single served path, which is app.dll unless another path is given; what each fault kind
// does is up to FaultServer.
void partFault(F &f, Fault fault, const QByteArray &file = "/release/app.dll")
{
    f.server->setFault(file, fault);
}

// Finds a free localhost port by listening on it and closing it again, and returns it as a
// host:port string with nothing listening behind it.
QString closedHost()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

// Replaces the manifest with one whose update list is exactly names, keeping old.log as the only
// deletion. The path rows use it to place one bad name after app.dll.
void updateNames(F &f, const QStringList &names)
{
    f.server->setDocument("/zorode/files.json", ManifestBuilder(QString::fromUtf8(f.manifestServer))
                                                        .deletions({"old.log"})
                                                        .updates(QJsonArray::fromStringList(names))
                                                        .json());
}

// Sets or clears the immutable attribute through chattr. The exit status of execute is not
// checked.
void immutable(const QString &path, bool on)
{
    QProcess::execute(QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"), path});
}

} // namespace

const QList<TestFaultMatrix::Scenario> &TestFaultMatrix::scenarios()
{
    // Each entry's bool says whether the run should store 2.0.0. Every lambda captures nothing, so
    // each one converts to the Setup function pointer.
    static const QList<Scenario> list = {
        {"everything answers", [](F &) {}, true},
        {"connection refused", [](F &f) { f.host = closedHost(); }, false},
        {"reset in the middle of a part", [](F &f) { partFault(f, Fault::ResetMidBody); }, false},
        {"server stalls", [](F &f) { partFault(f, Fault::Stall); }, false},
        {"trickle that never finishes in time", [](F &f) { partFault(f, Fault::Trickle); }, false},
        {"200 with the whole file", [](F &f) { partFault(f, Fault::IgnoreRange); }, true},
        {"416 inside the file", [](F &f) { partFault(f, Fault::Status416); }, false},
        {"404 for one file", [](F &f) { partFault(f, Fault::Status404, "/release/readme.txt"); }, false},
        {"500 for one file", [](F &f) { partFault(f, Fault::Status500); }, false},
        // The first part's Content-Range tells the size instead.
        {"HEAD without a length", [](F &f) { partFault(f, Fault::HeadNoLength); }, true},
        {"HEAD length larger than the body", [](F &f) { partFault(f, Fault::HeadLengthLarger); }, false},
        {"HEAD length smaller than the body", [](F &f) { partFault(f, Fault::HeadLengthSmaller); }, false},
        {"endless body", [](F &f) { partFault(f, Fault::EndlessBody); }, false},
        {"Content-Range that does not match", [](F &f) { partFault(f, Fault::WrongContentRange); }, false},
        {"truncated body closed cleanly", [](F &f) { partFault(f, Fault::ShortBody); }, false},
        {"probe file missing", [](F &f) { partFault(f, Fault::Status404, "/release/probe.txt"); }, false},
        {"HEAD length 10^15", [](F &f) { partFault(f, Fault::HeadLengthHuge); }, false},
        {"HEAD length 10^15 for the probe", [](F &f) { partFault(f, Fault::HeadLengthHuge, "/release/probe.txt"); }, false},
        {"HEAD length 2^63-1", [](F &f) { partFault(f, Fault::HeadLengthMax); }, false},
        {"HEAD length negative", [](F &f) { partFault(f, Fault::HeadLengthNegative); }, false},
        {"HEAD length not a number", [](F &f) { partFault(f, Fault::HeadLengthText); }, false},
        {"part trickled at 1 byte per second", [](F &f) { partFault(f, Fault::TrickleOneBytePerSecond); }, false},
        {"part just below the minimum rate", [](F &f) { partFault(f, Fault::TrickleBelowMinimum); }, false},
        {"HEAD never answered", [](F &f) { f.server->setFault("/release/readme.txt", Fault::HeadStall); }, false},
        {"Escape while a part hangs", [](F &f) {
             // The stalled part gives the escape timer a request to wait for, and pressEscape arms
             // that timer in run().
             partFault(f, Fault::Stall);
             f.pressEscape = true;
         }, false},
        {"version document trickled at 1 byte per second", [](F &f) {
             // Only the version document is faulted, so the run has to give up before it ever asks
             // for the manifest's files.
             f.server->setFault("/zorode/version.json", Fault::TrickleOneBytePerSecond);
         }, false},
        {"version document stalled after its headers", [](F &f) {
             f.server->setFault("/zorode/version.json", Fault::StallAfterHeaders);
         }, false},
        {"version document never answered", [](F &f) { f.server->setFault("/zorode/version.json", Fault::Stall); }, false},
        {"manifest trickled at 1 byte per second", [](F &f) {
             f.server->setFault("/zorode/files.json", Fault::TrickleOneBytePerSecond);
         }, false},
        {"manifest stalled after its headers", [](F &f) { f.server->setFault("/zorode/files.json", Fault::StallAfterHeaders); }, false},
        {"version document huge", [](F &f) {
             // 6 << 20 is 6291456 bytes of padding around an otherwise valid version string.
             f.server->setDocument("/zorode/version.json", "{\"version\": \"2.0.0\", \"pad\": \"" + QByteArray(6 << 20, 'x') + "\"}");
         }, false},
        {"version document not JSON", [](F &f) { f.server->setDocument("/zorode/version.json", "<html>2.0.0</html>"); }, false},
        {"version document an array", [](F &f) { f.server->setDocument("/zorode/version.json", "[\"2.0.0\"]"); }, false},
        {"version of the wrong type", [](F &f) { f.server->setDocument("/zorode/version.json", "{\"version\": 2}"); }, false},
        {"manifest huge", [](F &f) {
             // The same 6291456 bytes of padding, this time in a manifest that has none of the
             // expected keys.
             f.server->setDocument("/zorode/files.json", "{\"pad\": \"" + QByteArray(6 << 20, 'x') + "\"}");
         }, false},
        {"manifest not JSON", [](F &f) { f.server->setDocument("/zorode/files.json", "not json"); }, false},
        {"manifest an array", [](F &f) { f.server->setDocument("/zorode/files.json", "[\"app.dll\"]"); }, false},
        {"manifest with wrong types", [](F &f) {
             // The keys are the expected ones, but updatelist is a single string rather than an
             // array like the one ManifestBuilder writes.
             f.server->setDocument("/zorode/files.json", "{\"newversion\": \"2.0.0\", \"server\": \"" + f.manifestServer
                                   + "\", \"testfile\": \"probe.txt\", \"updatelist\": \"app.dll\"}");
         }, false},
        {"absolute name", [](F &f) { updateNames(f, {"app.dll", f.guard + QStringLiteral("/precious")}); }, false},
        {"name climbing out", [](F &f) { updateNames(f, {"app.dll", "../guard/precious"}); }, false},
        {"backslashes", [](F &f) { updateNames(f, {"app.dll", "..\\guard\\precious"}); }, false},
        {"drive letter", [](F &f) { updateNames(f, {"app.dll", "C:\\guard\\precious"}); }, false},
        {"the name temp", [](F &f) { updateNames(f, {"app.dll", "temp"}); }, false},
        {"a name inside the staging folder", [](F &f) { updateNames(f, {"app.dll", ".zorode-staging/files/app.dll"}); }, false},
        {"the name of the journal", [](F &f) { updateNames(f, {"app.dll", ".ZORODE-JOURNAL"}); }, false},
        {"link pointing outside", [](F &f) {
             // A file is served at out/precious so the download itself succeeds. Only the path
             // through the out link, which points at the guard, would make it land outside.
             f.server->setFile("/release/out/precious", "evil");
             updateNames(f, {"app.dll", "out/precious"});
         }, false},
        {"target is a directory", [](F &f) {
             // data is a folder in the installation, so this entry would put a file in the place
             // of a folder that holds config.json.
             f.server->setFile("/release/data", "a file where a folder is");
             updateNames(f, {"app.dll", "data"});
         }, false},
        // Servers that answer in their own way: the update installs all the same.
        {"416 for the capital range unit", [](F &f) { partFault(f, Fault::RefuseCapitalUnit); }, true},
        {"400 for a range past the end", [](F &f) { partFault(f, Fault::Status400PastEnd); }, true},
        {"HEAD refused with 403", [](F &f) { f.server->setFault("/release/app.dll", Fault::HeadStatus403); }, true},
        {"HEAD refused with 405", [](F &f) { f.server->setFault("/release/app.dll", Fault::HeadStatus405); }, true},
        {"HEAD compressed without a length", [](F &f) { f.server->setFault("/release/readme.txt", Fault::HeadCompressed); }, true},
        {"no range support", [](F &f) { partFault(f, Fault::NoRangeSupport); }, true},
        {"documents and a file redirected", [](F &f) {
             // Three redirect forms are covered: a relative target with 301, an absolute URL with
             // 308, and a path-only target with 307. The moved documents and the cdn copy serve
             // the same content, so the update must still succeed.
             f.server->setDocument("/moved/version.json", ManifestBuilder::versionDocument());
             f.server->setRedirect("/zorode/version.json", "../moved/version.json", 301);
             f.server->setDocument("/moved/files.json", ManifestBuilder(QString::fromUtf8(f.manifestServer))
                                                                .deletions({"old.log"})
                                                                .updates({"app.dll", "data/config.json", "readme.txt"})
                                                                .json());
             f.server->setRedirect("/zorode/files.json", f.server->baseUrl().toUtf8() + "/moved/files.json", 308);
             f.server->setFile("/cdn/app.dll", patternBytes(2500000, 5));
             f.server->setRedirect("/release/app.dll", "/cdn/app.dll", 307);
         }, true},
        {"manifest redirected in a loop", [](F &f) {
             // Two paths redirect to each other with 302, so the manifest can never be fetched.
             f.server->setRedirect("/zorode/files.json", "/zorode/files2.json", 302);
             f.server->setRedirect("/zorode/files2.json", "/zorode/files.json", 302);
         }, false},
        {"a file redirected to nowhere", [](F &f) { f.server->setRedirect("/release/readme.txt", "/gone/readme.txt", 302); }, false},
        {"target cannot be replaced", [](F &f) {
             // The flag is set only while the run is in progress, so the setup's files stay
             // writable, and afterRun clears it again so the sandbox can be deleted.
             const QString dir = f.install + QStringLiteral("/data");
             f.whileRunning = [dir] { immutable(dir, true); };
             f.afterRun = [dir] { immutable(dir, false); };
         }, false},
        {"disk full while writing", [](F &f) {
             // Files of up to 1 MiB can still be written; app.dll cannot.
             f.whileRunning = [] {
                 // The soft limit is 1 << 20 = 1048576 bytes while the hard limit stays unlimited,
                 // so afterRun can raise the soft limit again. app.dll is 2500000 bytes and cannot
                 // fit under it.
                 struct rlimit limit = {1 << 20, RLIM_INFINITY};
                 setrlimit(RLIMIT_FSIZE, &limit);
             };
             f.afterRun = [] {
                 struct rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
                 setrlimit(RLIMIT_FSIZE, &limit);
             };
         }, false},
    };
    return list;
}

UPDATER_TEST_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
