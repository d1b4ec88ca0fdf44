#include "update/signaturefetch.h"

#include "net/requtil.h"
#include "release/releasekey.h"

bool fetchSignatureAndVerify(const ReleaseKey &key, const QUrl &documentUrl, const QByteArray &document,
                             QString *reason)
{
    QUrl url = documentUrl;
    url.setPath(url.path() + QStringLiteral(".sig"));
    ReqUtil request;
    request.setMaxBodySize(ReleaseKey::kMaxSignatureSize);
    request.get(url);
    if (request.hasError()) {
        *reason = QStringLiteral("signature %1 missing or too large").arg(url.toString());
        return false;
    }
    return key.verify(document, request.body(), reason);
}
