#pragma once

#include <QWidget>

// A full-window screen. The root view tells the old screen that it disappears before it
// builds the next one, and tells each screen once that it appears.
class ScreenPage : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    // Once, after the page is in the window.
    virtual void onAppear() {}
    // Once, before the next screen is built: stop what the screen started.
    virtual void onDisappear() {}
};
