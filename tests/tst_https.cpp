#include "support/testmain.h"
#include "support/faultserver.h"
#include "support/installfixture.h"
#include "support/manifestbuilder.h"
#include "support/nginxserver.h"
#include "support/runharness.h"
#include "support/settingsscope.h"
#include "support/testfiles.h"
#include "support/testtls.h"

#include <QJsonDocument>
#include <QSslError>

#include <array>

// Whole updates over HTTPS against nginx: the documents and the files each on
// a server with a certificate of the test CA (the only CA this process
// trusts), of a CA nobody trusts, or for another name. A certificate that
// does not verify fails its request with one log line naming the URL and
// the error; the installation stays as it was.
class TestHttps : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_docRoot;
    // One server per certificate, all serving m_docRoot.
    std::array<NginxServer, 3> m_servers;
    QScopedPointer<InstallFixture> m_sandbox;
    QScopedPointer<SettingsScope> m_settings;
    static QStringList s_messages;
    static QtMessageHandler s_previousHandler;

    static void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        s_messages.append(message);
        s_previousHandler(type, context, message);
    }

    QString install(const QString &name = QString()) const { return m_sandbox->install(name); }
    QString served(const QString &name) const { return m_docRoot.path() + QLatin1Char('/') + name; }
    NginxServer &server(int certificate) { return m_servers.at(static_cast<std::size_t>(certificate)); }

