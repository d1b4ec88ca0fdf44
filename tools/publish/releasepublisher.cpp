/*
 * Builds and maintains what an update server publishes: Ed25519 secret keys, the files of a new
 * release, a manifest, a version document and a root-signed key list. release walks the old and
 * new trees with walk, refuses a name that turns from file to folder or back, and hashes files to
 * fill the update and delete lists. It then fixes a probe file, copies the shipped files while
 * hashing them again, and writes the manifest and, last, the version document. Every document goes
 * through writeSigned, which writes it with writeDocument and then writes its signature or removes
 * a stale one. release and rollout share stampVersionDocument, which raises the sequence of the
 * version document already on disk.
 */
#include "tools/publish/releasepublisher.h"

#include "crypto/ed25519.h"
#include "crypto/sha256hasher.h"
#include "release/filerecord.h"
#include "release/manifestpath.h"
#include "release/releaseformat.h"
#include "release/releasekeys.h"
#include "release/updatemanifest.h"
#include "release/versiondocument.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QSaveFile>
#include <QSet>
#include <QUrl>

namespace {

// Chunk size of copyHashed: 1 << 20 = 1,048,576 bytes, so a large file passes through one MiB at a
// time and is never held whole.
const qint64 kCopyChunk = 1 << 20;

// One walked root: files maps each relative name to its absolute path, and folders holds relative
// folder names. QMap iterates in name order, which fixes the order of the update and delete lists.
struct Tree {
    QString root;
    QMap<QString, QString> files;      // name with "/" -> absolute path; sorted
    QSet<QString> folders;
};

// Stores the message and returns false, so callers can write "return refuse(...)"; reason must
// point to a string.
bool refuse(QString *reason, const QString &why)
{
    *reason = why;
    return false;
}

// Every file and folder below root. Links and special files are refused:
// the updater would refuse a link, and a release holds files only.
bool walk(const QString &root, const QString &label, Tree *tree, QString *reason)
{
    // The root must be an existing folder. Its absolute path makes every stored path independent
    // of the working directory.
    const QFileInfo rootInfo(root);
    if (!rootInfo.isDir())
        return refuse(reason, QStringLiteral("%1 %2 is not a folder").arg(label, root));
    tree->root = rootInfo.absoluteFilePath();
    const QDir base(tree->root);
    // Hidden and System entries are included so that dotfiles are compared and shipped like any
    // other file.
    QDirIterator it(tree->root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // Lowercased name to the first name seen. "Readme.txt" and then "README.txt" both give the key
    // "readme.txt", so the second is refused and the message names both. Folders take part too, so
    // a folder and a file that differ only in case also clash.
    QHash<QString, QString> folded;
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Relative name with "/" separators; it is the key in files, folders and the manifest.
        const QString name = base.relativeFilePath(path);
        // Checked before isDir and isFile, which QFileInfo answers for a link's target rather than
        // the link itself.
        if (info.isSymLink())
            return refuse(reason, QStringLiteral("%1: %2 is a link; a release holds files only").arg(label, name));
        if (name.contains(QLatin1Char('\\')))
            return refuse(reason, QStringLiteral("%1: %2 holds a backslash, a separator on Windows").arg(label, name));
        QString why;
        if (!resolveManifestPath(tree->root, name, nullptr, &why))
            return refuse(reason, QStringLiteral("%1: the updater refuses the name %2: %3").arg(label, name, why));
        // Windows knows no difference of letter case between names.
        const QString key = name.toLower();
        if (folded.contains(key))
            return refuse(reason, QStringLiteral("%1: %2 and %3 are one name on Windows").arg(label, folded.value(key), name));
        folded.insert(key, name);
        // A folder may also appear in files' ancestors; anything neither a folder nor a regular
        // file is refused.
        if (info.isDir())
            tree->folders.insert(name);
        else if (info.isFile())
            tree->files.insert(name, path);
        else
            return refuse(reason, QStringLiteral("%1: %2 is not a regular file").arg(label, name));
    }
    return true;
}

// "a/b/c" gives "a/b" and "a" gives an empty string, which ends the ancestor loop in release.
QString parentName(const QString &name)
{
    const int slash = name.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : name.left(slash);
}

// Copies from to to, hashing the bytes as they go.
bool copyHashed(const QString &from, const QString &to, FileRecord *record, QString *reason)
{
    // The hash is taken from the bytes streamed into the copy, so release can compare it with the
    // earlier hash and catch a file that changed in between. Missing parent folders of the target
    // are created.
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return refuse(reason, QStringLiteral("cannot read %1: %2").arg(from, in.errorString()));
    if (!QDir().mkpath(QFileInfo(to).absolutePath()))
        return refuse(reason, QStringLiteral("cannot create the folder of %1").arg(to));
    QFile out(to);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return refuse(reason, QStringLiteral("cannot write %1: %2").arg(to, out.errorString()));
    Sha256Hasher hasher;
    // Allocated once and left uninitialized, since each read overwrites the part that is used.
    QByteArray buffer(static_cast<int>(kCopyChunk), Qt::Uninitialized);
    for (;;) {
        // read gives -1 on error and 0 at end of file.
        const qint64 got = in.read(buffer.data(), kCopyChunk);
        if (got < 0)
            return refuse(reason, QStringLiteral("cannot read %1: %2").arg(from, in.errorString()));
        if (got == 0)
            break;
        hasher.addData(buffer.constData(), got);
        if (out.write(buffer.constData(), got) != got)
            return refuse(reason, QStringLiteral("cannot write %1: %2").arg(to, out.errorString()));
    }
    // Flushes so that a write error still buffered in QFile is reported before the record is
    // filled.
    if (!out.flush())
        return refuse(reason, QStringLiteral("cannot write %1: %2").arg(to, out.errorString()));
    record->size = hasher.length();
    record->sha256 = hasher.hexResult();
    return true;
}

// QSaveFile writes to a temporary file and replaces path only on commit, so a reader never sees
// half a document, and a failure leaves the previous one in place.
bool writeDocument(const QString &path, const QByteArray &content, QString *reason)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return refuse(reason, QStringLiteral("cannot create the folder of %1").arg(path));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit())
        return refuse(reason, QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    return true;
}

