#pragma once
// Lists that show whole entries: a list box of the forms showed only as many
// entries as fit whole, where a list view shows a part of the next one.
#include <QListWidget>

namespace trelwin {

// The height of one entry of list at its font.
int ListRowHeight(QListWidget* list);

// Fixes the height of list to the most whole entries that fit in height
// (at least one), so that no entry shows cut at its lower edge.
void ShowWholeRows(QListWidget* list, int height);

// The width list needs to show its widest entry whole beside its scroll bar.
int WidestEntryWidth(const QListWidget* list);

}  // namespace trelwin
