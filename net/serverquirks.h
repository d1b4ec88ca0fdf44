#ifndef SERVERQUIRKS_H
#define SERVERQUIRKS_H

#include <QSet>
#include <QString>
#include <QUrl>

// What the run has learnt about a server, by scheme, host and port, so that
// every later file asks it in the form it understands: ranges written
// "bytes=first-last" with the end inside the file (it refused the other
// form), or no ranges at all (it answers them with the whole file).
class ServerQuirks
{
public:
    static ServerQuirks &shared();

    bool commonRangeForm(const QUrl &url) const;
    void useCommonRangeForm(const QUrl &url);
    bool wholeFilesOnly(const QUrl &url) const;
    void useWholeFiles(const QUrl &url);
    // Forgets everything (a new run, or a test).
    void clear();

private:
    static QString keyOf(const QUrl &url);

    QSet<QString> m_commonRangeForm;
    QSet<QString> m_wholeFiles;
};

#endif // SERVERQUIRKS_H
