#ifndef RELEASEKEYS_H
#define RELEASEKEYS_H

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

// The release keys the compiled-in root key vouches for: "keys.json" beside
// the documents, signed by the root. A document may be signed by any listed
// key that has not expired; a key dropped from the list is revoked. Without
// the file, everything is signed by the root as before.
struct ReleaseKeys
{
    struct Entry {
        QString id;
        QString key;            // base64 of the raw 32-byte Ed25519 public key
        QDateTime expires;      // UTC; invalid: never
    };
    qint64 sequence = 0;        // raised with every change; older ones are refused
    QList<Entry> keys;
    bool wellFormed = true;

    static ReleaseKeys fromJson(const QJsonObject &object);
    QJsonObject toJson() const;
    const Entry *find(const QString &id) const;

    // A signature file holds "<base64>" (the root's, as always) or
    // "<key id> <base64>" (a listed key's). False when it is neither.
    static bool splitSignature(const QByteArray &text, QString *id, QByteArray *signature);
    static QByteArray signatureText(const QString &id, const QByteArray &signatureBase64);
};

#endif // RELEASEKEYS_H
