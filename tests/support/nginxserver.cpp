/*
 * Runs a real nginx for a test. start() fills the resource template nginx.conf.in with a prefix in
 * a temporary folder, a free loopback port, the document root, the gzip choice, the TLS lines and
 * any added redirects. It then launches nginx and waits for the port to accept connections, trying
 * again with a new port up to five times. On Linux nginx is a QProcess child; on Windows a runner
 * on the Linux side is asked over TCP to start it, and every path handed over is first turned into
 * its Unix name. setTls and addRedirect are read only while the configuration is written, so they
 * must come before start().
 */
#include "nginxserver.h"

#include "support/testfiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#ifdef Q_OS_WIN
#include <qt_windows.h>

namespace {

// The Unix name of a file under Wine; empty on Windows itself.
QString unixPath(const QString &path)
{
    using WineUnixName = char *(__cdecl *)(const wchar_t *);
    // The function is looked up by name in kernel32; outside Wine the lookup yields null and the
    // name comes back empty.
    const auto wineUnixName = reinterpret_cast<WineUnixName>(
            reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!wineUnixName)
        return QString();
    char *name = wineUnixName(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()));
    if (!name)
        return QString();
    const QString result = QString::fromUtf8(name);
    // The UTF-8 copy is made before the buffer is released with HeapFree.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

} // namespace
#endif

NginxServer::NginxServer(Compression compression)
    : m_compression(compression)
{
    useSupportResources();
}

NginxServer::~NginxServer()
{
    stop();
}

QString NginxServer::host() const
{
    // The port is 0 until start() has picked one.
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString NginxServer::baseUrl() const
{
    return (m_tls ? QStringLiteral("https://") : QStringLiteral("http://")) + host();
}

void NginxServer::setTls(const QByteArray &certificatePem, const QByteArray &keyPem)
{
    m_tls = true;
    m_certificate = certificatePem;
    m_key = keyPem;
}

// The certificate and key beside the configuration; the lines that serve
// them, or nothing without TLS.
void NginxServer::addRedirect(const QString &path, const QString &target, int status)
{
    // The status goes in before the target, so addRedirect("/old", "/new") appends " location =
    // /old { return 302 /new; }", which start() adds to @SERVER_OPTIONS@.
    m_redirects += QStringLiteral(" location = %1 { return %2 %3; }").arg(path).arg(status).arg(target);
}

bool NginxServer::writeTlsFiles(const QString &prefix, QString *listenOptions, QString *serverOptions)
{
    if (!m_tls)
        return true;
    // The files are written through the local path of the prefix, while the lines below name them
    // through prefix, which under Wine is the Unix name nginx sees.
    if (!writeFile(m_prefix.path() + QStringLiteral("/tls/certificate.pem"), m_certificate)
        || !writeFile(m_prefix.path() + QStringLiteral("/tls/key.pem"), m_key)) {
        m_error = QStringLiteral("cannot write the TLS files");
        return false;
    }
    *listenOptions = QStringLiteral(" ssl");
    *serverOptions = QStringLiteral("ssl_certificate %1/tls/certificate.pem; ssl_certificate_key %1/tls/key.pem;")
                             .arg(prefix);
    return true;
}

bool NginxServer::start(const QString &docRoot)
{
#ifdef Q_OS_WIN
    const QString nginx = QStringLiteral("nginx");
    const QString prefix = unixPath(m_prefix.path());
    const QString root = unixPath(QDir(docRoot).absolutePath());
    // Both are empty unless the process runs under Wine.
    if (prefix.isEmpty() || root.isEmpty()) {
        m_error = QStringLiteral("nginx is started by the Linux side of a Wine run only");
        return false;
    }
#else
    const QString nginx = findSystemProgram(QStringLiteral("nginx"));
    if (nginx.isEmpty()) {
        m_error = QStringLiteral("nginx not found");
        return false;
    }
    const QString prefix = m_prefix.path();
    const QString root = QDir(docRoot).absolutePath();
#endif
    // The template the Python runners fill in too (updatertest.Nginx).
    QFile templateFile(QStringLiteral(":/testsupport/nginx.conf.in"));
    if (!templateFile.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("nginx.conf.in missing from the resources");
        return false;
    }
    const QString confTemplate = QString::fromUtf8(templateFile.readAll());
    // nginx writes its error and access logs under logs/, so the folder has to exist before
    // launch.
    QDir(m_prefix.path()).mkpath(QStringLiteral("logs"));
    QString listenOptions;
    QString serverOptions;
    // The TLS files do not depend on the port, so they are written once, before the attempts.
    if (!writeTlsFiles(prefix, &listenOptions, &serverOptions))
        return false;
    // A port that was free a moment ago can be taken before nginx binds it, so each attempt picks
    // a fresh port and rewrites the configuration.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freeLoopbackPort();
        QString text = confTemplate;
        text.replace(QStringLiteral("@PREFIX@"), prefix)
                .replace(QStringLiteral("@PORT@"), QString::number(m_port))
                .replace(QStringLiteral("@ROOT@"), root)
                .replace(QStringLiteral("@WORKER_CONNECTIONS@"), QStringLiteral("4096"))
                .replace(QStringLiteral("@ACCESS_LOG@"), prefix + QStringLiteral("/logs/access.log ranges"))
                .replace(QStringLiteral("@GZIP@"), m_compression == DebianGzip ? QStringLiteral("on") : QStringLiteral("off"))
                .replace(QStringLiteral("@HTTP_OPTIONS@"), QString())
                .replace(QStringLiteral("@LISTEN_OPTIONS@"), listenOptions)
                .replace(QStringLiteral("@SERVER_OPTIONS@"), serverOptions + m_redirects);
        QFile conf(m_prefix.path() + QStringLiteral("/nginx.conf"));
        if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate) || conf.write(text.toUtf8()) < 0)
            return false;
        conf.close();

        if (!launch(nginx, {QStringLiteral("-p"), prefix, QStringLiteral("-c"), prefix + QStringLiteral("/nginx.conf"),
                            QStringLiteral("-e"), prefix + QStringLiteral("/logs/error.log")}))
            return false;
        // The wait ends early once running() turns false, so an nginx that exits at once does not
        // cost the whole timeout.
        if (waitForListener(m_port, [this] { return running(); }))
            return true;
