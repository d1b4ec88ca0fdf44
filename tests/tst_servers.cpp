/*
 * Each wholeUpdate row starts one real web server on a fresh document root, publishes release
 * 2.0.0 into it, runs the updater against it through RunHarness and compares the installation with
 * the new tree. init builds a fresh sandbox before every row, holding an installed 1.0.0 and a
 * new/ tree. cleanup stops the server, prints the access-log summary (every entry when the row
 * failed) and checks that the sandbox reports no leftovers. Only one of m_nginx and m_web is set
 * at a time; host() and stopServer() use whichever exists.
 */
#include "support/testmain.h"
#include "support/installfixture.h"
#include "support/nginxserver.h"
#include "support/runharness.h"
#include "support/settingsscope.h"
#include "support/testfiles.h"
#include "support/webserver.h"

#include "release/releasekey.h"
#include "tools/publish/releasepublisher.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Whole updates through the engine against the web servers operators run,
// as Debian packages them, each started for its row on a loopback port with
// a small configuration of its own: a signed release made by the release
// tool, and the same release unsigned and without records, where the run
// learns each size from a HEAD and fetches parts. After each row the
// requests the server saw are summed up in the output.
class TestServers : public QObject
{
    Q_OBJECT

private:
    // Recreated per row in init, so each server serves only that row's release.
    QScopedPointer<QTemporaryDir> m_docRoot;
    QScopedPointer<InstallFixture> m_sandbox;   // install/, old/ and new/
    QScopedPointer<SettingsScope> m_settings;
    // The row's server: one of the two.
    QScopedPointer<NginxServer> m_nginx;
    QScopedPointer<WebServer> m_web;
    // Download size reported by the publisher, passed to the access-log summary and reset in
    // cleanup.
    qint64 m_releaseBytes = 0;

    QString sandbox(const QString &name) const { return m_sandbox->sandbox(name); }
    QString install(const QString &name = QString()) const { return m_sandbox->install(name); }
    QString served(const QString &name) const { return m_docRoot->path() + QLatin1Char('/') + name; }
    // Dereferences m_web when nginx is not set, so it may only be called after startServer has
    // succeeded.
    QString host() const { return m_nginx ? m_nginx->host() : m_web->host(); }

    void startServer(const QString &server)
    {
        static const QHash<QString, WebServer::Kind> packaged{
                {QStringLiteral("apache"), WebServer::Apache},
                {QStringLiteral("lighttpd"), WebServer::Lighttpd},
                {QStringLiteral("caddy"), WebServer::Caddy}};
        // nginx rows use the gzip configuration only when the row's server ends in gzip; plain
        // nginx runs without compression.
        if (server.startsWith(QLatin1String("nginx"))) {
            m_nginx.reset(new NginxServer(server.endsWith(QLatin1String("gzip")) ? NginxServer::DebianGzip
                                                                                  : NginxServer::NoCompression));
            QVERIFY2(m_nginx->start(m_docRoot->path()), qPrintable(m_nginx->errorString()));
        } else {
            // Any other server name must be in the packaged table, or the row fails here.
            QVERIFY(packaged.contains(server));
            m_web.reset(new WebServer(packaged.value(server)));
            QVERIFY2(m_web->start(m_docRoot->path()), qPrintable(m_web->errorString()));
        }
    }

    // Stops the server, so that its log is complete, and reads it.
    QList<AccessLog::Entry> stopServer()
    {
        // The server is stopped before its log is read, and both pointers are cleared so the next
        // row starts without a server.
        QList<AccessLog::Entry> log;
        if (m_nginx) {
            m_nginx->stop();
            log = m_nginx->accessLog();
        } else if (m_web) {
            m_web->stop();
            log = m_web->accessLog();
        }
        m_nginx.reset();
        m_web.reset();
        return log;
    }

