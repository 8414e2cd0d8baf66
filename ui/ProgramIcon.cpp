#include "ui/ProgramIcon.h"

#include <QPixmap>
#include <QString>

// Outside any namespace, as the resource macro needs. The resources sit in a
// static library, so the linker drops them unless something calls this.
static void loadResources() {
    Q_INIT_RESOURCE(resources);
}

QIcon programIcon() {
    static const bool loaded = (loadResources(), true);
    (void)loaded;
    QIcon icon;
    // Named as PNG, so no image-format plugin is loaded to find out.
    for (int size : {16, 24, 32, 48, 64})
        icon.addPixmap(QPixmap(QStringLiteral(":/icons/mirvale-%1.png").arg(size), "PNG"));
    return icon;
}
