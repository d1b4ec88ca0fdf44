#ifndef WEBSERVER_H
#define WEBSERVER_H

#include "support/accesslog.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A web server that operators run, as Debian packages it, on a free loopback
// port with a configuration of its own (written from the template
// <program>.conf.in or Caddyfile.in) in a temporary folder, stopped by its
// pid. It never touches the system's instance, its port or its files. Its
// access log records method, path, Range and Accept-Encoding, status and
// body bytes of every request (AccessLog). Linux only.
class WebServer
{
public:
    enum Kind {
        Apache,     // apache2 with the modules Debian enables: mpm_event, mod_deflate on text
        Lighttpd,
        Caddy       // file_server, plain HTTP, no admin endpoint
    };

    explicit WebServer(Kind kind);
    ~WebServer();
    WebServer(const WebServer &) = delete;
    WebServer &operator=(const WebServer &) = delete;

    // Serves docRoot; false (with the reason in errorString()) if it fails,
    // a missing program included.
    bool start(const QString &docRoot);
    void stop();

    quint16 port() const { return m_port; }
    QString host() const;           // "127.0.0.1:PORT"
    QString baseUrl() const;        // "http://127.0.0.1:PORT"
    QString errorString() const { return m_error; }

    QList<AccessLog::Entry> accessLog() const;
    void clearAccessLog();

private:
    QString path(const QString &name) const;

    Kind m_kind;
    QTemporaryDir m_prefix;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

#endif // WEBSERVER_H
