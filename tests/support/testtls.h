#ifndef TESTTLS_H
#define TESTTLS_H

#include <QByteArray>

// The certificates of the HTTPS tests (make-tls-test-certificates.sh beside
// this file): a test CA, and server certificates for nginx that share one key.
class TestTls
{
public:
    enum Certificate {
        Trusted,     // 127.0.0.1 and localhost, by the test CA
        OtherCa,     // the same names, by a CA nobody trusts
        OtherName,   // update.invalid only, by the test CA
    };

    // PEM.
    static QByteArray certificate(Certificate which);
    static QByteArray key();

    // From now on this process trusts the test CA and nothing else: not the
    // system's store, so no test depends on what the machine trusts.
    static bool trustTestCaOnly();
};

#endif // TESTTLS_H
