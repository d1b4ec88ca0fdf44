/*
 * Builds the request each transfer sends, logs every redirect a reply follows, and reads back the
 * reply's final HTTP status.
 */
#include "net/httprequest.h"

#include <QDebug>
#include <QNetworkReply>

QNetworkRequest HttpRequest::make(const QUrl &url, int transferTimeout, Encoding encoding)
{
    QNetworkRequest request(url);
    // The time is a silence bound: a transfer that goes this many milliseconds without data fails
    // with a timeout.
    request.setTransferTimeout(transferTimeout);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    // Set by hand, Qt neither offers compression nor decodes it.
    if (encoding == Identity)
        request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

void HttpRequest::logRedirects(QNetworkReply *reply)
{
    // With reply as the context object, the connection goes away when the reply is deleted.
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
        qInfo() << "redirected::" << status(reply) << reply->url().toString() << "->" << target.toString();
    });
}

int HttpRequest::status(const QNetworkReply *reply)
{
    // With no status the attribute is an invalid QVariant, whose toInt() gives 0.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}
