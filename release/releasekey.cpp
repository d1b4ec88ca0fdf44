/*
 * Decodes the compiled-in base64 Ed25519 public key and verifies documents against it.
 */
#include "release/releasekey.h"

#include "crypto/ed25519.h"

ReleaseKey::ReleaseKey(const QString &base64)
    : m_set(!base64.trimmed().isEmpty())
{
    const QByteArray::FromBase64Result decoded =
            QByteArray::fromBase64Encoding(base64.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (decoded && (*decoded).size() == Ed25519::kPublicKeySize)
        m_key = *decoded;
}

bool ReleaseKey::verify(const QByteArray &document, const QByteArray &signatureText, QString *reason) const
{
    // reason is dereferenced without a check, so callers must pass one.
    if (m_key.isEmpty()) {
        *reason = QStringLiteral("the compiled-in public key is not a 32-byte base64 key");
        return false;
    }
    return Ed25519::verifyBase64(m_key, document, signatureText, reason);
}