// An Ed25519 secret key (PKCS#8 PEM) from path; larger files are not keys.
bool readSecretKey(const QString &path, QByteArray *key, QString *reason)
{
    // At most kMaxSecretKeyFile + 1 bytes (16,385) are read, so a larger file yields more than the
    // limit and is refused without being read whole.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(reason, QStringLiteral("cannot read the secret key %1: %2").arg(path, file.errorString()));
    *key = file.read(ReleasePublisher::kMaxSecretKeyFile + 1);
    QString why;
    // The key counts as valid only if a public key can be derived from it; an empty result carries
    // the reason in why.
    if (key->size() > ReleasePublisher::kMaxSecretKeyFile || Ed25519::publicKeyOf(*key, &why).isEmpty())
        return refuse(reason, QStringLiteral("%1 is not an Ed25519 secret key: %2").arg(path, why));
    return true;
}

// The document, then its signature or, unsigned, no stale signature.
// keyId names the release key that signs; empty: the root.
bool writeSigned(const QString &path, const QByteArray &content, const QByteArray &secretKey, QString *reason,
                 const QString &keyId = QString())
{
    // The document comes first; its signature sits at path plus the signature suffix.
    if (!writeDocument(path, content, reason))
        return false;
    const QString sigPath = path + ReleaseFormat::signatureSuffix();
    // Unsigned: a signature left by an earlier signed publication would not belong to the new
    // content, so it is removed.
    if (secretKey.isEmpty()) {
        if (QFileInfo::exists(sigPath) && !QFile::remove(sigPath))
            return refuse(reason, QStringLiteral("cannot remove the old %1").arg(sigPath));
        return true;
    }
    QString why;
    const QByteArray signature = Ed25519::sign(secretKey, content, &why);
    if (signature.isEmpty())
        return refuse(reason, QStringLiteral("cannot sign %1: %2").arg(path, why));
    // The signature text is built from keyId and the base64 signature; an empty keyId stands for
    // the root.
    return writeDocument(sigPath, ReleaseKeys::signatureText(keyId, signature.toBase64()), reason);
}

// Below 1 MiB the exact count, e.g. 5000 gives "5000 bytes"; 3,145,728 gives "3.0 MiB (3145728
// bytes)".
QString byteCount(qint64 bytes)
{
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 bytes").arg(bytes);
    return QStringLiteral("%1 MiB (%2 bytes)").arg(bytes / 1048576.0, 0, 'f', 1).arg(bytes);
}

} // namespace

