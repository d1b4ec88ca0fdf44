/*
 * Plays the user during a test's event loop. A 20 ms timer calls poll, which looks at the active
 * modal widget, records a description the first time each window is met, asks the script what to
 * press, and presses it at most once per window. run starts that timer with a one-shot watchdog
 * and blocks in the application's event loop until exit is called.
 */
#include "guidriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>

GuiDriver::GuiDriver(Script script, QObject *parent)
    : QObject(parent)
    , m_script(std::move(script))
{
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &GuiDriver::poll);
}

int GuiDriver::run(int timeoutMs)
{
    m_timer.start();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // The watchdog is local to run, so it cannot fire after run returns.
    connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    watchdog.start(timeoutMs);
    const int result = QApplication::exec();
    m_timer.stop();
    return result;
}

QString GuiDriver::describe(QWidget *window)
{
    QString text;
    if (auto *box = qobject_cast<QMessageBox *>(window))
        text = box->text();
    return QStringLiteral("%1|%2|%3").arg(QString::fromLatin1(window->metaObject()->className()),
                                          window->windowTitle(), text);
}

QAbstractButton *GuiDriver::findButton(QWidget *window, const QString &text)
{
    // findChildren searches all descendants, and the first button that matches wins.
    const QList<QAbstractButton *> buttons = window->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons) {
        // Standard buttons carry a mnemonic ("&Yes").
        if (button->text() == text || QString(button->text()).remove(QLatin1Char('&')) == text)
            return button;
    }
    return nullptr;
}

void GuiDriver::poll()
{
    QWidget *window = QApplication::activeModalWidget();
    if (!window || !window->isVisible())
        return;
    // QPointer entries become null when their window is destroyed, so a later window at a reused
    // address is still described.
    if (!m_known.contains(window)) {
        m_known.append(window);
        m_seen.append(describe(window));
    }
    // Once a window has been pressed, the script is not asked about it again.
    if (m_pressed.contains(window))
        return;
    const QString text = m_script(window);
    if (text.isEmpty())
        return;
    if (text == escapeKey()) {
        m_pressed.append(window);
        // The Escape key is sent from a zero-delay timer for the same reason the click below is
        // queued.
        QTimer::singleShot(0, window, [window] { QTest::keyClick(window, Qt::Key_Escape); });
        return;
    }
    QAbstractButton *button = findButton(window, text);
    // A button that is missing or disabled is not marked as pressed, so the next poll tries again.
    if (!button || !button->isEnabled())
        return;
    m_pressed.append(window);
    // Queued, so that the modal loop the press may open does not run inside
    // this timer's slot.
    QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
}
