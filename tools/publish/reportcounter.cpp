/*
 * Tallies outcome reports from the text of an access log. count splits the text into lines and
 * takes the quoted request from each line. It keeps only GETs whose query has an event key plus a
 * non-empty id and outcome, and it counts each id once under its "to" version and its outcome.
 * countFile reads the whole file first, or returns a Counts with ok false and the reason. table
 * then renders byVersion as aligned columns, using rolledBackShare for the last column.
 */
#include "tools/publish/reportcounter.h"

#include <QFile>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace {

// The outcomes the updater sends, in the table's order; others follow.
QStringList knownOutcomes()
{
    return {QStringLiteral("updated"), QStringLiteral("failed"), QStringLiteral("trial-passed"),
            QStringLiteral("rolled-back")};
}

// The request line of a combined-format line: the first quoted field
// (nginx escapes quotes inside it).
QByteArray requestOf(const QByteArray &line)
{
    // A line with no quote gives open -1 and close -1, so it yields an empty request that count
    // skips. Example: a line holding "GET /r?id=7 HTTP/1.1" yields GET /r?id=7 HTTP/1.1.
    const int open = line.indexOf('"');
    const int close = open < 0 ? -1 : line.indexOf('"', open + 1);
    return close < 0 ? QByteArray() : line.mid(open + 1, close - open - 1);
}

QString pad(const QString &text, int width, bool right)
{
    return right ? text.rightJustified(width) : text.leftJustified(width);
}

} // namespace

ReportCounter::Counts ReportCounter::countFile(const QString &accessLog)
{
    QFile file(accessLog);
    if (!file.open(QIODevice::ReadOnly)) {
        Counts counts;
        counts.reason = QStringLiteral("cannot read %1: %2").arg(accessLog, file.errorString());
        return counts;
    }
    return count(file.readAll());
}

ReportCounter::Counts ReportCounter::count(const QByteArray &log)
{
    Counts counts;
    QSet<QString> seen;
    // A trailing newline leaves an empty last line, which fails the size check below like any
    // other line without a request.
    for (const QByteArray &line : log.split('\n')) {
        const QList<QByteArray> request = requestOf(line).split(' ');
        // The request splits into method, target and protocol; fewer than two parts, or any method
        // other than GET, skips the line.
        if (request.size() < 2 || request.at(0) != "GET")
            continue;
        const QUrlQuery query(QUrl::fromEncoded(request.at(1)));
        // Values are fully decoded, so percent escapes in an id or an outcome compare as the
        // characters they encode.
        const QString id = query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
        const QString outcome = query.queryItemValue(QStringLiteral("outcome"), QUrl::FullyDecoded);
        // The event key need only be present, even with an empty value; an empty id or outcome
        // skips the line without counting it as repeated.
        if (id.isEmpty() || outcome.isEmpty() || !query.hasQueryItem(QStringLiteral("event")))
            continue;
        // The first line of an id wins: a later line with that id goes into repeated even when its
        // outcome or version differs.
        if (seen.contains(id)) {
            ++counts.repeated;
            continue;
        }
        seen.insert(id);
        ++counts.reports;
        // A query without a "to" key files the event under the empty version key, which table
        // shows as a dash.
        ++counts.byVersion[query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded)][outcome];
    }
    // ok is set whatever text was parsed; an empty log gives ok with zero reports.
    counts.ok = true;
    return counts;
}

double ReportCounter::Counts::rolledBackShare(const QString &version) const
{
    const QMap<QString, int> outcomes = byVersion.value(version);
    const int updated = outcomes.value(QStringLiteral("updated"));
    // Example: 20 updated and 3 rolled-back give 0.15, which table shows as 15.0%. With no updated
    // events, the -1 makes table show a dash. The two counts come from separate events, so the
    // share can exceed 1.
    return updated > 0 ? double(outcomes.value(QStringLiteral("rolled-back"))) / updated : -1.0;
}

QString ReportCounter::Counts::table() const
{
    // The columns are the known outcomes first, then each other outcome once, in the order met
    // while walking the versions and their outcomes in key order.
    QStringList outcomes = knownOutcomes();
    for (const QMap<QString, int> &perVersion : byVersion) {
        for (auto it = perVersion.cbegin(); it != perVersion.cend(); ++it) {
            if (!outcomes.contains(it.key()))
                outcomes << it.key();
        }
    }
    QList<QStringList> rows;
    rows << (QStringList{QStringLiteral("version")} + outcomes + QStringList{QStringLiteral("rolled back")});
    for (auto it = byVersion.cbegin(); it != byVersion.cend(); ++it) {
        QStringList row{it.key().isEmpty() ? QStringLiteral("-") : it.key()};
        for (const QString &outcome : outcomes)
            row << QString::number(it.value().value(outcome));
        const double share = rolledBackShare(it.key());
        row << (share < 0 ? QStringLiteral("-") : QStringLiteral("%1%").arg(share * 100.0, 0, 'f', 1));
        rows << row;
    }
    // Each column is as wide as its widest cell, the header included.
    QList<int> widths;
    for (const QStringList &row : rows) {
        for (int i = 0; i < row.size(); ++i) {
            if (widths.size() <= i)
                widths << 0;
            widths[i] = qMax(widths.at(i), row.at(i).size());
        }
    }
    QString out;
    for (const QStringList &row : rows) {
        QStringList cells;
        for (int i = 0; i < row.size(); ++i)
            cells << pad(row.at(i), widths.at(i), i > 0);
        out += cells.join(QStringLiteral("  ")) + QLatin1Char('\n');
    }
    out += QStringLiteral("%1 reports").arg(reports);
    if (repeated > 0)
        out += QStringLiteral(" (%1 repeated lines counted once)").arg(repeated);
    out += QLatin1Char('\n');
    return out;
}
