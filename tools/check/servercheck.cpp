/*
 * Checks a release in a fixed order. It fetches the version document and then the manifest, each
 * verified against its signature when a key is set. Only if both are accepted are the probe file
 * and then every listed update fetched into the scratch folder through DownloadControl and checked
 * against the manifest's size and SHA-256. Each step yields a Line holding the server's answer,
 * what the updater would do and why. run collects these lines into a Result, whose table prints
 * one block per line and a final verdict.
 */
#include "tools/check/servercheck.h"

#include "crypto/sha256hasher.h"
#include "net/downloadcontrol.h"
#include "net/requtil.h"
#include "net/serverquirks.h"
#include "release/manifestpath.h"
#include "release/releaseformat.h"
#include "release/updatemanifest.h"
#include "release/versiondocument.h"
#include "update/signaturefetch.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

// Describes how DownloadControl fetched the file. SpecifiedRanges and CommonRanges differ in the
// Range header form shown, and a value outside the three cases yields an empty text.
QString transferText(DownloadResult::Transfer transfer)
{
    switch (transfer) {
    case DownloadResult::SpecifiedRanges:
        return QStringLiteral("1 MiB parts, Range: Bytes=first-last");
    case DownloadResult::CommonRanges:
        return QStringLiteral("1 MiB parts, Range: bytes=first-last (end inside the file)");
    case DownloadResult::WholeFile:
        return QStringLiteral("whole file in one transfer (no range support)");
    }
    return QString();
}

// A status of 0 means HEAD got no answer. 403, 405 and 501 get a note that the size comes from the
// record or the first part. So headText(405) reads "HEAD 405 (size from the record or the first
// part)" and headText(200) just "HEAD 200".
QString headText(int status)
{
    if (status == 0)
        return QStringLiteral("HEAD unanswered");
    if (status == 403 || status == 405 || status == 501)
        return QStringLiteral("HEAD %1 (size from the record or the first part)").arg(status);
    return QStringLiteral("HEAD %1").arg(status);
}

} // namespace

ServerCheck::ServerCheck(const QString &baseUrl, const ReleaseKey &key, const QString &scratchDir)
    : m_baseUrl(baseUrl)
    , m_key(key)
    , m_scratchDir(scratchDir)
{
}

// A document as the updater fetches it: redirects followed, only a 200
// taken, and with a key its signature checked on the bytes that arrived.
ServerCheck::Line ServerCheck::fetchDocument(const QString &path, QByteArray *body)
{
    Line line;
    line.name = path;
    const QUrl url = ReleaseFormat::documentUrl(m_baseUrl, path);
    ReqUtil request;
    request.get(url);
    // On failure *body is left as it was and ok stays false; why points at the log lines printed
    // through the message handler.
    if (request.hasError()) {
        line.answer = QStringLiteral("no document");
        line.updater = QStringLiteral("the check fails, the terminal starts as it is");
        line.why = QStringLiteral("%1 could not be fetched (see the log lines above)").arg(url.toString());
        return line;
    }
    *body = request.body();
    line.answer = QStringLiteral("200, %1 bytes").arg(body->size());
    // The signature is verified against the exact bytes received, before anything parses them.
    if (m_key.isSet()) {
        QString reason;
        if (!fetchSignatureAndVerify(m_key, url, *body, &reason)) {
            line.updater = QStringLiteral("refuses it");
            line.why = reason;
            return line;
        }
        line.answer += QStringLiteral(", signature good");
    }
    line.updater = QStringLiteral("reads it");
    line.ok = true;
    return line;
}

ServerCheck::Line ServerCheck::checkFile(const QString &name, qint64 recordedSize, const QString &recordedSha256,
                                         const QUrl &url)
{
    Line line;
    line.name = name;
    QString target;
    QString refusal;
    // A name the manifest path rules reject is never downloaded. Otherwise target is a path under
    // scratch/files, and its parent folders are created.
    if (!resolveManifestPath(m_scratchDir + QStringLiteral("/files"), name, &target, &refusal)) {
        line.updater = QStringLiteral("refuses the name");
        line.why = refusal;
        return line;
    }
    QDir().mkpath(QFileInfo(target).absolutePath());

    DownloadControl control;
    // Set up like the updater's transfer: the recorded size is passed as the expected size, and
    // flushing before rename is turned off.
    control.setExpectedSize(recordedSize);
    control.setFlushBeforeRename(false);
    DownloadResult result;
    QEventLoop loop;
    // The local loop runs until fileDownloadFinished arrives; the lambda copies that result out
    // and then quits the loop.
    QObject::connect(&control, &DownloadControl::fileDownloadFinished, &loop, [&](const DownloadResult &end) {
        result = end;
        loop.quit();
    });
    control.startDownload(url, target, m_scratchDir + QStringLiteral("/temp"));
    loop.exec();

    // The answer and updater texts are filled from the transfer first; a failed transfer then
    // replaces the updater text with the failure.
    line.answer = headText(result.headStatus);
    line.updater = transferText(result.transfer);
    if (!result.ok) {
        line.updater = QStringLiteral("fails the file, the update is not applied");
        line.why = result.reason;
        return line;
    }
    line.answer += QStringLiteral(", %1 bytes received").arg(result.bytesReceived);
    // The hash check runs only for a record with a size of zero or more. If hashing itself fails,
    // ok stays false and the hasher's reason is in why. Example: a record of 10 bytes against a
    // served file of 12 bytes fails, with both sizes and both hashes in why.
    if (recordedSize >= 0) {
        QString sha256;
        qint64 size = -1;
        if (!Sha256Hasher::hashFile(target, &sha256, &size, &line.why))
            return line;
        if (size != recordedSize || sha256 != recordedSha256) {
            line.updater = QStringLiteral("fails the file, the update is not applied");
            line.why = QStringLiteral("the file served has %1 bytes and SHA-256 %2, the record %3 bytes and %4")
                               .arg(size).arg(sha256).arg(recordedSize).arg(recordedSha256);
            return line;
        }
    }
    line.ok = true;
    return line;
}

