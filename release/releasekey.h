#ifndef RELEASEKEY_H
#define RELEASEKEY_H

#include <QByteArray>
#include <QString>

// The Ed25519 public key releases are signed with, fixed at build time
// (empty: releases are not verified). A document is trusted only with a
// signature of its exact bytes, published beside it as the document's URL
// + ".sig".
class ReleaseKey
{
public:
    // Signature files hold one base64 signature; more is refused unread.
    static constexpr int kMaxSignatureSize = 1024;

    // base64 of the raw 32-byte key; empty for none.
    explicit ReleaseKey(const QString &base64 = QString());

    bool isSet() const { return m_set; }

    // A key that is set but not a key verifies nothing.
    bool verify(const QByteArray &document, const QByteArray &signatureText, QString *reason) const;

private:
    bool m_set = false;
    QByteArray m_key;
};

#endif // RELEASEKEY_H
