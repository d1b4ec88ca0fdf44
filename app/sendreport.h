#ifndef SENDREPORT_H
#define SENDREPORT_H

#include "update/outcomereport.h"

// Sends one outcome report and waits for its end, at most its tries times
// tryTimeoutMs. Called once the terminal runs, so that the wait holds back
// nothing but this process's exit.
OutcomeReport::Result sendOutcomeReport(const QUrl &url, const OutcomeReport::Event &event,
                                        int tryTimeoutMs = OutcomeReport::kTryTimeoutMs);

#endif // SENDREPORT_H
