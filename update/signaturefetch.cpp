/*
 * Verifies a downloaded document against a detached signature fetched from the same URL with
 * ".sig" appended to its path. The signature text is split into a key id and signature bytes: an
 * empty id means the root key signed the document itself, while any other id must name an
 * unexpired entry of the keys.json beside the document. That keys.json must be signed by the root,
 * must parse as well formed, and, when versions is given, must not carry a sequence lower than the
 * one stored before. Each failure fills reason and returns false.
 */
#include "update/signaturefetch.h"

#include "net/requtil.h"
#include "release/releasekey.h"
#include "release/releasekeys.h"
#include "settings/preferences.h"

#include <QJsonDocument>

namespace {

// Any error of the request, a body over maxSize included, gives the same reason; body is left
// untouched on failure.
bool fetchSmall(const QUrl &url, int maxSize, QByteArray *body, QString *reason)
{
    ReqUtil request;
    request.setMaxBodySize(maxSize);
    request.get(url);
    if (request.hasError()) {
        *reason = QStringLiteral("%1 missing or too large").arg(url.toString());
        return false;
    }
    *body = request.body();
    return true;
}

QUrl signatureOf(const QUrl &documentUrl)
{
    QUrl url = documentUrl;
    url.setPath(url.path() + QStringLiteral(".sig"));
    return url;
}

// The release keys beside the document, as the root vouches for them.
bool listedKeys(const ReleaseKey &root, const QUrl &documentUrl, Preferences *versions, ReleaseKeys *keys,
                QString *reason)
{
    const QUrl keysUrl = documentUrl.resolved(QUrl(QStringLiteral("keys.json")));
    QByteArray document;
    QByteArray signatureText;
    if (!fetchSmall(keysUrl, ReqUtil::kMaxBodySize, &document, reason)
        || !fetchSmall(signatureOf(keysUrl), ReleaseKey::kMaxSignatureSize, &signatureText, reason))
        return false;
    QString id;
    QByteArray signature;
    // The list of release keys must carry an id-less signature, so only the root key can vouch for
    // it.
    if (!ReleaseKeys::splitSignature(signatureText, &id, &signature) || !id.isEmpty()) {
        *reason = QStringLiteral("keys.json is not signed by the root key");
        return false;
    }
    if (!root.verify(document, signature, reason))
        return false;
    *keys = ReleaseKeys::fromJson(QJsonDocument::fromJson(document).object());
    if (!keys->wellFormed) {
        *reason = QStringLiteral("keys.json is malformed");
        return false;
    }
    // An equal sequence passes; only a lower one is refused, and the stored sequence moves up only
    // after the signature and the parse have succeeded.
    if (versions && keys->sequence < versions->keysSequence()) {
        *reason = QStringLiteral("keys.json sequence %1 is below %2, seen before: a replay")
                          .arg(keys->sequence).arg(versions->keysSequence());
        return false;
    }
    if (versions)
        versions->setKeysSequence(keys->sequence);
    return true;
}

} // namespace

bool fetchSignatureAndVerify(const ReleaseKey &key, const QUrl &documentUrl, const QByteArray &document,
                             QString *reason, Preferences *versions)
{
    QByteArray text;
    if (!fetchSmall(signatureOf(documentUrl), ReleaseKey::kMaxSignatureSize, &text, reason)) {
        *reason = QStringLiteral("signature %1").arg(*reason);
        return false;
    }
    QString id;
    QByteArray signature;
    if (!ReleaseKeys::splitSignature(text, &id, &signature)) {
        *reason = QStringLiteral("signature of %1 malformed").arg(documentUrl.toString());
        return false;
    }
    // With an empty id, versions is not used and keys.json is not fetched.
    if (id.isEmpty())
        return key.verify(document, signature, reason);
    // Signed by a release key: the root must list it, unexpired.
    ReleaseKeys keys;
    if (!listedKeys(key, documentUrl, versions, &keys, reason))
        return false;
    const ReleaseKeys::Entry *entry = keys.find(id);
    if (!entry) {
        *reason = QStringLiteral("release key %1 is not listed (revoked)").arg(id);
        return false;
    }
    // An invalid expiry means the entry never expires.
    if (entry->expires.isValid() && QDateTime::currentDateTimeUtc() > entry->expires) {
        *reason = QStringLiteral("release key %1 expired at %2").arg(id, entry->expires.toString(Qt::ISODate));
        return false;
    }
    return ReleaseKey(entry->key).verify(document, signature, reason);
}
