#pragma once
// The run's copies of the settings file "defaults.json" of a folder: beside it (an earlier
// version's), and in its own folder of copies in the state folder, by their paths from the folder.
#include "system/Defaults.h"

#include <QDir>
#include <QString>
#include <QStringList>

namespace sv::test {

inline QStringList sessionCopiesIn(const QString& folder) {
    QStringList found =
        QDir(folder).entryList({"defaults.json.session*"}, QDir::Files | QDir::Hidden);
    const QDir own(Defaults::copiesDir(folder + "/defaults.json"));
    for (const QString& name : own.entryList({"defaults.json.session*"}, QDir::Files))
        found << QDir(folder).relativeFilePath(own.filePath(name));
    return found;
}

}  // namespace sv::test
