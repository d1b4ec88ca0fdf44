#include "support/testmain.h"
#include "support/faultserver.h"
#include "support/nginxserver.h"
#include "support/testfiles.h"

#include "net/downloadcontrol.h"
#include "net/requestbudget.h"
#include "net/resumerecord.h"
#include "net/serverquirks.h"
#include "net/transfertimeout.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStorageInfo>

// The multi-part downloader against a real nginx and against a server that
// misbehaves on purpose. Every test works in an installation directory of
// its own.
class TestDownloadControl : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_docRoot;
    NginxServer m_nginx;
    static constexpr int kFaultTimeoutMs = 2000;
    FaultServer *m_faults = nullptr;
    QScopedPointer<QTemporaryDir> m_install;
    QString m_oldCwd;

    QString local(const QString &name) const { return m_install->path() + QLatin1Char('/') + name; }

    struct Result {
        bool finished = false;
        bool succeeded = false;
        int signalCount = 0;
        QString error;
        qint64 bytesReceived = 0;
    };

    // One download as the update run does it: a controller per file, the
    // caller waiting in an event loop of its own.
    static Result download(const QString &url, const QString &name, int timeoutMs = 30000,
                           std::function<void()> whileRunning = {}, qint64 expectedSize = -1)
    {
        Result result;
        QPointer<DownloadControl> control = new DownloadControl;
        control->setTransferTimeout(timeoutMs);
        control->setExpectedSize(expectedSize);
        QSignalSpy spy(control.data(), &DownloadControl::fileDownloadFinished);
        QEventLoop loop;
        QObject::connect(control, &DownloadControl::fileDownloadFinished, &loop, &QEventLoop::quit);
        QObject::connect(control, &DownloadControl::fileDownloadFinished, control, [&](const DownloadResult &end) {
            result.succeeded = end.ok;
            result.error = end.reason;
            result.bytesReceived = end.bytesReceived;
        });
        QObject::connect(control, &DownloadControl::fileDownloadFinished, control, &QObject::deleteLater);
        QTimer sampler;
        if (whileRunning) {
            QObject::connect(&sampler, &QTimer::timeout, whileRunning);
            sampler.start(2);
        }
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, &loop, &QEventLoop::quit);
        watchdog.start(120000);
        control->startFileDownload(url, name);
        if (spy.isEmpty())
            loop.exec();
        result.finished = !spy.isEmpty();
        // Retries pending, late parts: any second signal would come now.
        QTest::qWait(DownloadControl::kRetryDelayMs + 100);
        result.signalCount = spy.size();
        return result;
    }

    // Established connections to the port, as the kernel sees them.
    static int connectionsTo(quint16 port)
    {
        int count = 0;
        const QList<QByteArray> lines = readFile(QStringLiteral("/proc/net/tcp")).split('\n');
        const QByteArray wanted = QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
        for (const QByteArray &line : lines) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // fields: sl local remote st ...; state 01 is ESTABLISHED.
            if (fields.size() > 3 && fields.at(2).endsWith(":" + wanted) && fields.at(3) == "01")
                ++count;
        }
        return count;
    }

    static QStringList expectedRanges(qint64 size)
    {
        QStringList ranges;
        for (qint64 i = 0; i <= size / DownloadControl::kPartSize; ++i)
            ranges << QStringLiteral("Bytes=%1-%2").arg(i * DownloadControl::kPartSize).arg((i + 1) * DownloadControl::kPartSize);
        return ranges;
    }

    static QByteArray sidecarJson(const QString &url, double size, const QString &validator, const QJsonArray &parts)
    {
        return QJsonDocument(QJsonObject{{"url", url}, {"size", size}, {"validator", validator}, {"parts", parts}})
                .toJson(QJsonDocument::Compact);
    }

    void checkNoTemp()
    {
        QVERIFY2(!QFileInfo::exists(local(QStringLiteral("temp"))), "temp left behind");
    }

