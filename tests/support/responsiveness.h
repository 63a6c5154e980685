#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace qh::test {

// How a window's thread answers: the longest it went without serving its events (a timer's tick
// every 10 ms), and the longest a key typed into a line edit (queued as the keyboard queues it,
// every 100 ms) took to show there. For tests, which hold a bound a window that waits for the
// network breaks by far, and for benchmarks, which print the figures.
class Responsiveness : public QObject {
public:
    explicit Responsiveness(QLineEdit* edit) : m_edit(edit) {
        m_tick.setInterval(10);
        connect(&m_tick, &QTimer::timeout, this, [this] {
            if (m_sinceTick.isValid())
                m_maxStallMs = std::max(m_maxStallMs, m_sinceTick.elapsed() - 10);
            m_sinceTick.restart();
            if (!m_typed.isValid() || m_typed.elapsed() >= 100) {
                // A key as the keyboard gives it: queued for the window like any other event.
                m_typed.start();
                QCoreApplication::postEvent(m_edit,
                                            new QKeyEvent(QEvent::KeyPress, Qt::Key_A,
                                                          Qt::NoModifier, QStringLiteral("a")));
                QCoreApplication::postEvent(m_edit,
                                            new QKeyEvent(QEvent::KeyRelease, Qt::Key_A,
                                                          Qt::NoModifier, QStringLiteral("a")));
            }
        });
        connect(m_edit, &QLineEdit::textChanged, this, [this] {
            if (!m_typed.isValid())
                return;
            m_maxKeyMs = std::max(m_maxKeyMs, m_typed.nsecsElapsed() / 1e6);
            ++m_keys;
        });
    }
    void start() {
        m_edit->setFocus();
        m_sinceTick.invalidate();
        m_tick.start();
    }
    void stop() { m_tick.stop(); }
    qint64 maxStallMs() const { return m_maxStallMs; }
    double maxKeyMs() const { return m_maxKeyMs; }
    int keys() const { return m_keys; }

private:
    QLineEdit* m_edit;
    QTimer m_tick;
    QElapsedTimer m_sinceTick;
    QElapsedTimer m_typed;
    qint64 m_maxStallMs = 0;
    double m_maxKeyMs = 0;
    int m_keys = 0;
};

} // namespace qh::test
