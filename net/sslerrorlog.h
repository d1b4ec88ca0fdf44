#ifndef SSLERRORLOG_H
#define SSLERRORLOG_H

#include <QtNetwork/qtnetworkglobal.h>

#if QT_CONFIG(ssl)
#include <QList>
#include <QSslError>
#include <QUrl>

// Logs the one line of a request whose server certificate did not verify:
// the URL, every error, and what the certificate names. The request then
// fails; no error is ever ignored.
void logSslErrors(const QUrl &url, const QList<QSslError> &errors);
#endif

#endif // SSLERRORLOG_H
