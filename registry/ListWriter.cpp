#include "registry/ListWriter.h"

#include "registry/CodecFile.h"
#include "registry/ListLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace listwriter {

std::string rescuePathFor(const std::string &codecPath) {
    const QFileInfo file(QString::fromStdString(codecPath));
    QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        folder = file.absolutePath();
    const QString absolute = QDir(folder).filePath(file.fileName());
    return codecfile::rescuePath(QFile::encodeName(absolute).toStdString(),
                                 QFile::encodeName(QDir::homePath()).toStdString());
}

Outcome update(const std::string &codecPath, const std::string &who,
               const std::function<bool(DeviceStrings &)> &change) {
    Outcome out;
    platform::LockAttempt lock = listlock::acquire(codecPath, who);
    if (lock.outcome == platform::LockAttempt::Busy) {
        out.status = Outcome::Busy;
        out.holder = lock.holder;
        return out;
    }
    if (lock.outcome != platform::LockAttempt::Acquired) {
        out.status = Outcome::NoLock;
        out.error = lock.error;
        return out;
    }
    // A rescue copy left by the program's last save holds the newer list:
    // start from it as the program would, or the save below would drop it.
    const std::string rescue = rescuePathFor(codecPath);
    codecfile::StartLoad start = codecfile::loadAtStart(codecPath, rescue);
    if (start.file.status == codecfile::LoadResult::Failed) {
        out.status = Outcome::Unreadable;
        out.error = start.file.error;
        return out;
    }
    DeviceStrings list;
    list.assign(std::move(start.useRescue ? start.rescue.strings : start.file.strings));
    if (!change(list)) {
        out.status = Outcome::Unchanged;
        return out;
    }
    const codecfile::SaveResult saved = codecfile::save(codecPath, list.strings(), rescue);
    if (!saved.ok) {
        out.status = Outcome::NotSaved;
        out.error = saved.error;
        out.rescued = saved.rescued;
        return out;
    }
    out.status = Outcome::Saved;
    return out;
}

} // namespace listwriter
