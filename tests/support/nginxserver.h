#ifndef NGINXSERVER_H
#define NGINXSERVER_H

#include "support/accesslog.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>

// A real nginx on a free loopback port, configured in a temporary folder of
// its own and stopped by its pid. Its access log records the headers of every
// request that matter to ranges and compression (AccessLog). Under Wine the nginx is the Linux one: the runner of the
// Windows tests starts it on request (UPDATER_TEST_LINUX_RUNNER=host:port)
// with the Unix names of the same folders.
class NginxServer
{
public:
    enum Compression {
        NoCompression,
        // Debian's stock gzip block turned on: text files go out gzipped
        // to clients that accept it.
        DebianGzip
    };
    explicit NginxServer(Compression compression = NoCompression);
    ~NginxServer();

    // Serves over TLS with this certificate (PEM: what the server sends)
    // and its key; before start().
    void setTls(const QByteArray &certificatePem, const QByteArray &keyPem);
    // Answers path with status and "Location: target"; before start().
    void addRedirect(const QString &path, const QString &target, int status = 302);
    // Serves docRoot; false (with the reason in errorString()) if it fails.
    bool start(const QString &docRoot);
    void stop();

    quint16 port() const { return m_port; }
    QString host() const;           // "127.0.0.1:PORT"
    QString baseUrl() const;        // "http://127.0.0.1:PORT", or https:// with TLS
    QString errorString() const { return m_error; }

    using LogEntry = AccessLog::Entry;
    QList<LogEntry> accessLog() const;
    void clearAccessLog();

private:
    bool writeTlsFiles(const QString &prefix, QString *listenOptions, QString *serverOptions);
    bool launch(const QString &program, const QStringList &arguments);
    bool running();

    Compression m_compression;
    QTemporaryDir m_prefix;
    QProcess m_process;
    QTcpSocket m_runner;
    quint16 m_port = 0;
    QString m_error;
    bool m_tls = false;
    QByteArray m_certificate;
    QByteArray m_key;
    QString m_redirects;             // server-level lines
};

#endif // NGINXSERVER_H
