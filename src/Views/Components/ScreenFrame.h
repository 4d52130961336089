#pragma once

#include "Views/Components/ScreenPage.h"

class QLabel;
class QVBoxLayout;
class QHBoxLayout;

// A full-window screen with a heading, a subtitle, a content column and a button row.
class ScreenFrame : public ScreenPage {
    Q_OBJECT
public:
    ScreenFrame(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    QString title() const;
    QString subtitle() const;
    QVBoxLayout* content() const { return m_content; }
    QHBoxLayout* buttons() const { return m_buttons; }

private:
    QLabel* m_title;
    QLabel* m_subtitle;
    QVBoxLayout* m_content;
    QHBoxLayout* m_buttons;
};
