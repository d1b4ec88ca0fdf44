/*
 * Reads a test server's access log into entries and condenses them into a single line of counts.
 * read splits the file at newlines and chooses a parser for each line: lines starting with '{' go
 * to the JSON parser, the rest to the space-separated format. A line either parser rejects is
 * dropped, and so is the empty piece after a final newline. summary then tallies the entries by
 * method, Range form, Accept-Encoding and status, and adds up the body bytes.
 */
#include "support/accesslog.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

namespace {

bool parseLine(const QByteArray &line, AccessLog::Entry *entry)
{
    // There are six captures: method, path, the quoted Range, the quoted Accept-Encoding, the
    // status and the byte count. For example, GET /a.zip "bytes=0-99" "-" 206 100 gives the range
    // "bytes=0-99", the encoding "-" and 100 bytes.
    static const QRegularExpression format(
            QStringLiteral("^(\\S+) (\\S+) \"([^\"]*)\" \"([^\"]*)\" (\\d+) (\\d+|-)$"));
    // trimmed() also strips a trailing \r, so logs with CRLF line ends still match the anchored
    // pattern.
    const QRegularExpressionMatch match = format.match(QString::fromLatin1(line.trimmed()));
    if (!match.hasMatch())
        return false;
    entry->method = match.captured(1);
    entry->uri = match.captured(2);
    entry->range = match.captured(3);
    entry->acceptEncoding = match.captured(4);
    entry->status = match.captured(5).toInt();
    entry->bytes = match.captured(6).toLongLong();   // "-": nothing sent
    return true;
}

bool parseCaddy(const QByteArray &line, AccessLog::Entry *entry)
{
    const QJsonObject object = QJsonDocument::fromJson(line).object();
    const QJsonObject request = object.value(QStringLiteral("request")).toObject();
    // A line that is not a JSON object, or that has no "request" object, is rejected and left out
    // of the entries.
    if (request.isEmpty())
        return false;
    const QJsonObject headers = request.value(QStringLiteral("headers")).toObject();
    const auto header = [&headers](const QString &name) {
        const QJsonArray values = headers.value(name).toArray();
        // A missing header becomes "-", the same as in the text format. Only the first value of a
        // repeated header is kept.
        return values.isEmpty() ? QStringLiteral("-") : values.first().toString();
    };
    entry->method = request.value(QStringLiteral("method")).toString();
    entry->uri = request.value(QStringLiteral("uri")).toString();
    entry->range = header(QStringLiteral("Range"));
    entry->acceptEncoding = header(QStringLiteral("Accept-Encoding"));
    entry->status = object.value(QStringLiteral("status")).toInt();
    // JSON numbers come back as doubles, so the size is converted and then cast. A missing "size"
    // gives 0.
    entry->bytes = static_cast<qint64>(object.value(QStringLiteral("size")).toDouble());
    return true;
}

// QMap iterates its keys in sorted order, so the text is stable from run to run. For example,
// {GET: 3, HEAD: 1} gives "GET x3, HEAD x1".
QString counted(const QMap<QString, int> &counts)
{
    QStringList parts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        parts << QStringLiteral("%1 x%2").arg(it.key()).arg(it.value());
    return parts.join(QStringLiteral(", "));
}

} // namespace

QList<AccessLog::Entry> AccessLog::read(const QString &file)
{
    QList<Entry> entries;
    QFile log(file);
    // A file that cannot be opened gives an empty list, the same result as an empty log.
    if (!log.open(QIODevice::ReadOnly))
        return entries;
    const QList<QByteArray> lines = log.readAll().split('\n');
    for (const QByteArray &line : lines) {
        Entry entry;
        if (line.startsWith('{') ? parseCaddy(line, &entry) : parseLine(line, &entry))
            entries.append(entry);
    }
    return entries;
}

QString AccessLog::summary(const QList<Entry> &entries, qint64 releaseBytes)
{
    static const QRegularExpression number(QStringLiteral("\\d+"));
    QMap<QString, int> methods, ranges, encodings, statuses;
    qint64 sent = 0;
    for (const Entry &entry : entries) {
        ++methods[entry.method];
        // Each run of digits becomes N, so "bytes=0-99" and "bytes=100-199" count as the single
        // form "bytes=N-N".
        ++ranges[QString(entry.range).replace(number, QStringLiteral("N"))];
        ++encodings[entry.acceptEncoding];
        ++statuses[QString::number(entry.status)];
        sent += entry.bytes;
    }
    return QStringLiteral("%1 requests (%2); Range: %3; Accept-Encoding: %4; status: %5; body bytes sent %6 for %7 bytes of release files")
            .arg(entries.size())
            .arg(counted(methods), counted(ranges), counted(encodings), counted(statuses))
            .arg(sent)
            .arg(releaseBytes);
}