// Fixed name; release refuses a --to tree that already holds a file or folder of this name.
QString ReleasePublisher::generatedProbeName()
{
    return QStringLiteral("zorode-update-test.txt");
}

ReleasePublisher::KeygenResult ReleasePublisher::keygen(const QString &secretKeyFile)
{
    KeygenResult result;
    const QFileInfo info(secretKeyFile);
    // exists() follows links, so isSymLink also catches a link whose target is missing.
    if (info.exists() || info.isSymLink()) {
        result.reason = QStringLiteral("%1 exists; a key is never overwritten").arg(secretKeyFile);
        return result;
    }
    Ed25519::KeyPair pair;
    if (!Ed25519::generate(&pair, &result.reason))
        return result;
    QFile file(secretKeyFile);
    // NewOnly: a file appearing meanwhile is not replaced either. Owner-only
    // before the first byte of the key is written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        result.reason = QStringLiteral("cannot create %1: %2").arg(secretKeyFile, file.errorString());
        return result;
    }
    // On failure the file is closed and removed, so no partial key is left at the path.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(pair.secretKeyPem) != pair.secretKeyPem.size() || !file.flush()) {
        result.reason = QStringLiteral("cannot write %1: %2").arg(secretKeyFile, file.errorString());
        file.close();
        file.remove();
        return result;
    }
    file.close();
    // Only the public half is returned; the secret stays in the file alone.
    result.publicKeyBase64 = QString::fromLatin1(pair.publicKey.toBase64());
    result.ok = true;
    return result;
}