#ifdef Q_OS_WIN
        QFile errors(m_prefix.path() + QStringLiteral("/logs/error.log"));
        // Under Wine the output of nginx stays with the runner, so the reason is taken from its
        // error log instead.
        m_error = errors.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(errors.readAll()) : QString();
#else
        m_error = QString::fromLocal8Bit(m_process.readAll());
#endif
        // The failed instance is ended before the next attempt launches another.
        stop();
    }
    return false;
}

#ifdef Q_OS_WIN
// One line of JSON per request to the runner: the command line to start;
// "stop" ends it, and so does closing the connection.
bool NginxServer::launch(const QString &program, const QStringList &arguments)
{
    // The value is host:port; splitting at the last colon keeps any colon in the host part.
    const QString runner = qEnvironmentVariable("UPDATER_TEST_LINUX_RUNNER");
    const int colon = runner.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
        m_error = QStringLiteral("UPDATER_TEST_LINUX_RUNNER (host:port) not set");
        return false;
    }
    // Any earlier connection to the runner is dropped first.
    m_runner.abort();
    m_runner.connectToHost(runner.left(colon), runner.mid(colon + 1).toUShort());
    if (!m_runner.waitForConnected(5000)) {
        m_error = m_runner.errorString();
        return false;
    }
    // The request is one compact JSON array on one line, such as ["nginx","-p",prefix,"-c",...].
    m_runner.write(QJsonDocument(QJsonArray::fromStringList(QStringList{program} + arguments)).toJson(QJsonDocument::Compact) + '\n');
    // The runner must answer within five seconds with the line "started".
    if (!m_runner.waitForReadyRead(5000) || m_runner.readLine().trimmed() != "started") {
        m_error = QStringLiteral("the runner did not start nginx");
        m_runner.abort();
        return false;
    }
    return true;
}

// Only a poll with no wait: the server counts as running while the connection holds and no line
// has come in, so any line from the runner counts as an end.
bool NginxServer::running()
{
    // The runner says "exited" when the program ends on its own.
    return m_runner.state() == QAbstractSocket::ConnectedState && !m_runner.waitForReadyRead(0);
}

void NginxServer::stop()
{
    if (m_runner.state() != QAbstractSocket::ConnectedState)
        return;
    // The request is the JSON string "stop" on a line of its own.
    m_runner.write("\"stop\"\n");
    m_runner.waitForBytesWritten(5000);
    QDeadlineTimer deadline(5000);
    // Waits in steps of 100 ms, up to five seconds in all, for the runner to close the connection.
    while (!deadline.hasExpired() && m_runner.state() == QAbstractSocket::ConnectedState)
        m_runner.waitForDisconnected(100);
    // The socket is reset whether or not the runner closed it in time.
    m_runner.abort();
}
#else
bool NginxServer::launch(const QString &program, const QStringList &arguments)
{
    // Output and errors come through one channel, so start() can report whatever nginx printed
    // before it failed.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(5000)) {
        m_error = m_process.errorString();
        return false;
    }
    return true;
}

bool NginxServer::running()
{
    return m_process.state() == QProcess::Running;
}

void NginxServer::stop()
{
    stopProcess(&m_process);
}
#endif

QList<NginxServer::LogEntry> NginxServer::accessLog() const
{
    return AccessLog::read(m_prefix.path() + QStringLiteral("/logs/access.log"));
}

void NginxServer::clearAccessLog()
{
    // The log is cut to zero length rather than removed, so it stays at the same path.
    QFile::resize(m_prefix.path() + QStringLiteral("/logs/access.log"), 0);
}
