#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace qh {

// A timer that is armed by giving it an interval and disarms itself on its first tick, so every
// arming fires once; arming again before the tick only moves the tick.
class OneShotTimer : public QObject {
    Q_OBJECT
public:
    explicit OneShotTimer(std::function<void()> onTick, QObject* parent = nullptr)
        : QObject(parent), m_onTick(std::move(onTick)) {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            setInterval(0);
            m_onTick();
        });
    }

    // 0 stops the timer.
    void setInterval(int milliseconds) {
        m_interval = milliseconds;
        if (milliseconds <= 0)
            m_timer.stop();
        else
            m_timer.start(milliseconds);
    }
    int interval() const { return m_interval; }

private:
    QTimer m_timer;
    int m_interval = 0;
    std::function<void()> m_onTick;
};

} // namespace qh
