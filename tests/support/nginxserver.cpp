#include "nginxserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QThread>

#include <csignal>

namespace {

quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool portAccepts(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

QString findNginx()
{
    const QString inPath = QStandardPaths::findExecutable(QStringLiteral("nginx"));
    if (!inPath.isEmpty())
        return inPath;
    return QStandardPaths::findExecutable(QStringLiteral("nginx"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

} // namespace

NginxServer::NginxServer() = default;

NginxServer::~NginxServer()
{
    stop();
}

QString NginxServer::host() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString NginxServer::baseUrl() const
{
    return QStringLiteral("http://") + host();
}

bool NginxServer::start(const QString &docRoot)
{
    const QString nginx = findNginx();
    if (nginx.isEmpty()) {
        m_error = QStringLiteral("nginx not found");
        return false;
    }
    const QString prefix = m_prefix.path();
    QDir(prefix).mkpath(QStringLiteral("logs"));
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        QFile conf(prefix + QStringLiteral("/nginx.conf"));
        if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        QTextStream out(&conf);
        out << "daemon off;\n"
               "master_process off;\n"
               "worker_processes 1;\n"
            << "pid " << prefix << "/nginx.pid;\n"
            << "error_log " << prefix << "/logs/error.log warn;\n"
            << "events { worker_connections 4096; }\n"
               "http {\n"
               "  default_type application/octet-stream;\n"
               "  types { }\n"
               "  log_format ranges '$request_method $uri \"$http_range\" $status';\n"
            << "  access_log " << prefix << "/logs/access.log ranges;\n"
            << "  client_body_temp_path " << prefix << "/client_body;\n"
            << "  sendfile on;\n"
               "  keepalive_requests 100000;\n"
            << "  server {\n"
            << "    listen 127.0.0.1:" << m_port << ";\n"
            << "    root " << QDir(docRoot).absolutePath() << ";\n"
            << "    location / { }\n"
               "  }\n"
               "}\n";
        out.flush();
        conf.close();

        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(nginx, {QStringLiteral("-p"), prefix, QStringLiteral("-c"), conf.fileName(),
                                QStringLiteral("-e"), prefix + QStringLiteral("/logs/error.log")});
        if (!m_process.waitForStarted(5000)) {
            m_error = m_process.errorString();
            return false;
        }
        QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            if (portAccepts(m_port))
                return true;
            QThread::msleep(20);
        }
        m_error = QString::fromLocal8Bit(m_process.readAll());
        stop();
    }
    return false;
}

void NginxServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QList<NginxServer::LogEntry> NginxServer::accessLog() const
{
    QList<LogEntry> entries;
    QFile log(m_prefix.path() + QStringLiteral("/logs/access.log"));
    if (!log.open(QIODevice::ReadOnly))
        return entries;
    const QList<QByteArray> lines = log.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const int q1 = line.indexOf('"');
        const int q2 = line.indexOf('"', q1 + 1);
        if (q1 < 0 || q2 < 0)
            continue;
        const QList<QByteArray> head = line.left(q1).trimmed().split(' ');
        if (head.size() != 2)
            continue;
        LogEntry entry;
        entry.method = QString::fromLatin1(head.at(0));
        entry.uri = QString::fromLatin1(head.at(1));
        entry.range = QString::fromLatin1(line.mid(q1 + 1, q2 - q1 - 1));
        entry.status = line.mid(q2 + 1).trimmed().toInt();
        entries.append(entry);
    }
    return entries;
}

void NginxServer::clearAccessLog()
{
    QFile::resize(m_prefix.path() + QStringLiteral("/logs/access.log"), 0);
}
