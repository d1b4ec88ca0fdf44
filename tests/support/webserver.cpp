/*
 * Starts Apache, lighttpd or Caddy on a free loopback port for a test, the same way NginxServer
 * does. The Flavour of the kind names the program, its template in the resources and its
 * arguments. start() fills the template with the temporary prefix folder, the port and the
 * document root, writes it into the prefix, launches the program with arguments naming that file,
 * and waits for the port to accept connections. It tries again with a new port up to five times.
 * The combined output goes to output.log in the prefix, and accessLog() reads access.log from
 * there.
 */
#include "support/webserver.h"

#include "support/testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <unistd.h>

namespace {

// The fixed launch details of one server kind.
struct Flavour {
    QString program;
    QString confTemplate;   // in support.qrc
    QStringList arguments;  // after the configuration file's name replaces @CONF@
};

Flavour flavourOf(WebServer::Kind kind)
{
    const QString conf = QStringLiteral("@CONF@");
    switch (kind) {
    case WebServer::Apache:
        return {QStringLiteral("apache2"), QStringLiteral("apache2.conf.in"),
                {QStringLiteral("-d"), QStringLiteral("@PREFIX@"), QStringLiteral("-f"), conf, QStringLiteral("-DFOREGROUND")}};
    case WebServer::Lighttpd:
        return {QStringLiteral("lighttpd"), QStringLiteral("lighttpd.conf.in"), {QStringLiteral("-D"), QStringLiteral("-f"), conf}};
    case WebServer::Caddy:
        return {QStringLiteral("caddy"), QStringLiteral("Caddyfile.in"),
                {QStringLiteral("run"), QStringLiteral("--config"), conf, QStringLiteral("--adapter"), QStringLiteral("caddyfile")}};
    }
    // An empty flavour, for a value outside the enum.
    return {};
}

} // namespace

WebServer::WebServer(Kind kind)
    : m_kind(kind)
{
    useSupportResources();
}

WebServer::~WebServer()
{
    stop();
}

QString WebServer::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString WebServer::baseUrl() const
{
    return QStringLiteral("http://") + host();
}

QString WebServer::path(const QString &name) const
{
    return m_prefix.path() + QLatin1Char('/') + name;
}

bool WebServer::start(const QString &docRoot)
{
    const Flavour flavour = flavourOf(m_kind);
    const QString program = findSystemProgram(flavour.program);
    if (program.isEmpty()) {
        m_error = QStringLiteral("%1 not found: install Debian's package %1 (tools/run-tests.sh does)").arg(flavour.program);
        return false;
    }
    QFile templateFile(QStringLiteral(":/testsupport/") + flavour.confTemplate);
    if (!templateFile.open(QIODevice::ReadOnly)) {
        m_error = flavour.confTemplate + QStringLiteral(" missing from the resources");
        return false;
    }
    const QString confTemplate = QString::fromUtf8(templateFile.readAll());
    const QString root = QDir(docRoot).absolutePath();
    // Apache started by root serves from workers that run as www-data.
    if (m_kind == WebServer::Apache && ::geteuid() == 0)
        QFile::setPermissions(root, QFile::permissions(root) | QFile::ReadOther | QFile::ExeOther);
    // The file is named after the template minus its last suffix: "apache2.conf.in" becomes
    // "apache2.conf", and "Caddyfile.in" becomes "Caddyfile".
    const QString conf = path(QFileInfo(flavour.confTemplate).completeBaseName());
    // Caddy keeps its config and certificates in the home and XDG folders.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // These folders are made and pointed to for every kind, not only Caddy, so no server writes
    // into the real home.
    for (const QString &name : {QStringLiteral("home"), QStringLiteral("config"), QStringLiteral("data")})
        QDir(m_prefix.path()).mkpath(name);
    environment.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    // Output and errors both go to output.log, which is read back when an attempt fails.
    m_process.setStandardOutputFile(path(QStringLiteral("output.log")));

    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freeLoopbackPort();
        QString text = confTemplate;
        // Only these three placeholders are filled; the template must need nothing else.
        text.replace(QStringLiteral("@PREFIX@"), m_prefix.path())
                .replace(QStringLiteral("@PORT@"), QString::number(m_port))
                .replace(QStringLiteral("@ROOT@"), root);
        if (!writeFile(conf, text.toUtf8())) {
            m_error = QStringLiteral("cannot write ") + conf;
            return false;
        }
        QStringList arguments = flavour.arguments;
        // For Apache this gives -d prefix -f prefix/apache2.conf -DFOREGROUND.
        arguments.replaceInStrings(QStringLiteral("@CONF@"), conf).replaceInStrings(QStringLiteral("@PREFIX@"), m_prefix.path());
        m_process.start(program, arguments);
        // A program that cannot be started at all is not tried again on another port.
        if (!m_process.waitForStarted(5000)) {
            m_error = program + QStringLiteral(": ") + m_process.errorString();
            return false;
        }
        // The wait stops early if the server exits, for example because the port was taken.
        if (waitForListener(m_port, [this] { return m_process.state() == QProcess::Running; }))
            return true;
        stop();
        // Set after stop() so it holds both logs as they stand; a log that is missing simply adds
        // nothing.
        m_error = QString::fromLocal8Bit(readFile(path(QStringLiteral("output.log"))) + readFile(path(QStringLiteral("error.log"))));
    }
    return false;
}

void WebServer::stop()
{
    stopProcess(&m_process);
}

QList<AccessLog::Entry> WebServer::accessLog() const
{
    return AccessLog::read(path(QStringLiteral("access.log")));
}

void WebServer::clearAccessLog()
{
    // The log is cut to zero length rather than removed, so it stays at the same path.
    QFile::resize(path(QStringLiteral("access.log")), 0);
}