// Every refusal returns result with ok false and the reason set. Nothing is written below outDir
// before the copy loop, so every earlier refusal leaves it untouched.
ReleasePublisher::ReleaseResult ReleasePublisher::release(const ReleaseOptions &options)
{
    ReleaseResult result;
    QString *reason = &result.reason;

    VersionDocument versionDocument;
    versionDocument.version = options.version;
    if (!versionDocument.hasUsableVersion()) {
        refuse(reason, QStringLiteral("version \"%1\" has no component; the updater would refuse it").arg(options.version));
        return result;
    }
    // StrictMode refuses malformed URLs; the decoded path later locates the files' folder below
    // outDir.
    const QUrl server(options.server, QUrl::StrictMode);
    const QString serverPath = server.path(QUrl::FullyDecoded);
    if (!server.isValid() || (server.scheme() != QLatin1String("http") && server.scheme() != QLatin1String("https"))
        || server.host().isEmpty() || server.hasQuery() || server.hasFragment()) {
        refuse(reason, QStringLiteral("server %1 is not an http URL of a folder").arg(options.server));
        return result;
    }
    // The updater appends each name to the text of "server".
    if (!options.server.endsWith(QLatin1Char('/'))) {
        refuse(reason, QStringLiteral("server %1 must end with \"/\"; the updater appends the names to it").arg(options.server));
        return result;
    }
    // A "." or ".." segment would let filesDir leave outDir after cleanPath, e.g. the path
    // "/../x/".
    const QStringList segments = serverPath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.contains(QStringLiteral("..")) || segments.contains(QStringLiteral("."))) {
        refuse(reason, QStringLiteral("server path %1 climbs").arg(serverPath));
        return result;
    }

    Tree from;
    Tree to;
    // The second tree is walked only when the first succeeds; reason holds the first failure.
    if (!walk(options.fromDir, QStringLiteral("--from"), &from, reason) || !walk(options.toDir, QStringLiteral("--to"), &to, reason))
        return result;

    // What the updater cannot turn into another: a folder into a file, a
    // file into a folder.
    for (auto it = to.files.constBegin(); it != to.files.constEnd(); ++it) {
        if (from.folders.contains(it.key())) {
            refuse(reason, QStringLiteral("%1 is a folder in --from and a file in --to; the updater does not remove folders").arg(it.key()));
            return result;
        }
        // Climbs the ancestors: for "a/b/c.txt" it checks "a/b", then "a", against the files of
        // --from.
        for (QString above = parentName(it.key()); !above.isEmpty(); above = parentName(above)) {
            if (from.files.contains(above)) {
                refuse(reason, QStringLiteral("%1 is a file in --from and a folder in --to").arg(above));
                return result;
            }
        }
    }

    // Records of the new release; old files are read only where the size
    // leaves the question open.
    UpdateManifest manifest;
    for (auto it = to.files.constBegin(); it != to.files.constEnd(); ++it) {
        FileRecord record;
        // Every new file is hashed. The old one is read only when the sizes match, since a
        // different size alone proves a change.
        if (!Sha256Hasher::hashFile(it.value(), &record.sha256, &record.size, reason))
            return result;
        const QString old = from.files.value(it.key());
        bool same = false;
        // value() gives an empty string for a name missing from --from, which marks the file as
        // new.
        if (!old.isEmpty() && QFileInfo(old).size() == record.size) {
            QString oldHash;
            if (!Sha256Hasher::hashFile(old, &oldHash, nullptr, reason))
                return result;
            same = oldHash == record.sha256;
        }
        // Unchanged files get no manifest record and are not copied.
        if (same) {
            ++result.unchanged;
        } else {
            result.updateList << it.key();
            manifest.records.insert(it.key(), record);
        }
    }
    // Only files are listed for deletion; folders that vanish are not.
    for (auto it = from.files.constBegin(); it != from.files.constEnd(); ++it) {
        if (!to.files.contains(it.key()))
            result.delList << it.key();
    }

    // The probe: named, or made.
    QByteArray generatedProbe;
    if (!options.probe.isEmpty()) {
        result.testFile = options.probe;
        const QString path = to.files.value(options.probe);
        if (path.isEmpty()) {
            refuse(reason, QStringLiteral("--probe %1 is not a file of --to").arg(options.probe));
            return result;
        }
        if (!ReleaseFormat::isProbeFile(path)) {
            refuse(reason, QStringLiteral("the first line of --probe %1 does not contain \"test\"; the updater would refuse the release").arg(options.probe));
            return result;
        }
        // An unchanged probe is not in the update list but still needs a record, and it is shipped
        // through shipped below.
        if (!manifest.records.contains(options.probe)) {
            FileRecord record;
            if (!Sha256Hasher::hashFile(path, &record.sha256, &record.size, reason))
                return result;
            manifest.records.insert(options.probe, record);
        }
    } else {
        result.testFile = generatedProbeName();
        if (to.files.contains(result.testFile) || to.folders.contains(result.testFile)) {
            refuse(reason, QStringLiteral("--to holds %1, the name of the generated probe; name a probe with --probe").arg(result.testFile));
            return result;
        }
        // Version "2.1" gives "test file of release 2.1\n"; its record is built from these bytes
        // in memory.
        generatedProbe = QStringLiteral("test file of release %1\n").arg(options.version).toUtf8();
        Sha256Hasher hasher;
        hasher.addData(generatedProbe);
        manifest.records.insert(result.testFile, FileRecord{generatedProbe.size(), hasher.hexResult()});
    }

    QByteArray secretKey;
    // Without a key file secretKey stays empty and every document is written unsigned.
    if (!options.secretKeyFile.isEmpty() && !readSecretKey(options.secretKeyFile, &secretKey, reason))
        return result;

    // Where everything goes; a version's folder is written once.
    const QString out = QFileInfo(options.outDir).absoluteFilePath();
    const QString filesDir = QDir::cleanPath(out + QLatin1Char('/') + serverPath);
    const QString versionPath = out + ReleaseFormat::versionDocumentPath();
    const QString manifestPath = out + ReleaseFormat::manifestPath();
    const QStringList documents{versionPath, versionPath + ReleaseFormat::signatureSuffix(), manifestPath,
                                manifestPath + ReleaseFormat::signatureSuffix()};
    // A folder that already has entries is refused, so files of two versions never mix.
    if (QFileInfo(filesDir).isDir() && !QDir(filesDir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        refuse(reason, QStringLiteral("%1 already holds files; publish each version into a folder of its own").arg(filesDir));
        return result;
    }
    // The update list plus the probe, once even when the probe is also updated.
    QStringList shipped = result.updateList;
    if (!shipped.contains(result.testFile))
        shipped << result.testFile;
    for (const QString &name : qAsConst(shipped)) {
        if (documents.contains(filesDir + QLatin1Char('/') + name)) {
            refuse(reason, QStringLiteral("%1 would overwrite the document of the same name; choose another server path").arg(name));
            return result;
        }
    }

    for (const QString &name : qAsConst(shipped)) {
        const QString target = filesDir + QLatin1Char('/') + name;
        FileRecord copied;
        // The generated probe is written from memory, and its own record stands as the copy's.
        if (name == result.testFile && !generatedProbe.isEmpty()) {
            if (!writeDocument(target, generatedProbe, reason))
                return result;
            copied = manifest.records.value(name);
        } else if (!copyHashed(to.files.value(name), target, &copied, reason)) {
            return result;
        }
        const FileRecord expected = manifest.records.value(name);
        // A size or hash different from the one taken at the first hashing means the file changed
        // since then.
        if (copied != expected) {
            refuse(reason, QStringLiteral("%1 changed while it was published").arg(name));
            return result;
        }
        result.downloadBytes += copied.size;
    }

    manifest.newVersion = options.version;
    manifest.server = options.server;
    manifest.testFile = result.testFile;
    manifest.delList = QJsonArray::fromStringList(result.delList);
    manifest.updateList = QJsonArray::fromStringList(result.updateList);
    // Health keys are written when either option is given. stableSeconds 0 is kept, while attempts
    // of 0 sets healthGiven but leaves attempts at its default.
    if (options.stableSeconds >= 0 || options.attempts >= 0) {
        manifest.healthGiven = true;
        if (options.stableSeconds >= 0)
            manifest.stableSeconds = options.stableSeconds;
        if (options.attempts >= 1)
            manifest.attempts = options.attempts;
    }
    // The sequence comes from the version document still on disk, before it is overwritten below.
    stampVersionDocument(&versionDocument, versionPath, options.expiresDays);
    if (options.rolloutStart.isValid()) {
        versionDocument.rolloutGiven = true;
        versionDocument.rolloutStart = options.rolloutStart.toUTC();
        // Clamped: a percent of 150 becomes 100 and -5 becomes 0; negative hours become 0.
        versionDocument.rolloutStartPercent = qBound(0.0, options.rolloutPercent, 100.0);
        versionDocument.rolloutHours = qMax(0.0, options.rolloutHours);
    }
    versionDocument.critical = options.critical;
    versionDocument.reportUrl = options.reportUrl;
    // The version document last: until it changes, kiosks see the old
    // release, and the new one is complete once they can see it.
    if (!writeSigned(manifestPath, QJsonDocument(manifest.toJson()).toJson(), secretKey, reason, options.keyId)
        || !writeSigned(versionPath, QJsonDocument(versionDocument.toJson()).toJson(), secretKey, reason, options.keyId))
        return result;
    result.signedRelease = !secretKey.isEmpty();
    result.ok = true;
    return result;
}

