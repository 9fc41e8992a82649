#include "trelwin/console/list_rows.h"

#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace trelwin {

int ListRowHeight(QListWidget* list) {
    if (list->count() > 0) return list->sizeHintForRow(0);
    // An empty list (a folder's, filled later) is measured with an entry
    // that is taken away again.
    const QSignalBlocker quiet(list);
    list->addItem(QStringLiteral("X"));
    const int height = list->sizeHintForRow(0);
    delete list->takeItem(0);
    return height;
}

void ShowWholeRows(QListWidget* list, int height) {
    const int frame = 2 * list->frameWidth();
    const int row = std::max(ListRowHeight(list), 1);
    const int rows = std::max((height - frame) / row, 1);
    list->setFixedHeight(frame + rows * row);
}

int WidestEntryWidth(const QListWidget* list) {
    const QFontMetrics fm = list->fontMetrics();
    int widest = 0;
    for (int i = 0; i < list->count(); ++i) widest = std::max(widest, fm.horizontalAdvance(list->item(i)->text()));
    const QStyle* style = list->style();
    // The entry's text margins, the list's frame and its scroll bar.
    return widest + 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1) +
           2 * list->frameWidth() + style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list->verticalScrollBar());
}

}  // namespace trelwin
