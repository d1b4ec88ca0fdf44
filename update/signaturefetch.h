#ifndef SIGNATUREFETCH_H
#define SIGNATUREFETCH_H

#include <QByteArray>
#include <QString>
#include <QUrl>

class ReleaseKey;

// Fetches documentUrl + ".sig" and verifies the document's bytes with key.
bool fetchSignatureAndVerify(const ReleaseKey &key, const QUrl &documentUrl, const QByteArray &document,
                             QString *reason);

#endif // SIGNATUREFETCH_H
