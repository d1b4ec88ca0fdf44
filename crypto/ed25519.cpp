/*
 * Wraps libcrypto's EVP interface for Ed25519: it verifies raw 64-byte signatures against raw
 * 32-byte public keys, signs with a PEM secret key, derives a key's public half, generates key
 * pairs and builds a PEM from a 32-byte seed. Each libcrypto object sits in a unique_ptr whose
 * deleter picks the matching free call, so every early return releases it. Failures go through
 * fail, which drains libcrypto's error queue and, when a reason pointer is given, sets it to a
 * message plus the library's text for the first queued error.
 */
#include "crypto/ed25519.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace {

// One deleter type serves all three handles; overload resolution picks the free call by pointer
// type.
struct Free {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
    void operator()(BIO *bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Context = std::unique_ptr<EVP_MD_CTX, Free>;
using Bio = std::unique_ptr<BIO, Free>;

// The pointer stays valid only while data is alive and unmodified.
const unsigned char *bytes(const QByteArray &data)
{
    return reinterpret_cast<const unsigned char *>(data.constData());
}

void fail(QString *reason, const QString &what)
{
    // libcrypto's queue would otherwise carry this error into later calls.
    const unsigned long code = ERR_get_error();
    // Drops any errors queued behind the first one as well, even when reason is null.
    ERR_clear_error();
    if (!reason)
        return;
    *reason = what;
    // With an empty queue the reason is just what, with no suffix.
    if (code) {
        char text[256];
        // The library text is truncated to fit the 256-byte buffer.
        ERR_error_string_n(code, text, sizeof text);
        *reason += QStringLiteral(" (%1)").arg(QString::fromLatin1(text));
    }
}

// No passphrase callback is given, so only unencrypted PEM parses; a key of another type is freed
// on return.
Key readSecretKey(const QByteArray &pem, QString *reason)
{
    // A read-only view over pem's bytes: pem must outlive the BIO.
    Bio bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    // A failed BIO leaves key null, which is reported as a parse failure.
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        fail(reason, QStringLiteral("not a PEM secret key"));
        return nullptr;
    }
    if (EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        fail(reason, QStringLiteral("the secret key is not an Ed25519 key"));
        return nullptr;
    }
    return key;
}

QByteArray rawPublicKey(EVP_PKEY *key, QString *reason)
{
    QByteArray raw(Ed25519::kPublicKeySize, Qt::Uninitialized);
    size_t size = static_cast<size_t>(raw.size());
    // size goes in as the buffer's capacity and comes out as the length written; anything other
    // than 32 counts as failure.
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(raw.data()), &size) != 1
        || size != static_cast<size_t>(Ed25519::kPublicKeySize)) {
        fail(reason, QStringLiteral("cannot read the public key"));
        return QByteArray();
    }
    return raw;
}

QByteArray toPem(EVP_PKEY *key)
{
    Bio bio(BIO_new(BIO_s_mem()));
    // Unencrypted PKCS#8; on failure the result is empty and no reason is set, so callers report
    // it themselves.
    if (!bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return QByteArray();
    char *data = nullptr;
    // data points into the BIO's own buffer, so it is copied into the QByteArray before the BIO is
    // freed.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<int>(size));
}

} // namespace

bool Ed25519::verify(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signature,
                     QString *reason)
{
    // Lengths are checked before libcrypto is called, so the reason names the sizes, e.g. a
    // 31-byte key gives "public key of 31 bytes, not 32".
    if (publicKey.size() != kPublicKeySize) {
        if (reason)
            *reason = QStringLiteral("public key of %1 bytes, not %2").arg(publicKey.size()).arg(kPublicKeySize);
        return false;
    }
    if (signature.size() != kSignatureSize) {
        if (reason)
            *reason = QStringLiteral("signature of %1 bytes, not %2").arg(signature.size()).arg(kSignatureSize);
        return false;
    }
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey), kPublicKeySize));
    Context context(EVP_MD_CTX_new());
    // The digest argument is null because Ed25519 hashes the message itself; the check is a single
    // EVP_DigestVerify over the whole message.
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        fail(reason, QStringLiteral("unusable public key"));
        return false;
    }
    // Any result other than 1, including internal errors, is reported as a mismatch.
    if (EVP_DigestVerify(context.get(), bytes(signature), kSignatureSize, bytes(message),
                         static_cast<size_t>(message.size())) != 1) {
        fail(reason, QStringLiteral("signature does not match"));
        return false;
    }
    return true;
}

bool Ed25519::verifyBase64(const QByteArray &publicKey, const QByteArray &message, const QByteArray &signatureBase64,
                           QString *reason)
{
    // trimmed removes surrounding white space, and the abort flag makes stray characters a failure
    // rather than being skipped; a decoded value of the wrong length is refused by verify's size
    // check.
    const QByteArray::FromBase64Result decoded =
            QByteArray::fromBase64Encoding(signatureBase64.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        if (reason)
            *reason = QStringLiteral("signature is not base64");
        return false;
    }
    return verify(publicKey, message, *decoded, reason);
}

QByteArray Ed25519::sign(const QByteArray &secretKeyPem, const QByteArray &message, QString *reason)
{
    const Key key = readSecretKey(secretKeyPem, reason);
    if (!key)
        return QByteArray();
    Context context(EVP_MD_CTX_new());
    QByteArray signature(kSignatureSize, Qt::Uninitialized);
    size_t size = static_cast<size_t>(signature.size());
    // The signature buffer holds exactly 64 bytes, and any other written length is treated as a
    // failure.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1
        || EVP_DigestSign(context.get(), reinterpret_cast<unsigned char *>(signature.data()), &size, bytes(message),
                          static_cast<size_t>(message.size())) != 1
        || size != static_cast<size_t>(kSignatureSize)) {
        fail(reason, QStringLiteral("cannot sign"));
        return QByteArray();
    }
    return signature;
}

QByteArray Ed25519::publicKeyOf(const QByteArray &secretKeyPem, QString *reason)
{
    const Key key = readSecretKey(secretKeyPem, reason);
    return key ? rawPublicKey(key.get(), reason) : QByteArray();
}

bool Ed25519::generate(KeyPair *pair, QString *reason)
{
    EVP_PKEY *generated = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    // The keygen context is freed by its unique_ptr on every path; generated is only owned once
    // wrapped in key below.
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &generated) != 1) {
        fail(reason, QStringLiteral("cannot generate a key"));
        return false;
    }
    const Key key(generated);
    // Both fields are written before any check, so after a failure pair may hold one half.
    pair->secretKeyPem = toPem(key.get());
    pair->publicKey = rawPublicKey(key.get(), reason);
    // A PEM failure overwrites any reason rawPublicKey set; when only the public key fails,
    // rawPublicKey has already set the reason.
    if (pair->secretKeyPem.isEmpty()) {
        fail(reason, QStringLiteral("cannot write the secret key"));
        return false;
    }
    return !pair->publicKey.isEmpty();
}

QByteArray Ed25519::secretKeyPemFromSeed(const QByteArray &seed)
{
    // There is no reason parameter: any size other than 32 or a rejected seed gives an empty
    // result, and the error queue is cleared.
    if (seed.size() != 32)
        return QByteArray();
    const Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), 32));
    if (!key) {
        ERR_clear_error();
        return QByteArray();
    }
    return toPem(key.get());
}
