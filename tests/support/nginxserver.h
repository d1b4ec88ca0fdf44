#ifndef NGINXSERVER_H
#define NGINXSERVER_H

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A real nginx on a free loopback port, configured in a temporary folder of
// its own and stopped by its pid. Its access log records the Range header of
// every request.
class NginxServer
{
public:
    NginxServer();
    ~NginxServer();

    // Serves docRoot; false (with the reason in errorString()) if it fails.
    bool start(const QString &docRoot);
    void stop();

    quint16 port() const { return m_port; }
    QString host() const;           // "127.0.0.1:PORT"
    QString baseUrl() const;        // "http://127.0.0.1:PORT"
    QString errorString() const { return m_error; }

    struct LogEntry {
        QString method;
        QString uri;
        QString range;              // "-" when no Range header was sent
        int status = 0;
    };
    QList<LogEntry> accessLog() const;
    void clearAccessLog();

private:
    QTemporaryDir m_prefix;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

#endif // NGINXSERVER_H
