/*
 * Keeps one libcrypto digest context for the object's lifetime, set up again by reset. m_ok
 * latches false after any failed init or update, so a broken run yields an empty result instead of
 * a wrong digest. result finalizes and resets in one step, so the same object can hash again.
 */
#include "crypto/sha256hasher.h"

#include <QFile>

#include <openssl/evp.h>

namespace {
// Large enough that the per-call cost vanishes, small enough for the cache.
const qint64 kReadChunk = 1 << 20;
} // namespace

Sha256Hasher::Sha256Hasher()
    : m_context(EVP_MD_CTX_new())
{
    reset();
}

Sha256Hasher::~Sha256Hasher()
{
    EVP_MD_CTX_free(m_context);
}

void Sha256Hasher::reset()
{
    m_length = 0;
    // A null context from EVP_MD_CTX_new leaves m_ok false, and later calls short-circuit before
    // touching it.
    m_ok = m_context && EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) == 1;
}

void Sha256Hasher::addData(const char *data, qint64 length)
{
    if (length <= 0)
        return;
    // m_length still counts bytes fed after a failure.
    m_ok = m_ok && EVP_DigestUpdate(m_context, data, static_cast<size_t>(length)) == 1;
    m_length += length;
}

bool Sha256Hasher::addFile(const QString &path, QString *reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (reason)
            *reason = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QByteArray buffer(static_cast<int>(kReadChunk), Qt::Uninitialized);
    for (;;) {
        // Unbuffered reads go straight into the buffer; 0 marks end of file and a negative count
        // an error.
        const qint64 got = file.read(buffer.data(), kReadChunk);
        if (got < 0) {
            if (reason)
                *reason = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
            return false;
        }
        if (got == 0)
            return true;
        addData(buffer.constData(), got);
    }
}

QByteArray Sha256Hasher::result()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const bool ok = m_ok && EVP_DigestFinal_ex(m_context, digest, &size) == 1;
    reset();
    // A failed digest matches nothing.
    return ok ? QByteArray(reinterpret_cast<const char *>(digest), static_cast<int>(size)) : QByteArray();
}

QString Sha256Hasher::hexResult()
{
    return QString::fromLatin1(result().toHex());
}

// On failure hex and size are left untouched.
bool Sha256Hasher::hashFile(const QString &path, QString *hex, qint64 *size, QString *reason)
{
    Sha256Hasher hasher;
    if (!hasher.addFile(path, reason))
        return false;
    if (size)
        *size = hasher.length();
    *hex = hasher.hexResult();
    return true;
}

QString Sha256Hasher::hexOf(const QByteArray &data)
{
    Sha256Hasher hasher;
    hasher.addData(data);
    return hasher.hexResult();
}
