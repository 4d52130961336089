#pragma once

#include <QWidget>

class QLabel;

// An icon above a title and a subtitle, centred in all the space given.
class EmptyStateView : public QWidget {
    Q_OBJECT
public:
    EmptyStateView(const QString& icon, const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    QString icon() const { return m_icon; }
    QString title() const;
    QString subtitle() const;

private:
    QString m_icon;
    QLabel* m_title;
    QLabel* m_subtitle;
};
