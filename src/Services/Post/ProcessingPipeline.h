#pragma once

#include <QObject>

// The post-production pipeline owned by the application state.
class ProcessingPipeline : public QObject {
    Q_OBJECT
public:
    explicit ProcessingPipeline(QObject* parent = nullptr);

signals:
    void changed();
};
