#ifndef HTTPREQUEST_H
#define HTTPREQUEST_H

#include <QNetworkRequest>

class QNetworkReply;

// The request every transfer of the updater sends: bounded in time, and
// following at most five redirects, never from https to http. File
// transfers ask for the bytes as they are stored, so that lengths and
// ranges count the file's own bytes.
class HttpRequest
{
public:
    enum Encoding { AnyEncoding, Identity };

    static constexpr int kMaxRedirects = 5;

    static QNetworkRequest make(const QUrl &url, int transferTimeout, Encoding encoding);
    // Logs each redirect of reply, with its status and target.
    static void logRedirects(QNetworkReply *reply);
    // The final answer's HTTP status; 0 when there was none.
    static int status(const QNetworkReply *reply);

    HttpRequest() = delete;
};

#endif // HTTPREQUEST_H
