#ifndef GUIDRIVER_H
#define GUIDRIVER_H

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

class QAbstractButton;

// Plays the user: watches for the active modal window and presses the
// button that the test's script names for it, as soon as it is enabled.
class GuiDriver : public QObject
{
    Q_OBJECT

public:
    // Given the active modal window, the text of the button to press, or an
    // empty text to leave the window alone for now.
    using Script = std::function<QString(QWidget *window)>;

    explicit GuiDriver(Script script, QObject *parent = nullptr);

    // Runs the application's event loop until something asks it to exit, or
    // until timeoutMs have passed (then -1).
    int run(int timeoutMs = 60000);

    // "Class|title|text" of every modal window met, in order.
    QStringList seen() const { return m_seen; }

    // A script's answer that presses Escape instead of a button.
    static QString escapeKey() { return QStringLiteral("<Escape>"); }
    static QString describe(QWidget *window);
    static QAbstractButton *findButton(QWidget *window, const QString &text);

private:
    void poll();

    Script m_script;
    QTimer m_timer;
    QList<QPointer<QWidget>> m_known;
    QList<QPointer<QWidget>> m_pressed;
    QStringList m_seen;
};

#endif // GUIDRIVER_H
