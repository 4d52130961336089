#pragma once

#include <QObject>

// Camera and microphone manager owned by the application state.
class DeviceManager : public QObject {
    Q_OBJECT
public:
    explicit DeviceManager(QObject* parent = nullptr);

signals:
    void changed();
};
