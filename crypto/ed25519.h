#ifndef ED25519_H
#define ED25519_H

#include <QByteArray>
#include <QString>

// Ed25519 through libcrypto. Public keys are the raw 32 bytes, secret keys
// PKCS#8 PEM, signatures the raw 64 bytes (base64 where they are stored).
class Ed25519
{
public:
    static constexpr int kPublicKeySize = 32;
    static constexpr int kSignatureSize = 64;

    struct KeyPair {
        QByteArray secretKeyPem;
        QByteArray publicKey;
    };

    // True only for a well-formed signature of exactly these bytes.
    static bool verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature,
                       QString *reason = nullptr);
    // The signature file's text: base64, surrounding white space allowed.
    static bool verifyBase64(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signatureBase64,
                             QString *reason = nullptr);

    // Empty on failure.
    static QByteArray sign(const QByteArray &secretKeyPem, const QByteArray &message, QString *reason = nullptr);
    static QByteArray publicKeyOf(const QByteArray &secretKeyPem, QString *reason = nullptr);
    static bool generate(KeyPair *pair, QString *reason = nullptr);
    // The PEM of the key whose 32-byte seed is given (the form of published
    // test vectors).
    static QByteArray secretKeyPemFromSeed(const QByteArray &seed);
};

#endif // ED25519_H
