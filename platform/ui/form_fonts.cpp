/*
 * Builds the QFont for a form's font name, with a DejaVu face first and the asked name second.
 */
#include "platform/ui/form_fonts.h"

#include <QString>
#include <QStringList>

namespace ui {

QFont FormFont(const char* formFamily, double points) {
    const QString asked = QString::fromLatin1(formFamily);
    // The whole name is compared, ignoring case, so "courier new" counts as fixed pitch too.
    const bool fixed = asked.compare("Courier New", Qt::CaseInsensitive) == 0 ||
                       asked.compare("Courier", Qt::CaseInsensitive) == 0;
    QFont f;
    f.setFamilies({fixed ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"), asked});
    f.setStyleHint(fixed ? QFont::TypeWriter : QFont::SansSerif);
    if (fixed) f.setFixedPitch(true);
    if (points > 0) f.setPointSizeF(points);
    return f;
}

}  // namespace ui
