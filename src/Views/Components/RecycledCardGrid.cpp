#include "Views/Components/RecycledCardGrid.h"

#include "Utilities/Theme.h"

#include <QEvent>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace {
// Lives on the viewport, so it goes with it.
class ViewportWatcher : public QObject {
public:
    ViewportWatcher(QWidget* viewport, QObject* context, std::function<void()> relayout)
        : QObject(viewport), m_context(context), m_relayout(std::move(relayout))
    {
        viewport->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && event->type() == QEvent::Resize && m_context)
            m_relayout();
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QObject> m_context;
    std::function<void()> m_relayout;
};
} // namespace

void fillWithBackground(QWidget* widget)
{
    widget->setAutoFillBackground(true);
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, Theme::backgroundPrimary());
    widget->setPalette(pal);
}

QScrollArea* installScrollCanvas(QWidget* owner, QWidget* canvas, Qt::ScrollBarPolicy horizontal)
{
    fillWithBackground(owner);
    fillWithBackground(canvas);
    auto* column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(owner);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(horizontal);
    scroll->setWidget(canvas);
    column->addWidget(scroll);
    return scroll;
}

void onViewportChange(QScrollArea* scroll, QObject* context, std::function<void()> relayout)
{
    new ViewportWatcher(scroll->viewport(), context, relayout);
    QObject::connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, context, [relayout] { relayout(); });
}

std::pair<int, int> visibleGridItems(int top, int bottom, int gridTop, int pitch, int columns, int count)
{
    const int rows = (count + columns - 1) / columns;
    const int firstRow = std::clamp((top - gridTop) / pitch - (top < gridTop ? 1 : 0), 0, rows - 1);
    const int lastRow = std::clamp((bottom - gridTop) / pitch, 0, rows - 1);
    return {firstRow * columns, std::min(count, (lastRow + 1) * columns)};
}
