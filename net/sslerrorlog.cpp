/*
 * Builds the single warning line for a failed certificate check, compiled only with Qt's SSL
 * support. The line holds the URL without user info and every error's text, joined by semicolons.
 * It also describes the first certificate any error carries: its names, its issuer and its expiry.
 */
#include "net/sslerrorlog.h"

#if QT_CONFIG(ssl)
#include <QDebug>
#include <QSslCertificate>
#include <QStringList>

namespace {

// The names a host is checked against: the alternative names, else the
// common name.
QString namesOf(const QSslCertificate &certificate)
{
    // Subject alternative names win. The common name is used only when there are none.
    QStringList names = certificate.subjectAlternativeNames().values();
    if (names.isEmpty())
        names = certificate.subjectInfo(QSslCertificate::CommonName);
    return names.join(QStringLiteral(", "));
}

} // namespace

void logSslErrors(const QUrl &url, const QList<QSslError> &errors)
{
    QStringList reasons;
    QSslCertificate certificate;
    for (const QSslError &error : errors) {
        reasons << error.errorString();
        // Only the first non-null certificate is described, even when later errors carry others.
        if (certificate.isNull())
            certificate = error.certificate();
    }
    QString line = QStringLiteral("certificate of %1 refused: %2")
                           .arg(url.toString(QUrl::RemoveUserInfo), reasons.join(QStringLiteral("; ")));
    if (!certificate.isNull()) {
        line += QStringLiteral(" (certificate for %1, issued by %2, valid until %3)")
                        .arg(namesOf(certificate),
                             certificate.issuerInfo(QSslCertificate::CommonName).join(QStringLiteral(", ")),
                             certificate.expiryDate().toString(Qt::ISODate));
    }
    qWarning().noquote() << line;
}
#endif