private slots:
    void initTestCase()
    {
        QVERIFY(TestTls::trustTestCaOnly());
        for (int certificate : {TestTls::Trusted, TestTls::OtherCa, TestTls::OtherName}) {
            server(certificate).setTls(TestTls::certificate(TestTls::Certificate(certificate)), TestTls::key());
            QVERIFY2(server(certificate).start(m_docRoot.path()), qPrintable(server(certificate).errorString()));
        }
        s_previousHandler = qInstallMessageHandler(captureMessage);
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(s_previousHandler);
    }

    void init()
    {
        s_messages.clear();
        m_sandbox.reset(new InstallFixture);
        QVERIFY(m_sandbox->isValid());
        m_settings.reset(new SettingsScope);
    }

    void cleanup()
    {
        m_settings.reset();
        QCOMPARE(m_sandbox->leftover(), QString());
    }

    void update_data()
    {
        QTest::addColumn<int>("documents");          // the certificate of the documents' server
        QTest::addColumn<int>("files");              // ... and of the files' server
        QTest::addColumn<int>("outcome");            // RunResult::Outcome
        QTest::addColumn<int>("error");              // QSslError::SslError logged, NoError: none
        QTest::addColumn<QString>("refusedPath");    // the request that fails

        const QString version = QStringLiteral("/zorode/version.json");
        const QString probe = QStringLiteral("/release/probe.txt");
        QTest::newRow("documents and files trusted")
                << int(TestTls::Trusted) << int(TestTls::Trusted) << int(RunResult::Updated)
                << int(QSslError::NoError) << QString();
        QTest::newRow("documents: certificate of an unknown CA")
                << int(TestTls::OtherCa) << int(TestTls::Trusted) << int(RunResult::CheckFailed)
                << int(QSslError::UnableToGetLocalIssuerCertificate) << version;
        QTest::newRow("documents: certificate for another name")
                << int(TestTls::OtherName) << int(TestTls::Trusted) << int(RunResult::CheckFailed)
                << int(QSslError::HostNameMismatch) << version;
        QTest::newRow("files: certificate of an unknown CA")
                << int(TestTls::Trusted) << int(TestTls::OtherCa) << int(RunResult::Failed)
                << int(QSslError::UnableToGetLocalIssuerCertificate) << probe;
        QTest::newRow("files: certificate for another name")
                << int(TestTls::Trusted) << int(TestTls::OtherName) << int(RunResult::Failed)
                << int(QSslError::HostNameMismatch) << probe;
    }

    void update()
    {
        QFETCH(int, documents);
        QFETCH(int, files);
        QFETCH(int, outcome);
        QFETCH(int, error);
        QFETCH(QString, refusedPath);

        // Several parts, over connections side by side.
        const QByteArray big = patternBytes(2 * 1048576 + 5, 7);
        QVERIFY(writeFile(served(QStringLiteral("release/probe.txt")), "this is a test\n"));
        QVERIFY(writeFile(served(QStringLiteral("release/zorode.dll")), big));
        QVERIFY(writeFile(served(QStringLiteral("release/plugins/new.dll")), "new plugin"));
        ManifestBuilder manifest(server(files).baseUrl() + QStringLiteral("/release/"));
        manifest.deletions({"old.txt"}).updates({"zorode.dll", "plugins/new.dll"});
        QVERIFY(writeFile(served(QStringLiteral("zorode/files.json")), manifest.json()));
        QVERIFY(writeFile(served(QStringLiteral("zorode/version.json")), ManifestBuilder::versionDocument()));
        QVERIFY(writeFile(install(QStringLiteral("zorode.dll")), "old dll"));
        QVERIFY(writeFile(install(QStringLiteral("old.txt")), "old"));
        const QHash<QString, QByteArray> before = snapshotTree(install());

        // The server setting as a URL, https:// and all.
        RunHarness harness(server(documents).baseUrl(), install());
        QVERIFY(harness.runToEnd(60000));
        QCOMPARE(harness.finishedCount(), 1);
        QCOMPARE(int(harness.result().outcome), outcome);

        const QStringList refused = s_messages.filter(QStringLiteral("certificate of "));
        if (outcome == RunResult::Updated) {
            QCOMPARE(refused, QStringList());
            QCOMPARE(SettingsScope::storedVersion(), QStringLiteral("2.0.0"));
            QCOMPARE(readFile(install(QStringLiteral("zorode.dll"))), big);
            QCOMPARE(readFile(install(QStringLiteral("plugins/new.dll"))), QByteArray("new plugin"));
            QVERIFY(!QFile::exists(install(QStringLiteral("old.txt"))));
            return;
        }
        if (outcome == RunResult::Failed)
            QCOMPARE(harness.result().failure, RunResult::ReleaseRefused);
        QCOMPARE(SettingsScope::storedVersion(), QString());   // nothing stored
        QCOMPARE(snapshotTree(install()), before);
        // One line for the one refused request, naming its URL and why.
        QCOMPARE(refused.size(), 1);
        const QString url = server(refusedPath == QLatin1String("/zorode/version.json") ? documents : files).baseUrl()
                + refusedPath;
        QVERIFY2(refused.first().startsWith(QStringLiteral("certificate of %1 refused: ").arg(url)),
                 qPrintable(refused.first()));
        QVERIFY2(refused.first().contains(QSslError(QSslError::SslError(error)).errorString()),
                 qPrintable(refused.first()));
    }

    // A redirect may lead from http to https, never back: a document sent
    // from https to http is not fetched there, and the check fails.
    void redirectAcrossSchemes_data()
    {
        QTest::addColumn<bool>("toHttps");
        QTest::newRow("http to https: followed") << true;
        QTest::newRow("https to http: refused") << false;
    }

    void redirectAcrossSchemes()
    {
        QFETCH(bool, toHttps);
        QVERIFY(writeFile(served(QStringLiteral("release/probe.txt")), "this is a test\n"));
        QVERIFY(writeFile(served(QStringLiteral("release/a.txt")), "new a"));
        const QByteArray manifest = ManifestBuilder(server(TestTls::Trusted).baseUrl() + QStringLiteral("/release/"))
                                            .updates({"a.txt"})
                                            .json();
        QVERIFY(writeFile(served(QStringLiteral("zorode/files.json")), manifest));
        QVERIFY(writeFile(served(QStringLiteral("zorode/version.json")), ManifestBuilder::versionDocument()));

        FaultServer plain;
        QVERIFY(plain.listen());
        NginxServer secure;
        QString start;
        if (toHttps) {
            for (const QByteArray &path : {QByteArray("/zorode/version.json"), QByteArray("/zorode/files.json")})
                plain.setRedirect(path, server(TestTls::Trusted).baseUrl().toUtf8() + path, 301);
            start = plain.baseUrl();
        } else {
            plain.setDocument("/zorode/version.json", ManifestBuilder::versionDocument());
            secure.setTls(TestTls::certificate(TestTls::Trusted), TestTls::key());
            secure.addRedirect(QStringLiteral("/zorode/version.json"), plain.baseUrl() + QStringLiteral("/zorode/version.json"));
            QVERIFY2(secure.start(m_docRoot.path()), qPrintable(secure.errorString()));
            start = secure.baseUrl();
        }

        RunHarness harness(start, install());
        QVERIFY(harness.runToEnd(60000));
        QCOMPARE(harness.finishedCount(), 1);
        QCOMPARE(harness.result().outcome, toHttps ? RunResult::Updated : RunResult::CheckFailed);
        QCOMPARE(readFile(install(QStringLiteral("a.txt"))), toHttps ? QByteArray("new a") : QByteArray());
        if (!toHttps)
            QVERIFY(plain.requests().isEmpty());
    }
};

QStringList TestHttps::s_messages;
QtMessageHandler TestHttps::s_previousHandler = nullptr;

UPDATER_TEST_MAIN(TestHttps)
#include "tst_https.moc"
