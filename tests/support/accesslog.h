#ifndef ACCESSLOG_H
#define ACCESSLOG_H

#include <QList>
#include <QString>

// The requests a test server saw, read from its access log. nginx, Apache
// and lighttpd write one line per request in the same format,
//     METHOD PATH "RANGE" "ACCEPT-ENCODING" STATUS BODY-BYTES
// with "-" for a header not sent; Caddy, which cannot, writes JSON lines.
class AccessLog
{
public:
    struct Entry {
        QString method;
        QString uri;
        QString range;              // "-" when no Range header was sent
        QString acceptEncoding;     // "-" when none was sent
        int status = 0;
        qint64 bytes = 0;           // body bytes sent
    };

    static QList<Entry> read(const QString &file);
    // One line for a test's output: requests by method, the Range forms
    // (numbers as N), the Accept-Encoding values, statuses, and the body
    // bytes sent against the size of the files a run needs.
    static QString summary(const QList<Entry> &entries, qint64 releaseBytes);
};

#endif // ACCESSLOG_H
