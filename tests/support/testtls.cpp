/*
 * Reads the PEM files of the HTTPS tests from the support resources, registering those resources
 * before every read. It can also narrow the process-wide default SSL configuration to the test CA
 * alone. A resource that is missing comes back as an empty array.
 */
#include "testtls.h"

#include "testfiles.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace {

QByteArray resource(const char *name)
{
    useSupportResources();
    QFile file(QStringLiteral(":/testsupport/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QByteArray TestTls::certificate(Certificate which)
{
    switch (which) {
    case Trusted:
        return resource("tls-test-server.pem");
    case OtherCa:
        return resource("tls-test-other-ca.pem");
    case OtherName:
        return resource("tls-test-other-name.pem");
    }
    // Reached only for a value outside the enum.
    return QByteArray();
}

QByteArray TestTls::key()
{
    return resource("tls-test-server-key.pem");
}

bool TestTls::trustTestCaOnly()
{
    const QList<QSslCertificate> ca = QSslCertificate::fromData(resource("tls-test-ca.pem"));
    // The file must hold exactly one certificate; otherwise the default configuration is left
    // unchanged.
    if (ca.size() != 1)
        return false;
    // An explicit list also ends the loading of the system's roots on demand.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(ca);
    // Only configurations that take the default after this call see the change.
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}