    // Text that compresses well, some KiB of it.
    static QByteArray notes(const QString &version)
    {
        QByteArray text;
        // 200 lines that each name the version, so the 1.0.0 and 2.0.0 notes differ on every line
        // while staying repetitive.
        for (int line = 1; line <= 200; ++line)
            text += QStringLiteral("%1 release notes, line %2: the terminal keeps working while it updates.\n")
                            .arg(version)
                            .arg(line)
                            .toUtf8();
        return text;
    }

    static QByteArray settingsJson()
    {
        QJsonArray screens;
        // 80 near-identical screen entries give a large, repetitive JSON file.
        for (int i = 0; i < 80; ++i)
            screens.append(QJsonObject{{"id", i}, {"title", QStringLiteral("screen %1").arg(i)}, {"timeoutSeconds", 120}});
        return QJsonDocument(QJsonObject{{"screens", screens}}).toJson();
    }

    // The release 2.0.0 published into the server's root from the installed
    // 1.0.0, signed with the test key or unsigned without records.
    void publish(bool signedRelease)
    {
        // old/ is a copy of the installation and serves as the release's from tree.
        QVERIFY(copyTree(install(), sandbox(QStringLiteral("old"))));
        ReleasePublisher::ReleaseOptions options;
        options.fromDir = sandbox(QStringLiteral("old"));
        options.toDir = sandbox(QStringLiteral("new"));
        options.version = QStringLiteral("2.0.0");
        // The URL embeds host(), so the server must already be started.
        options.server = QStringLiteral("http://") + host() + QStringLiteral("/zorode/2.0.0/");
        options.outDir = m_docRoot->path();
        // An empty key file path publishes unsigned; the result's signedRelease must then match
        // the row.
        options.secretKeyFile = signedRelease ? QStringLiteral(UPDATER_TEST_SECRET_KEY) : QString();
        options.stableSeconds = 0;   // the servers are the matter here, not the trial
        const ReleasePublisher::ReleaseResult result = ReleasePublisher::release(options);
        QVERIFY2(result.ok, qPrintable(result.reason));
        QCOMPARE(result.signedRelease, signedRelease);
        m_releaseBytes = result.downloadBytes;
        // For unsigned rows the files block is removed after publishing, which is what makes the
        // run go without records; the QVERIFY first confirms the publisher wrote one.
        if (!signedRelease) {
            const QString manifest = served(QStringLiteral("zorode/files.json"));
            QJsonObject object = QJsonDocument::fromJson(readFile(manifest)).object();
            QVERIFY(object.contains(QStringLiteral("files")));
            object.remove(QStringLiteral("files"));
            QVERIFY(writeFile(manifest, QJsonDocument(object).toJson()));
        }
    }

private slots:
    void init()
    {
        m_docRoot.reset(new QTemporaryDir);
        m_sandbox.reset(new InstallFixture);
        m_settings.reset(new SettingsScope);
        QVERIFY(m_docRoot->isValid());
        QVERIFY(m_sandbox->isValid());
        QVERIFY(writeFile(install(QStringLiteral("a.txt")), "old a"));
        QVERIFY(writeFile(install(QStringLiteral("gone.txt")), "old gone"));
        QVERIFY(writeFile(install(QStringLiteral("keep.txt")), "kept"));
        QVERIFY(writeFile(install(QStringLiteral("notes.txt")), notes(QStringLiteral("1.0.0"))));
        // The installed big.dll is 1 MiB and the new one 3 MiB plus 99 bytes, with a different
        // pattern, so it changes in both size and content.
        QVERIFY(writeFile(install(QStringLiteral("big.dll")), patternBytes(1048576, 1)));
        // new/ drops gone.txt and adds settings.json and plugins/n.dll, which produces the delete
        // and update rows wholeUpdate expects.
        QVERIFY(writeFile(sandbox(QStringLiteral("new/a.txt")), "new a"));
        QVERIFY(writeFile(sandbox(QStringLiteral("new/keep.txt")), "kept"));
        QVERIFY(writeFile(sandbox(QStringLiteral("new/notes.txt")), notes(QStringLiteral("2.0.0"))));
        QVERIFY(writeFile(sandbox(QStringLiteral("new/settings.json")), settingsJson()));
        QVERIFY(writeFile(sandbox(QStringLiteral("new/big.dll")), patternBytes(3 * 1048576 + 99, 2)));
        QVERIFY(writeFile(sandbox(QStringLiteral("new/plugins/n.dll")), "new n"));
    }

