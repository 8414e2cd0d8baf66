#include "ui/ProgramIcon.h"

#include <QSize>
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
    // Files only: each size is decoded when something first asks for it.
    for (int size : {16, 24, 32, 48, 64})
        icon.addFile(QStringLiteral(":/icons/mirvale-%1.png").arg(size), QSize(size, size));
    return icon;
}
