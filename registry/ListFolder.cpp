#include "registry/ListFolder.h"

#include "registry/CodecFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace listfolder {

std::string rescuePathFor(const std::string &codecPath) {
    const QFileInfo file(QString::fromStdString(codecPath));
    QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    if (folder.isEmpty())
        folder = file.absolutePath();
    const QString absolute = QDir(folder).filePath(file.fileName());
    return codecfile::rescuePath(QFile::encodeName(absolute).toStdString(),
                                 QFile::encodeName(QDir::homePath()).toStdString());
}

} // namespace listfolder
