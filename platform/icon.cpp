/*
 * Gathers five PNG sizes into one icon, so Qt can pick between them.
 */
#include "platform/icon.h"

#include <QString>

QIcon ProgramIcon()
{
    QIcon icon;
    for (const int size : {32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/saisei/icons/saisei-%1.png").arg(size), QSize(size, size));
    return icon;
}
