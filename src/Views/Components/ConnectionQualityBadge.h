#pragma once

#include "Models/WebRTCConnectionState.h"

#include <QColor>
#include <QWidget>

// A pill with a coloured dot and a label for the live connection's state.
class ConnectionQualityBadge : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionQualityBadge(WebRTCConnectionState state = WebRTCConnectionState::new_, QWidget* parent = nullptr);

    void setState(WebRTCConnectionState state);
    WebRTCConnectionState state() const { return m_state; }
    // The session has only a local id, so no guest can join: the badge says "Local only" in the
    // neutral colour, whatever the state.
    void setLocalOnly(bool localOnly);
    bool isLocalOnly() const { return m_localOnly; }
    // What the badge reads now.
    QString text() const;
    static QString label(WebRTCConnectionState state);
    static QColor color(WebRTCConnectionState state);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    WebRTCConnectionState m_state;
    bool m_localOnly = false;
};
