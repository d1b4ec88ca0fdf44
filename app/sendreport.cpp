/*
 * Sends one outcome report synchronously: a local event loop runs until the report's finished
 * signal, and the result it carries is returned.
 */
#include "app/sendreport.h"

#include <QEventLoop>
#include <QTimer>

OutcomeReport::Result sendOutcomeReport(const QUrl &url, const OutcomeReport::Event &event, int tryTimeoutMs)
{
    OutcomeReport::Result result;
    OutcomeReport report(url, event);
    report.setTryTimeout(tryTimeoutMs);
    QEventLoop loop;
    QObject::connect(&report, &OutcomeReport::finished, &loop, [&result, &loop](const OutcomeReport::Result &end) {
        result = end;
        loop.quit();
    });
    // Queued until the loop runs, so a finished emitted straight away still quits a running loop.
    QTimer::singleShot(0, &report, &OutcomeReport::send);
    loop.exec();
    return result;
}
