#pragma once
// The list as a reader sees it (the command line, the exporter): the list the
// program would start from, without changing any file, and the devices that
// a number, name or address names. Problems are values, in English (UTF-8).
#include "registry/DeviceList.h"

#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace listread {

struct Read {
    std::optional<DeviceStrings> list; // none when it could not be read
    bool missing = false;              // no file at the path (an empty list)
    std::string error;                 // why there is no list
    std::vector<std::string> warnings; // read, but worth saying
};
// The list at `path` as the program would start from it, a rescue copy an
// unfinished save left included; a missing file is an empty list.
Read readAtStart(const std::string &path);

struct Selection {
    std::vector<int> devices;        // in the order named, each once
    std::vector<std::string> errors; // one per argument that names no single device
};
// The devices the arguments name, each a number, name or address; every
// device when there are none.
Selection select(const DeviceStrings &list, const QStringList &arguments);

} // namespace listread