// Each publication raises the sequence of the one before in the same tree,
// so that a kiosk can tell a replayed older document; issued now, and
// expiring after expiresDays when given.
void ReleasePublisher::stampVersionDocument(VersionDocument *document, const QString &versionPath, int expiresDays)
{
    // Without a readable previous document the sequence starts at 1; a previous 7 gives 8, and a
    // negative or unparsed sequence counts as 0.
    QFile previousFile(versionPath);
    qint64 previous = 0;
    if (previousFile.open(QIODevice::ReadOnly))
        previous = qMax<qint64>(0, VersionDocument::fromJson(QJsonDocument::fromJson(previousFile.readAll()).object()).sequence);
    document->sequence = previous + 1;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Drops the milliseconds, so 12:00:00.437 is issued as 12:00:00.
    document->issued = now.addMSecs(-now.time().msec());
    // Zero or negative days give an invalid date, meaning no expiry.
    document->expires = expiresDays > 0 ? document->issued.addDays(expiresDays) : QDateTime();
}

ReleasePublisher::RolloutResult ReleasePublisher::rollout(const RolloutOptions &options)
{
    RolloutResult result;
    // Works on the version document alone; the manifest and the files are not touched.
    const QString versionPath = QFileInfo(options.outDir).absoluteFilePath() + ReleaseFormat::versionDocumentPath();
    QFile file(versionPath);
    if (!file.open(QIODevice::ReadOnly)) {
        result.reason = QStringLiteral("no version document at %1").arg(versionPath);
        return result;
    }
    VersionDocument document = VersionDocument::fromJson(QJsonDocument::fromJson(file.readAll()).object());
    file.close();
    if (!document.rolloutGiven) {
        result.reason = QStringLiteral("the release was published without a rollout (--rollout-start)");
        return result;
    }
    // With both pause and resume set, resume is applied last and wins.
    if (options.pause)
        document.rolloutPaused = true;
    if (options.resume)
        document.rolloutPaused = false;
    if (options.percent >= 0)
        document.rolloutStartPercent = qBound(0.0, options.percent, 100.0);
    // Keeps the length of the expiry but moves it forward: 30 days from issued to expires gives 30
    // days from the new issue time, at least 1; no expiry stays none.
    const int expiresDays = document.expires.isValid() ? int(qMax<qint64>(1, document.issued.daysTo(document.expires))) : 0;
    stampVersionDocument(&document, versionPath, expiresDays);
    QByteArray secretKey;
    if (!options.secretKeyFile.isEmpty() && !readSecretKey(options.secretKeyFile, &secretKey, &result.reason))
        return result;
    if (!writeSigned(versionPath, QJsonDocument(document.toJson()).toJson(), secretKey, &result.reason, options.keyId))
        return result;
    result.ok = true;
    // The share offered now is computed from the updated rollout fields.
    result.share = document.shareAt(QDateTime::currentDateTimeUtc());
    result.sequence = document.sequence;
    return result;
}