    void cleanup()
    {
        // The server is stopped and its log read even when the row failed.
        const QList<AccessLog::Entry> log = stopServer();
        qInfo("%s", qPrintable(AccessLog::summary(log, m_releaseBytes)));
        // A failed row shows every request, to tell what the server did.
        if (QTest::currentTestFailed()) {
            for (const AccessLog::Entry &entry : log)
                qInfo("  %s %s Range: %s, Accept-Encoding: %s -> %d, %lld bytes", qPrintable(entry.method),
                      qPrintable(entry.uri), qPrintable(entry.range), qPrintable(entry.acceptEncoding), entry.status,
                      entry.bytes);
        }
        m_releaseBytes = 0;
        m_settings.reset();
        // Fails the row if leftover() reports anything before the sandbox is destroyed.
        QCOMPARE(m_sandbox->leftover(), QString());
        m_sandbox.reset();
        m_docRoot.reset();
    }

    void wholeUpdate_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("signedRelease");
        const QList<QPair<QString, QString>> servers{
                {QStringLiteral("nginx"), QStringLiteral("nginx stock")},
                {QStringLiteral("nginx gzip"), QStringLiteral("nginx with Debian's gzip block")},
                {QStringLiteral("apache"), QStringLiteral("Apache, Debian's modules")},
                {QStringLiteral("lighttpd"), QStringLiteral("lighttpd")},
                {QStringLiteral("caddy"), QStringLiteral("Caddy file_server")}};
        // Two rows per server, ten rows in all.
        for (const auto &server : servers) {
            QTest::addRow("%s, signed", qPrintable(server.second)) << server.first << true;
            QTest::addRow("%s, unsigned without records", qPrintable(server.second)) << server.first << false;
        }
    }

    // The installation becomes exactly the new release, probe included, and
    // the new version is stored.
    void wholeUpdate()
    {
        QFETCH(QString, server);
        QFETCH(bool, signedRelease);
        startServer(server);
        // A failing QVERIFY inside a helper only returns from the helper, so the failure flag is
        // checked here to end the row.
        if (QTest::currentTestFailed())
            return;
        publish(signedRelease);
        if (QTest::currentTestFailed())
            return;

        // Signed rows run with the test public key, unsigned rows with an empty ReleaseKey.
        RunHarness harness(host(), install(),
                           signedRelease ? ReleaseKey(QStringLiteral(UPDATER_TEST_PUBLIC_KEY)) : ReleaseKey());
        QVERIFY(harness.runToEnd(60000));
        QCOMPARE(harness.finishedCount(), 1);
        const RunResult result = harness.result();
        QVERIFY2(result.outcome == RunResult::Updated,
                 qPrintable(result.reason + QStringLiteral(" | ") + harness.rows().join(QLatin1Char(','))));
        // One deletion row comes first, then the updates sorted by name; keep.txt is unchanged and
        // gets no row.
        QCOMPARE(harness.rows(), (QStringList{"删除|gone.txt|完成", "更新|a.txt|完成", "更新|big.dll|完成",
                                              "更新|notes.txt|完成", "更新|plugins/n.dll|完成", "更新|settings.json|完成"}));
        QHash<QString, QByteArray> expected = snapshotTree(sandbox(QStringLiteral("new")));
        const QString probe = ReleasePublisher::generatedProbeName();
        // The publisher adds a generated probe file that is installed too, so its expected bytes
        // are taken from the served copy.
        expected.insert(probe, readFile(served(QStringLiteral("zorode/2.0.0/") + probe)));
        QCOMPARE(snapshotTree(install()), expected);
        QCOMPARE(SettingsScope::storedVersion(), QStringLiteral("2.0.0"));
    }
};

UPDATER_TEST_MAIN(TestServers)
#include "tst_servers.moc"
