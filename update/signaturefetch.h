#ifndef SIGNATUREFETCH_H
#define SIGNATUREFETCH_H

#include <QByteArray>
#include <QString>
#include <QUrl>

class Preferences;
class ReleaseKey;

// Fetches documentUrl + ".sig" and verifies the document's bytes: with the
// root key, or with a release key that keys.json (signed by the root) lists
// and that has not expired. With versions, a keys.json older than one seen
// before is refused.
bool fetchSignatureAndVerify(const ReleaseKey &key, const QUrl &documentUrl, const QByteArray &document,
                             QString *reason, Preferences *versions = nullptr);

#endif // SIGNATUREFETCH_H
