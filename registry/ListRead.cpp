#include "registry/ListRead.h"

#include "platform/Text.h"
#include "registry/CodecFile.h"
#include "registry/ListFolder.h"

#include <algorithm>
#include <set>

namespace listread {

Read readAtStart(const std::string &path) {
    Read out;
    // Taking a rescue copy up moves files, which is the writers' work.
    const std::string rescue = listfolder::rescuePathFor(path);
    codecfile::StartLoad start = codecfile::peekAtStart(path, rescue);
    if (!start.useRescue && start.file.status == codecfile::LoadResult::Failed) {
        out.error = "cannot read " + path + ": " + start.file.error;
        return out;
    }
    codecfile::LoadResult &r = start.useRescue ? start.rescue : start.file;
    out.missing = !start.useRescue && r.status == codecfile::LoadResult::Missing;
    if (start.useRescue)
        out.warnings.push_back("the last save of " + path + " did not finish: the list shown is " +
                               "its rescue copy " + rescue + ", which Mirvale starts from");
    if (r.paddedStrings > 0)
        out.warnings.push_back((start.useRescue ? rescue : path) +
                               ": the last device is incomplete; " +
                               std::to_string(r.paddedStrings) + " empty fields added");
    out.list.emplace();
    out.list->assign(std::move(r.strings));
    return out;
}

Selection select(const DeviceStrings &list, const QStringList &arguments) {
    Selection out;
    const int n = list.devices();
    if (arguments.isEmpty()) {
        for (int k = 1; k <= n; ++k)
            out.devices.push_back(k);
        return out;
    }
    std::set<int> seen;
    for (const QString &arg : arguments) {
        std::set<int> matches;
        bool isNumber = false;
        const int number = arg.toInt(&isNumber, 10);
        const bool digits = !arg.isEmpty() && std::all_of(arg.begin(), arg.end(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        if (digits && isNumber && number >= 1 && number <= n)
            matches.insert(number);
        if (const auto bytes = platform::fromDisplay(arg)) {
            for (int k = 1; k <= n; ++k)
                if (list.field(k, Name) == *bytes || list.field(k, Address) == *bytes)
                    matches.insert(k);
        }
        const std::string named = arg.toStdString();
        if (matches.empty()) {
            out.errors.push_back("no device '" + named +
                                 "' (a device is a number from the list, a name or an address)");
        } else if (matches.size() > 1) {
            std::string which;
            for (int k : matches)
                which += (which.empty() ? "" : ", ") + std::to_string(k);
            out.errors.push_back("device '" + named + "' is ambiguous: it names devices " + which);
        } else if (seen.insert(*matches.begin()).second) {
            out.devices.push_back(*matches.begin());
        }
    }
    return out;
}

} // namespace listread
