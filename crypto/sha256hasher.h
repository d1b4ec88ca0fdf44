#ifndef SHA256HASHER_H
#define SHA256HASHER_H

#include <QByteArray>
#include <QString>

typedef struct evp_md_ctx_st EVP_MD_CTX;

// SHA-256 fed piece by piece, through libcrypto (which uses the processor's
// SHA instructions where it has them).
class Sha256Hasher
{
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher &) = delete;
    Sha256Hasher &operator=(const Sha256Hasher &) = delete;

    void reset();
    void addData(const char *data, qint64 length);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    // Feeds the whole file; false if it cannot be read.
    bool addFile(const QString &path, QString *reason = nullptr);

    // Bytes fed since the last reset.
    qint64 length() const { return m_length; }
    // The digest of everything fed so far, as 64 lowercase hex digits; the
    // hasher starts again afterwards.
    QString hexResult();
    QByteArray result();

    // The digest of data, as 64 lowercase hex digits.
    static QString hexOf(const QByteArray &data);
    // Size and digest of a whole file.
    static bool hashFile(const QString &path, QString *hex, qint64 *size = nullptr, QString *reason = nullptr);

private:
    EVP_MD_CTX *m_context = nullptr;
    qint64 m_length = 0;
    bool m_ok = true;
};

#endif // SHA256HASHER_H