ServerCheck::Result ServerCheck::run()
{
    Result result;
    // As a run starts: nothing known of the server yet.
    ServerQuirks::shared().clear();
    QDir().mkpath(m_scratchDir + QStringLiteral("/files"));

    QByteArray versionBody;
    result.documents << fetchDocument(ReleaseFormat::versionDocumentPath(), &versionBody);
    // The version body is parsed even when the fetch failed, and an empty body gives an empty
    // object. The usable-version note is only added to a line that is still ok, so a fetch failure
    // keeps its own why.
    const VersionDocument version = VersionDocument::fromJson(QJsonDocument::fromJson(versionBody).object());
    if (result.documents.last().ok && !version.hasUsableVersion()) {
        result.documents.last().ok = false;
        result.documents.last().why = QStringLiteral("no usable \"version\"");
    }

    QByteArray manifestBody;
    result.documents << fetchDocument(ReleaseFormat::manifestPath(), &manifestBody);
    UpdateManifest manifest;
    ManifestReadResult read = UpdateManifest::read(QJsonDocument::fromJson(manifestBody).object(), &manifest);
    // With a key set, the manifest must also pass checkSigned for the version just read.
    if (read.ok && m_key.isSet())
        read = manifest.checkSigned(version.version);
    if (result.documents.last().ok && !read.ok) {
        result.documents.last().ok = false;
        result.documents.last().updater = QStringLiteral("refuses it");
        result.documents.last().why = read.reason;
    }
    // Files are fetched only once both documents are accepted.
    bool ok = std::all_of(result.documents.cbegin(), result.documents.cend(), [](const Line &line) { return line.ok; });
    if (!ok)
        return result;

    // The probe first, as the updater fetches it, and its first line read.
    const FileRecord probeRecord = manifest.records.value(manifest.testFile);
    // records.value gives a default record when the test file is not listed.
    Line probe = checkFile(manifest.testFile, probeRecord.size, probeRecord.sha256, manifest.fileUrl(manifest.testFile));
    QString probePath;
    // After a good download, the probe's path is resolved again and its first line read. A probe
    // without test in that line fails the release.
    if (probe.ok && resolveManifestPath(m_scratchDir + QStringLiteral("/files"), manifest.testFile, &probePath)
        && !ReleaseFormat::isProbeFile(probePath)) {
        probe.ok = false;
        probe.updater = QStringLiteral("refuses the release");
        probe.why = QStringLiteral("the probe's first line does not contain \"test\"");
    }
    result.files << probe;
    ok = probe.ok;
    // checkFile runs for every update even after an earlier failure, so the table lists each file;
    // ok only records whether all of them passed.
    for (const QString &name : manifest.updates()) {
        const FileRecord record = manifest.records.value(name);
        result.files << checkFile(name, record.size, record.sha256, manifest.fileUrl(name));
        ok = ok && result.files.last().ok;
    }
    result.ok = ok;
    return result;
}

// One block per line: a status column padded so ok and FAIL take the same width, then the name,
// the server and updater texts, and a why row only when why is set. Documents come before files,
// and the verdict ends the table.
QString ServerCheck::Result::table() const
{
    QString text;
    const auto add = [&text](const QList<Line> &lines) {
        for (const Line &line : lines) {
            text += QStringLiteral("%1  %2\n    server:  %3\n    updater: %4\n")
                            .arg(line.ok ? QStringLiteral("ok  ") : QStringLiteral("FAIL"), line.name, line.answer, line.updater);
            if (!line.why.isEmpty())
                text += QStringLiteral("    why:     %1\n").arg(line.why);
        }
    };
    add(documents);
    add(files);
    text += ok ? QStringLiteral("an update from this server would go through\n")
               : QStringLiteral("an update from this server would FAIL\n");
    return text;
}