ReleasePublisher::KeysResult ReleasePublisher::keys(const KeysOptions &options)
{
    KeysResult result;
    QByteArray root;
    // The root key is needed for adding and revoking alike, since keys.json is always re-signed.
    if (!readSecretKey(options.rootKeyFile, &root, &result.reason))
        return result;
    const QString keysPath = QFileInfo(options.outDir).absoluteFilePath() + ReleaseFormat::keysPath();
    ReleaseKeys keys;
    QFile existing(keysPath);
    // With no file at keysPath the list starts empty.
    if (existing.open(QIODevice::ReadOnly))
        keys = ReleaseKeys::fromJson(QJsonDocument::fromJson(existing.readAll()).object());
    existing.close();
    if (options.id.isEmpty() || options.id.contains(QLatin1Char(' '))) {
        result.reason = QStringLiteral("a key id is one word");
        return result;
    }
    QList<ReleaseKeys::Entry> kept;
    // Every entry with another id is kept, so adding an existing id replaces its entry.
    for (const ReleaseKeys::Entry &entry : qAsConst(keys.keys)) {
        if (entry.id != options.id)
            kept << entry;
    }
    if (!options.revoke) {
        QByteArray releaseKey;
        if (!readSecretKey(options.keyFile, &releaseKey, &result.reason))
            return result;
        // The key was already validated by readSecretKey, so no reason is asked for.
        const QByteArray publicKey = Ed25519::publicKeyOf(releaseKey);
        ReleaseKeys::Entry entry;
        entry.id = options.id;
        entry.key = QString::fromLatin1(publicKey.toBase64());
        // Zero means no expiry; a negative count gives a date already past.
        if (options.expiresDays != 0)
            entry.expires = QDateTime::currentDateTimeUtc().addDays(options.expiresDays);
        kept << entry;
    } else if (kept.size() == keys.keys.size()) {
        result.reason = QStringLiteral("no key %1 in %2").arg(options.id, keysPath);
        return result;
    }
    keys.keys = kept;
    // Raised on every write, adding or revoking.
    ++keys.sequence;
    QDir().mkpath(QFileInfo(keysPath).absolutePath());
    // Signed by the root, with no keyId.
    if (!writeSigned(keysPath, QJsonDocument(keys.toJson()).toJson(), root, &result.reason))
        return result;
    result.ok = true;
    result.sequence = keys.sequence;
    return result;
}

QString ReleasePublisher::ReleaseResult::summary() const
{
    QStringList lines;
    // A counts line, e.g. "2 to update, 1 to delete, 5 unchanged; 3.0 MiB (3145728 bytes) to
    // download with the probe ...; signed", followed by one indented line per name.
    lines << QStringLiteral("%1 to update, %2 to delete, %3 unchanged; %4 to download with the probe %5; %6")
                     .arg(updateList.size())
                     .arg(delList.size())
                     .arg(unchanged)
                     .arg(byteCount(downloadBytes), testFile,
                          signedRelease ? QStringLiteral("signed") : QStringLiteral("NOT signed"));
    for (const QString &name : updateList)
        lines << QStringLiteral("  update %1").arg(name);
    for (const QString &name : delList)
        lines << QStringLiteral("  delete %1").arg(name);
    return lines.join(QLatin1Char('\n'));
}