private slots:
    void initTestCase()
    {
        // Short enough for quick rows, long enough that a healthy loopback
        // part on a machine busy with builds never looks stalled or slow:
        // only the faulty request may run into a bound.
        setTransferRateBounds(1024, kFaultTimeoutMs);
        QVERIFY2(m_nginx.start(m_docRoot.path()), qPrintable(m_nginx.errorString()));
        m_faults = new FaultServer(this);
        QVERIFY(m_faults->listen());
        m_oldCwd = QDir::currentPath();
    }

    void init()
    {
        m_install.reset(new QTemporaryDir);
        QVERIFY(QDir::setCurrent(m_install->path()));
        m_nginx.clearAccessLog();
        m_faults->clearRequests();
        // Each test is a run of its own: nothing learnt of a server carries over.
        ServerQuirks::shared().clear();
    }

    void cleanup()
    {
        QDir::setCurrent(m_oldCwd);
    }

    void sizesFromNginx_data()
    {
        QTest::addColumn<qint64>("size");
        for (qint64 size : {0, 1, 1048575, 1048576, 1048577, 2500000, 3145728})
            QTest::addRow("%lld bytes", size) << size;
    }

    void sizesFromNginx()
    {
        QFETCH(qint64, size);
        const QString name = QStringLiteral("f%1.bin").arg(size);
        const QByteArray content = patternBytes(size, static_cast<quint32>(size));
        QVERIFY(writeFile(m_docRoot.path() + QLatin1Char('/') + name, content));

        const Result result = download(m_nginx.baseUrl() + QLatin1Char('/') + name, name);
        QVERIFY2(result.succeeded, qPrintable(result.error));
        QCOMPARE(result.signalCount, 1);
        QVERIFY(readFile(local(name)) == content);
        checkNoTemp();

        QStringList ranges;
        int heads = 0;
        for (const NginxServer::LogEntry &entry : m_nginx.accessLog()) {
            if (entry.method == QLatin1String("HEAD"))
                ++heads;
            else
                ranges << entry.range;
        }
        QCOMPARE(heads, 1);
        ranges.sort();
        QStringList expected = expectedRanges(size);
        expected.sort();
        QCOMPARE(ranges, expected);
    }

    void replacesTargetAndLeftoverTemp()
    {
        const QByteArray content = patternBytes(1500000, 7);
        QVERIFY(writeFile(m_docRoot.path() + QStringLiteral("/sub/app.dll"), content));
        QVERIFY(writeFile(local(QStringLiteral("sub/app.dll")), "old version"));
        QVERIFY(writeFile(local(QStringLiteral("temp")), QByteArray(5000000, 'x')));

        const Result result = download(m_nginx.baseUrl() + QStringLiteral("/sub/app.dll"), QStringLiteral("sub/app.dll"));
        QVERIFY2(result.succeeded, qPrintable(result.error));
        QVERIFY(readFile(local(QStringLiteral("sub/app.dll"))) == content);
        checkNoTemp();
    }

    // A link planted at the temp name is removed, never written through:
    // the file it points to stays as it was, or is never created.
    void tempLinkNotFollowed_data()
    {
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("link to a file") << true;
        QTest::newRow("dangling link") << false;
    }

    void tempLinkNotFollowed()
    {
        QFETCH(bool, targetExists);
        QTemporaryDir outside;
        const QString victim = outside.path() + QStringLiteral("/victim");
        if (targetExists)
            QVERIFY(writeFile(victim, "precious"));
        QVERIFY(QFile::link(victim, local(QStringLiteral("temp"))));
        const QByteArray content = patternBytes(1500000, 11);
        QVERIFY(writeFile(m_docRoot.path() + QStringLiteral("/linked.bin"), content));

        const Result result = download(m_nginx.baseUrl() + QStringLiteral("/linked.bin"), QStringLiteral("linked.bin"));
        QVERIFY2(result.succeeded, qPrintable(result.error));
        QVERIFY(readFile(local(QStringLiteral("linked.bin"))) == content);
        QVERIFY(!QFileInfo(local(QStringLiteral("linked.bin"))).isSymLink());
        if (targetExists)
            QCOMPARE(readFile(victim), QByteArray("precious"));
        else
            QVERIFY(!QFileInfo::exists(victim));
        QVERIFY(!QFileInfo(local(QStringLiteral("temp"))).isSymLink());
        checkNoTemp();
    }

    void missingFolderOrDirectoryTarget_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("folder missing locally") << "nofolder/app.dll";
        QTest::newRow("target is a directory") << "adir";
    }

    void missingFolderOrDirectoryTarget()
    {
        QFETCH(QString, name);
        QVERIFY(writeFile(m_docRoot.path() + QLatin1Char('/') + name, "content"));
        QVERIFY(QDir(m_install->path()).mkpath(QStringLiteral("adir")));
        const Result result = download(m_nginx.baseUrl() + QLatin1Char('/') + name, name);
        QVERIFY(!result.succeeded);
        QCOMPARE(result.signalCount, 1);
        QVERIFY(!QFileInfo(local(name)).isFile());
        checkNoTemp();
    }

    void tempCannotBeCreated()
    {
        QVERIFY(writeFile(m_docRoot.path() + QStringLiteral("/small"), "content"));
        QVERIFY(QDir(m_install->path()).mkpath(QStringLiteral("temp/blocker")));
        const Result result = download(m_nginx.baseUrl() + QStringLiteral("/small"), QStringLiteral("small"));
        QVERIFY(result.finished);
        QVERIFY(!result.succeeded);
        QCOMPARE(result.signalCount, 1);
        QVERIFY(!QFile::exists(local(QStringLiteral("small"))));
    }

    void serverUnreachableFailsAtOnce()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        QVERIFY(writeFile(local(QStringLiteral("kept")), "old"));
        const Result result = download(QStringLiteral("http://127.0.0.1:%1/kept").arg(port), QStringLiteral("kept"));
        QVERIFY(!result.succeeded);
        QCOMPARE(result.signalCount, 1);
        QCOMPARE(readFile(local(QStringLiteral("kept"))), QByteArray("old"));
        checkNoTemp();
    }

    // Large enough for many parts; the connections open at once stay within
    // the bound whatever the file's size.
    void largeFileWithBoundedConnections()
    {
        const qint64 size = 64LL * 1024 * 1024;
        const QByteArray content = patternBytes(size, 64);
        QVERIFY(writeFile(m_docRoot.path() + QStringLiteral("/big.bin"), content));
        int most = 0;
        const Result result = download(m_nginx.baseUrl() + QStringLiteral("/big.bin"), QStringLiteral("big.bin"), 30000,
                                       [&] { most = qMax(most, connectionsTo(m_nginx.port())); });
        QVERIFY2(result.succeeded, qPrintable(result.error));
        QVERIFY(readFile(local(QStringLiteral("big.bin"))) == content);
        QVERIFY(most > 0);
        QVERIFY2(most <= DownloadControl::kMaxPartsInFlight, qPrintable(QString::number(most)));
        QFile::remove(m_docRoot.path() + QStringLiteral("/big.bin"));
    }

    // Several files at once share one budget of requests, and every slot
    // comes back: a leaked one would leave a later file waiting for ever.
    void filesSideBySideShareTheBudget()
    {
        QList<QByteArray> contents;
        QList<QPointer<DownloadControl>> controls;
        int finished = 0;
        int failed = 0;
        for (int i = 0; i < 5; ++i) {
            contents << patternBytes(3 * DownloadControl::kPartSize + i, 70 + i);
            m_faults->setFile("/side" + QByteArray::number(i), contents.last());
            DownloadControl *control = new DownloadControl(this);
            connect(control, &DownloadControl::fileDownloadFinished, this, [&](const DownloadResult &result) {
                ++finished;
                failed += result.ok ? 0 : 1;
            });
            controls << control;
        }
        for (int i = 0; i < controls.size(); ++i)
            controls.at(i)->startDownload(QUrl(m_faults->baseUrl() + QStringLiteral("/side%1").arg(i)),
                                          local(QStringLiteral("side%1").arg(i)), local(QStringLiteral("side%1.part").arg(i)));
        QTRY_COMPARE_WITH_TIMEOUT(finished, controls.size(), 60000);
        QCOMPARE(failed, 0);
        for (int i = 0; i < controls.size(); ++i)
            QVERIFY(readFile(local(QStringLiteral("side%1").arg(i))) == contents.at(i));
        QVERIFY2(m_faults->maxOpenConnections() <= RequestBudget::kMaxRequests,
                 qPrintable(QString::number(m_faults->maxOpenConnections())));
        QCOMPARE(RequestBudget::shared()->inUse(), 0);
        qDeleteAll(controls);
    }

    // A download cut short keeps its finished parts; the next attempt asks
    // only for the rest while the server's validator (nginx's ETag) still
    // matches, and starts over once the file changed.
    void resumesKeptParts_data()
    {
        QTest::addColumn<bool>("changeOnServer");
        QTest::newRow("same file: only the missing parts") << false;
        QTest::newRow("file changed meanwhile: from the start") << true;
    }

    void resumesKeptParts()
    {
        QFETCH(bool, changeOnServer);
        const qint64 size = 12 * DownloadControl::kPartSize + 5;
        const QByteArray content = patternBytes(size, 91);
        const QString served = m_docRoot.path() + QStringLiteral("/resume.bin");
        QVERIFY(writeFile(served, content));
        const QString target = local(QStringLiteral("resume.bin"));
        const QString temp = local(QStringLiteral("resume.part"));
        const QString sidecar = local(QStringLiteral("resume.state"));
        const QUrl url(m_nginx.baseUrl() + QStringLiteral("/resume.bin"));

        // The first attempt ends (its owner is gone) once a few parts are in,
        // long before the rest could arrive.
        QPointer<DownloadControl> first = new DownloadControl;
        first->setResumeFile(sidecar);
        connect(first, &DownloadControl::frontAdvanced, first, [&first](qint64 bytes) {
            if (bytes >= 3 * DownloadControl::kPartSize)
                first->deleteLater();
        });
        first->startDownload(url, target, temp);
        QTRY_VERIFY_WITH_TIMEOUT(!first, 30000);
        QVERIFY(QFile::exists(temp));
        QVERIFY(QFile::exists(sidecar));
        QVERIFY(!QFile::exists(target));

        QByteArray expected = content;
        if (changeOnServer) {
            expected = patternBytes(size, 92);
            QVERIFY(writeFile(served, expected));
            // A new modification time makes a new ETag.
            QFile file(served);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
        }
        m_nginx.clearAccessLog();
        DownloadControl second;
        second.setResumeFile(sidecar);
        QSignalSpy finished(&second, &DownloadControl::fileDownloadFinished);
        second.startDownload(url, target, temp);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
        const DownloadResult result = finished.first().first().value<DownloadResult>();
        QVERIFY2(result.ok, qPrintable(result.reason));
        QCOMPARE(result.resumed, !changeOnServer);
        QVERIFY(readFile(target) == expected);
        QVERIFY(!QFile::exists(temp));
        QVERIFY(!QFile::exists(sidecar));
        int ranged = 0;
        const QList<NginxServer::LogEntry> log = m_nginx.accessLog();
        for (const NginxServer::LogEntry &entry : log)
            ranged += entry.method == QLatin1String("GET") ? 1 : 0;
        if (changeOnServer)
            QCOMPARE(ranged, 13);
        else
            QVERIFY2(ranged <= 10, qPrintable(QString::number(ranged)));
        QFile::remove(served);
    }

    // A sidecar is believed only whole and only for the same address, size
    // and validator; of its parts, only those within the file count.
    void resumeRecord_data()
    {
        QTest::addColumn<QByteArray>("sidecar");     // empty: there is none
        QTest::addColumn<QString>("validator");      // the reader's
        QTest::addColumn<bool>("kept");
        QTest::addColumn<QList<int>>("parts");
        const QString url = QStringLiteral("http://127.0.0.1/release/app.bin");
        const double size = 5 * DownloadControl::kPartSize + 3;
        const QString validator = QStringLiteral("sha256:") + QString(64, QLatin1Char('a'));
        // As the downloader writes it.
        QTemporaryDir scratch;
        const QString path = scratch.filePath(QStringLiteral("written.state"));
        QString reason;
        QVERIFY2(ResumeRecord(path, validator).write(QUrl(url), qint64(size), {0, 2, 4}, &reason), qPrintable(reason));
        const QByteArray written = readFile(path);
        QTest::newRow("as written") << written << validator << true << QList<int>{0, 2, 4};
        QTest::newRow("truncated") << written.left(written.size() / 2) << validator << false << QList<int>{};
        // Still a valid document once padded, but past the cap.
        QTest::newRow("oversized") << written + QByteArray(ResumeRecord::kMaxSidecarSize, ' ') << validator << false
                                   << QList<int>{};
        QTest::newRow("not a document") << QByteArray("parts: 0 1 2") << validator << false << QList<int>{};
        QTest::newRow("other address") << sidecarJson(url + QStringLiteral(".old"), size, validator, {0}) << validator
                                       << false << QList<int>{};
        QTest::newRow("other size") << sidecarJson(url, size + 1, validator, {0}) << validator << false << QList<int>{};
        QTest::newRow("other validator") << sidecarJson(url, size, QStringLiteral("etag:\"5f-3\""), {0}) << validator
                                         << false << QList<int>{};
        QTest::newRow("reader without a validator") << written << QString() << false << QList<int>{};
        QTest::newRow("no sidecar") << QByteArray() << validator << false << QList<int>{};
        QTest::newRow("parts outside the file dropped")
                << sidecarJson(url, size, validator, {-1, 0, 5, 6, 1e12, "2", 1.5, 3}) << validator << true
                << QList<int>{0, 5, 3};
    }

    void resumeRecord()
    {
        QFETCH(QByteArray, sidecar);
        QFETCH(QString, validator);
        QFETCH(bool, kept);
        QFETCH(QList<int>, parts);
        const QString path = local(QStringLiteral("app.state"));
        if (!sidecar.isEmpty())
            QVERIFY(writeFile(path, sidecar));
        const qint64 size = 5 * DownloadControl::kPartSize + 3;
        const ResumeRecord::Kept got = ResumeRecord(path, validator)
                .read(QUrl(QStringLiteral("http://127.0.0.1/release/app.bin")), size, int(size / DownloadControl::kPartSize + 1));
        QCOMPARE(got.ok, kept);
        QVERIFY(got.ok || !got.reason.isEmpty());
        QList<int> found = got.parts;
        std::sort(found.begin(), found.end());
        std::sort(parts.begin(), parts.end());
        QCOMPARE(found, parts);
    }

    // Offsets past 2^31: a sparse file on the server with markers around the
    // boundary and at the end.
    void fileOverTwoGiB()
    {
        const qint64 size = (2LL << 30) + 12345;
        if (QStorageInfo(m_install->path()).bytesAvailable() < 3 * size)
            QSKIP("not enough free disk for a file over 2 GiB");
        const QString served = m_docRoot.path() + QStringLiteral("/huge.bin");
        const QList<qint64> marks = {0, (1LL << 31) - 8, 1LL << 31, size - 8};
        {
            QFile file(served);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size));
            for (qint64 mark : marks) {
                file.seek(mark);
                file.write(QByteArray::number(mark, 16).leftJustified(8, '#'));
            }
        }
        const Result result = download(m_nginx.baseUrl() + QStringLiteral("/huge.bin"), QStringLiteral("huge.bin"));
        QFile::remove(served);
        QVERIFY2(result.succeeded, qPrintable(result.error));
        QFile got(local(QStringLiteral("huge.bin")));
        QVERIFY(got.open(QIODevice::ReadOnly));
        QCOMPARE(got.size(), size);
        for (qint64 mark : marks) {
            got.seek(mark);
            QCOMPARE(got.read(8), QByteArray::number(mark, 16).leftJustified(8, '#'));
        }
        got.seek((1LL << 30));
        QCOMPARE(got.read(16), QByteArray(16, '\0'));
        got.close();
        got.remove();
    }

    // Servers that take ranges, sizes or encodings their own way: the file
    // arrives whole all the same, asked in a form the server understands,
    // with no byte read twice. The specified server still sees the
    // specified requests (sizesFromNginx).
    void serverForms_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<bool>("record");         // the size known from a record
        QTest::addColumn<QStringList>("ranges");  // Range headers of the GETs
        using F = FaultServer;
        const QStringList specified{"Bytes=0-1048576", "Bytes=1048576-2097152", "Bytes=2097152-3145728"};
        const QStringList common{"bytes=0-1048576", "bytes=1048576-2097152", "bytes=2097152-2499999"};
        QTest::newRow("416 for the capital unit") << int(F::RefuseCapitalUnit) << false << specified + common;
        QTest::newRow("400 for a range past the end") << int(F::Status400PastEnd) << false
                                                      << specified + QStringList{common.last()};
        QTest::newRow("HEAD 403, size from the record") << int(F::HeadStatus403) << true << specified;
        QTest::newRow("HEAD 405, size from the first part") << int(F::HeadStatus405) << false << specified;
        QTest::newRow("HEAD 501, size from the first part") << int(F::HeadStatus501) << false << specified;
        QTest::newRow("HEAD compressed, without a length") << int(F::HeadCompressed) << false << specified;
        QTest::newRow("no range support: one whole transfer") << int(F::NoRangeSupport) << false
                                                               << QStringList{specified.first()};
    }

    void serverForms()
    {
        QFETCH(int, fault);
        QFETCH(bool, record);
        QFETCH(QStringList, ranges);
        const QByteArray content = patternBytes(2500000, 9);
        m_faults->setFile("/app.bin", content);
        m_faults->setFault("/app.bin", FaultServer::Fault(fault));

        const Result result = download(m_faults->baseUrl() + QStringLiteral("/app.bin"), QStringLiteral("app.bin"),
                                       kFaultTimeoutMs, {}, record ? content.size() : -1);
        QVERIFY2(result.succeeded, qPrintable(result.error));
        QCOMPARE(result.signalCount, 1);
        QVERIFY(readFile(local(QStringLiteral("app.bin"))) == content);
        checkNoTemp();
        // Parts overlap by a byte, refusals bring an error page; no part of
        // the file comes twice.
        QVERIFY2(result.bytesReceived < content.size() + 4096, qPrintable(QString::number(result.bytesReceived)));
        QStringList sent;
        for (const FaultServer::Request &request : m_faults->requests()) {
            QCOMPARE(request.acceptEncoding, QByteArray("identity"));
            if (request.method == "GET")
                sent << QString::fromLatin1(request.range);
        }
        sent.sort();
        ranges.sort();
        QCOMPARE(sent, ranges);
        m_faults->setFault("/app.bin", FaultServer::None);
    }

    // Redirects of the HEAD and of the parts, relative or absolute, are
    // followed and each request still reaches the file; a loop, or more than
    // five in a row, fails the download.
    void redirects_data()
    {
        QTest::addColumn<QByteArray>("path");      // asked for; redirects lead to /app.bin
        QTest::addColumn<QList<QByteArray>>("hops");  // "from status location", in order
        QTest::addColumn<bool>("arrives");
        QTest::newRow("301 absolute") << QByteArray("/old.bin") << QList<QByteArray>{"/old.bin 301 %B/app.bin"} << true;
        QTest::newRow("302 relative") << QByteArray("/d/old.bin") << QList<QByteArray>{"/d/old.bin 302 ../app.bin"} << true;
        QTest::newRow("307 then 308") << QByteArray("/a.bin")
                                      << QList<QByteArray>{"/a.bin 307 /b.bin", "/b.bin 308 %B/app.bin"} << true;
        QTest::newRow("five in a row") << QByteArray("/r1")
                                       << QList<QByteArray>{"/r1 302 /r2", "/r2 302 /r3", "/r3 302 /r4", "/r4 302 /r5",
                                                            "/r5 302 /app.bin"} << true;
        QTest::newRow("six in a row") << QByteArray("/r1")
                                      << QList<QByteArray>{"/r1 302 /r2", "/r2 302 /r3", "/r3 302 /r4", "/r4 302 /r5",
                                                           "/r5 302 /r6", "/r6 302 /app.bin"} << false;
        QTest::newRow("a loop") << QByteArray("/x") << QList<QByteArray>{"/x 302 /y", "/y 302 /x"} << false;
    }

    void redirects()
    {
        QFETCH(QByteArray, path);
        QFETCH(QList<QByteArray>, hops);
        QFETCH(bool, arrives);
        FaultServer server;
        QVERIFY(server.listen());
        const QByteArray content = patternBytes(2500000, 13);
        server.setFile("/app.bin", content);
        for (const QByteArray &hop : hops) {
            const QList<QByteArray> fields = hop.split(' ');
            server.setRedirect(fields.at(0), QByteArray(fields.at(2)).replace("%B", server.baseUrl().toUtf8()),
                               fields.at(1).toInt());
        }
        QVERIFY(writeFile(local(QStringLiteral("app.bin")), "the old file"));
        const Result result = download(server.baseUrl() + QString::fromLatin1(path), QStringLiteral("app.bin"),
                                       kFaultTimeoutMs);
        QVERIFY(result.finished);
        QCOMPARE(result.succeeded, arrives);
        QVERIFY(readFile(local(QStringLiteral("app.bin"))) == (arrives ? content : QByteArray("the old file")));
        checkNoTemp();
        if (arrives) {
            QStringList ranges;
            for (const FaultServer::Request &request : server.requests()) {
                if (request.path == "/app.bin" && request.method == "GET")
                    ranges << QString::fromLatin1(request.range);
            }
            ranges.sort();
            QCOMPARE(ranges, expectedRanges(content.size()));
        }
    }

    void faults_data()
    {
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("times");
        QTest::addColumn<bool>("installed");
        using F = FaultServer;
        QTest::newRow("reset in a part, always") << int(F::ResetMidBody) << -1 << false;
        QTest::newRow("reset in a part, once: retried") << int(F::ResetMidBody) << 1 << true;
        QTest::newRow("200 with the whole file: one transfer") << int(F::IgnoreRange) << -1 << true;
        QTest::newRow("404 for a part") << int(F::Status404) << -1 << false;
        QTest::newRow("500 for a part, twice: retried") << int(F::Status500) << 2 << true;
        QTest::newRow("500 for a part, always") << int(F::Status500) << -1 << false;
        QTest::newRow("416 inside the file") << int(F::Status416) << -1 << false;
        // The first part's Content-Range tells the size instead.
        QTest::newRow("HEAD without a length") << int(F::HeadNoLength) << -1 << true;
        QTest::newRow("HEAD length too large") << int(F::HeadLengthLarger) << -1 << false;
        QTest::newRow("HEAD length too small") << int(F::HeadLengthSmaller) << -1 << false;
        QTest::newRow("stall, always") << int(F::Stall) << -1 << false;
        QTest::newRow("stall, once: retried") << int(F::Stall) << 1 << true;
        QTest::newRow("body shorter than its length") << int(F::ShortBody) << -1 << false;
        QTest::newRow("Content-Range for other bytes") << int(F::WrongContentRange) << -1 << false;
        QTest::newRow("more data than the range") << int(F::EndlessBody) << -1 << false;
        QTest::newRow("trickle") << int(F::Trickle) << -1 << false;
        QTest::newRow("trickle just below the minimum rate") << int(F::TrickleBelowMinimum) << -1 << false;
        QTest::newRow("stalled after the headers, once: retried") << int(F::StallAfterHeaders) << 1 << true;
        QTest::newRow("HEAD never answered") << int(F::HeadStall) << -1 << false;
        QTest::newRow("HEAD length 10^15") << int(F::HeadLengthHuge) << -1 << false;
        QTest::newRow("HEAD length 2^63-1") << int(F::HeadLengthMax) << -1 << false;
        QTest::newRow("HEAD length negative") << int(F::HeadLengthNegative) << -1 << false;
        QTest::newRow("HEAD length not a number") << int(F::HeadLengthText) << -1 << false;
    }

    void faults()
    {
        QFETCH(int, fault);
        QFETCH(int, times);
        QFETCH(bool, installed);
        const QByteArray content = patternBytes(2500000, 3);
        m_faults->setFile("/app.bin", content);
        m_faults->setFault("/app.bin", FaultServer::Fault(fault), times);
        QVERIFY(writeFile(local(QStringLiteral("app.bin")), "the old file"));

        const Result result = download(m_faults->baseUrl() + QStringLiteral("/app.bin"), QStringLiteral("app.bin"), kFaultTimeoutMs);
        QVERIFY(result.finished);
        QCOMPARE(result.signalCount, 1);
        QCOMPARE(result.succeeded, installed);
        if (installed)
            QVERIFY(readFile(local(QStringLiteral("app.bin"))) == content);
        else
            QCOMPARE(readFile(local(QStringLiteral("app.bin"))), QByteArray("the old file"));
        QVERIFY(result.succeeded || !result.error.isEmpty());
        checkNoTemp();
        m_faults->setFault("/app.bin", FaultServer::None);
    }
};

UPDATER_TEST_MAIN(TestDownloadControl)
#include "tst_downloadcontrol.moc"
