// mirvalectl export and import: the list as CSV, for spreadsheets and the
// management platforms that keep a fleet's devices.
#include "cli/Commands.h"
#include "cli/Csv.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/Text.h"
#include "registry/CodecFile.h"
#include "registry/ListFolder.h"
#include "registry/ListLock.h"
#include "registry/ListWrite.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace cli {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr const char *kHeader = "name,address,family,model";
constexpr const char *kColumns[] = {"name", "address", "family", "model"};
constexpr std::size_t kColumnCount = 4;

struct Family {
    const char *code;
    const char *name;
};
constexpr Family kFamilies[] = {{"0", "ViewStation"}, {"1", "HDX"}, {"2", "RealPresence Group"}};
constexpr const char *kFamilyChoice =
    "ViewStation, HDX, RealPresence Group (or their codes 0, 1, 2)";

bool sameWord(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The ModelCode that a family column names, or null.
const char *familyCode(std::string_view text) {
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '2')
        return kFamilies[text[0] - '0'].code;
    for (const Family &f : kFamilies)
        if (text == f.name) // as export writes it
            return f.code;
    text = trimmed(text);
    for (const Family &f : kFamilies)
        if (text == f.code || sameWord(text, f.name))
            return f.code;
    return nullptr;
}

std::string codePoint(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", unsigned(c));
    return buffer;
}

// C0 controls, DEL, and 0x98 (U+0098, a control too).
constexpr auto kControl = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c)
        t[std::size_t(c)] = true;
    t[0x7F] = t[0x98] = true;
    return t;
}();

// Names and addresses are typed into the editor's one-line boxes, shown in
// the grid's cells and handed, as they are, to the echo, the Telnet
// connection, the browser and the ping window's command line: none of them
// has a place for a control character, so none is stored. (Model texts come
// from the endpoints and may hold anything; the list file keeps every byte.)
std::string textProblem(const char *what, std::string_view bytes) {
    if (bytes.empty())
        return std::string("the ") + what + " is empty";
    // Most texts have none: one pass says so, the search comes only after.
    bool control = false;
    for (const char ch : bytes)
        control |= kControl[static_cast<unsigned char>(ch)];
    if (!control)
        return {};
    const auto c =
        static_cast<unsigned char>(*std::find_if(bytes.begin(), bytes.end(), [](char ch) {
            return kControl[static_cast<unsigned char>(ch)];
        }));
    return std::string("the ") + what + " holds a control character (" + codePoint(c) + ")";
}

// Why a device with this name and address could not be imported, or nothing:
// the editor's own rules (it stores no empty name and no address 0.0.0.0)
// and the control characters above.
std::string deviceProblem(std::string_view name, std::string_view address) {
    std::string why = textProblem("name", name);
    if (why.empty())
        why = textProblem("address", address);
    if (why.empty() && address == "0.0.0.0")
        why = "the address is 0.0.0.0, which the editor takes for no address";
    return why;
}

// Line breaks as a CSV reader counts them: CR LF, LF or a lone CR.
int lineBreaks(std::string_view bytes) {
    int n = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n' ||
            (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')))
            ++n;
    return n;
}

// The family's name for a ModelCode of the program's own, or null.
const char *knownFamilyName(std::string_view code) {
    for (const Family &f : kFamilies)
        if (code == f.code)
            return f.name;
    return nullptr;
}

// What a byte is to CSV: the end of a field (plain, or in quotes, where the
// import leaves a line break to the full reader, which counts lines; the
// bytes that need a field quoted), not ASCII, an ASCII control, or 0x98 (a
// control in Windows-1251, a part of a letter in UTF-8).
enum ByteClass : unsigned char {
    EndsPlain = 1,
    EndsQuoted = 2,
    NotAscii = 4,
    Control = 8,
    Control1251 = 16
};
constexpr auto kByteClass = [] {
    std::array<unsigned char, 256> t{};
    for (std::size_t c = 0; c < 256; ++c)
        t[c] = (c >= 0x80 ? NotAscii : 0) | (kControl[c] && c < 0x80 ? Control : 0);
    t[0x98] |= Control1251;
    t[','] |= EndsPlain;
    for (const unsigned char c : {'"', '\r', '\n'})
        t[c] |= EndsPlain | EndsQuoted;
    return t;
}();

// One field of Windows-1251 bytes as UTF-8, quoted as RFC 4180 needs. False
// when the field holds a control character (which import refuses in names
// and addresses, and where a line break may be).
bool appendCsvField(std::string &csv, std::string_view bytes) {
    unsigned char seen = 0;
    for (const char c : bytes)
        seen |= kByteClass[static_cast<unsigned char>(c)];
    const bool clean = !(seen & (Control | Control1251));
    if (!(seen & EndsPlain)) {
        if (seen & NotAscii)
            platform::appendUtf8(csv, bytes);
        else
            csv += bytes;
        return clean;
    }
    csv += '"';
    for (std::size_t quote; (quote = bytes.find('"')) != std::string_view::npos;) {
        platform::appendUtf8(csv, bytes.substr(0, quote + 1));
        csv += '"';
        bytes.remove_prefix(quote + 1);
    }
    platform::appendUtf8(csv, bytes);
    csv += '"';
    return clean;
}

bool sameFile(const std::string &a, const std::string &b) {
    const QString x = QFileInfo(QString::fromStdString(a)).canonicalFilePath();
    return !x.isEmpty() && x == QFileInfo(QString::fromStdString(b)).canonicalFilePath();
}

// ---------------------------------------------------------------- export

const QCommandLineOption kBomOption(QStringLiteral("bom"),
                                    QStringLiteral("Start with a byte order mark (for "
                                                   "spreadsheet programs that need one to "
                                                   "read UTF-8)."));

class ExportCommand final : public Command {
  public:
    const char *name() const override { return "export"; }
    const char *summary() const override {
        return "Write the list as CSV: name, address, family, model (no passwords).";
    }
    const char *synopsis() const override { return "[--bom] [FILE]"; }
    const char *details() const override {
        return "Without FILE, or with -, the CSV goes to the standard output. It is UTF-8\n"
               "with CR LF line ends (RFC 4180) and the header name,address,family,model;\n"
               "family is ViewStation, HDX or RealPresence Group. Passwords are never\n"
               "written. A device that import would refuse (a family code other than\n"
               "0, 1 or 2, an empty name or address, a control character in either) is\n"
               "written as it is, with a warning that names it.\n"
               "\n"
               "Exit status: 0 written; 1 FILE could not be written; 3 bad arguments or\n"
               "the list cannot be read.\n";
    }
    QList<QCommandLineOption> options() const override { return {kBomOption}; }

    int execute(Context &context) override {
        const QStringList args = context.parser.positionalArguments();
        if (args.size() > 1) {
            context.error("export takes at most one FILE");
            return ExitUsage;
        }
        const std::string target = args.value(0).toStdString();
        const bool toStdout = target.empty() || target == "-";
        // Read once through, never held as a list: a large fleet costs the
        // file and the CSV, nothing more.
        const std::string path = context.listPath();
        std::string bytes;
        const platform::FileStatus read = platform::fileSystem().read(path, bytes);
        if (!read.ok() && read.code != platform::FileStatus::Missing) {
            context.error("cannot read " + path + ": " + read.error);
            return ExitUsage;
        }
        if (!toStdout && (sameFile(target, path) || sameFile(target, listlock::lockPath(path)))) {
            context.error(target + " is the device list itself: export to another file");
            return ExitUsage;
        }

        // Out in blocks as it is made: a large list never needs the whole CSV
        // in memory beside it.
        std::unique_ptr<QSaveFile> file;
        if (!toStdout) {
            file = std::make_unique<QSaveFile>(QString::fromStdString(target));
            if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
                context.error("cannot write " + target + ": " + file->errorString().toStdString());
                return ExitFailed;
            }
        }
        constexpr std::size_t kBlock = 1 << 16;
        std::string csv;
        csv.reserve(2 * kBlock);
        bool written = true;
        auto flush = [&] {
            if (toStdout)
                context.io.out << csv;
            else if (written)
                written = file->write(csv.data(), qint64(csv.size())) == qint64(csv.size());
            csv.clear();
        };
        if (context.parser.isSet(kBomOption))
            csv += kBom;
        csv += kHeader;
        csv += "\r\n";
        int k = 0;    // the device
        int line = 2; // where it starts in the CSV
        auto device = [&](std::string_view name, std::string_view address, std::string_view code,
                          std::string_view model) {
            ++k;
            bool clean = appendCsvField(csv, name);
            csv += ',';
            clean = appendCsvField(csv, address) && clean;
            csv += ',';
            const char *family = knownFamilyName(code);
            if (family)
                csv += family;
            else
                appendCsvField(csv, code);
            csv += ',';
            const bool cleanModel = appendCsvField(csv, model);
            csv += "\r\n";
            // The rules are checked where a field holds a control (rare).
            if (!clean || !family || name.empty() || address.empty() || address == "0.0.0.0") {
                std::string why = deviceProblem(name, address);
                if (why.empty() && !family)
                    why = "the family code '" + shown(std::string(code)) + "' is none of 0, 1, 2";
                if (!why.empty())
                    context.warning("device " + std::to_string(k) + " (line " +
                                    std::to_string(line) + " of the CSV): " + why +
                                    "; import will refuse that line");
            }
            ++line;
            if (!clean || !cleanModel || !family)
                line +=
                    lineBreaks(name) + lineBreaks(address) + lineBreaks(code) + lineBreaks(model);
            if (csv.size() >= kBlock)
                flush();
        };
        // A plain line is seen in the file's bytes, which stay; only an escaped
        // one (a view that lasts one call) is copied.
        std::string_view fields[kFieldsPerDevice];
        std::string escaped[kFieldsPerDevice];
        const std::less<const char *> before;
        const char *const begin = bytes.data(), *const end = begin + bytes.size();
        int at = 0;
        codecfile::forEachString(bytes, [&](std::string_view s) {
            if (at != Password && at != Reserved) {
                if (!before(s.data(), begin) && !before(end, s.data() + s.size()))
                    fields[at] = s;
                else
                    fields[at] = escaped[at].assign(s);
            }
            if (++at == kFieldsPerDevice) {
                at = 0;
                device(fields[Name], fields[Address], fields[ModelCode], fields[ModelText]);
            }
        });
        if (at != 0) {
            // Completed with empty fields, as every reader of the list does.
            context.warning(path + ": the last device is incomplete; " +
                            std::to_string(kFieldsPerDevice - at) + " empty fields added");
            for (int f = at; f < kFieldsPerDevice; ++f)
                fields[f] = {};
            device(fields[Name], fields[Address], fields[ModelCode], fields[ModelText]);
        }
        flush();
        if (toStdout)
            return ExitOk;
        // Complete or not at all: a file that was there stays until the new one is whole.
        if (!written || !file->commit()) {
            context.error("cannot write " + target + ": " + file->errorString().toStdString());
            return ExitFailed;
        }
        return ExitOk;
    }
};

// ---------------------------------------------------------------- import

// The stored devices that have a password or a reserved field to give, found
// by address, each address's devices in list order and each giving once. An
// open-addressing table of the addresses' hashes: a row whose address has
// nothing to give (the usual case) costs a look at one small table.
class Lenders {
  public:
    explicit Lenders(const DeviceStrings &list)
        : m_list(list), m_after(std::size_t(list.devices()) + 1, 0) {
        std::vector<int> givers;
        for (int k = 1; k <= list.devices(); ++k)
            if (!list.field(k, Password).empty() || !list.field(k, Reserved).empty())
                givers.push_back(k);
        std::size_t size = 16;
        while (size < 2 * givers.size())
            size *= 2;
        m_slots.resize(size);
        m_mask = size - 1;
        // From the last, so that each address's first device ends up first.
        for (auto k = givers.rbegin(); k != givers.rend(); ++k) {
            Slot &slot = *lookup(list.field(*k, Address), true);
            if (slot.address == 0)
                slot.address = *k;
            m_after[std::size_t(*k)] = slot.next;
            slot.next = *k;
        }
        m_empty = givers.empty();
    }
    bool empty() const { return m_empty; }
    // The next device at `address` that has not given yet (then it has), or 0.
    int take(std::string_view address) {
        Slot *slot = lookup(address, false);
        if (!slot || slot->next == 0)
            return 0;
        const int k = slot->next;
        slot->next = m_after[std::size_t(k)];
        return k;
    }

  private:
    struct Slot {
        std::uint32_t hash = 0;
        int address = 0; // a device with the slot's address; 0 for a free slot
        int next = 0;    // the next device to give
    };
    static std::uint32_t hashOf(std::string_view s) {
        std::uint32_t h = 2166136261u; // FNV-1a
        for (const char c : s)
            h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        return h;
    }
    Slot *lookup(std::string_view address, bool add) {
        const std::uint32_t h = hashOf(address);
        for (std::size_t i = h & m_mask;; i = (i + 1) & m_mask) {
            Slot &slot = m_slots[i];
            if (slot.address == 0) {
                if (!add)
                    return nullptr;
                slot.hash = h;
                return &slot;
            }
            if (slot.hash == h && m_list.field(slot.address, Address) == address)
                return &slot;
        }
    }

    const DeviceStrings &m_list;
    std::vector<int> m_after;
    std::vector<Slot> m_slots;
    std::size_t m_mask = 0;
    bool m_empty = true;
};

// The CSV's devices as Windows-1251 bytes back to back, with ModelCode in
// the family's place (the list's own order): one buffer for all of them
// rather than four strings a device, built twice over.
struct Rows {
    std::string bytes;
    std::vector<std::size_t> ends; // where each field ends in `bytes`, four a device

    std::size_t devices() const { return ends.size() / kColumnCount; }
    std::string_view field(std::size_t device, std::size_t column) const {
        const std::size_t at = device * kColumnCount + column;
        const std::size_t begin = at == 0 ? 0 : ends[at - 1];
        return std::string_view(bytes).substr(begin, ends[at] - begin);
    }
};

const QCommandLineOption kAppend(QStringLiteral("append"),
                                 QStringLiteral("Add the file's devices after those of the "
                                                "list, instead of replacing them."));

class ImportCommand final : public Command {
  public:
    const char *name() const override { return "import"; }
    const char *summary() const override {
        return "Replace the list with the devices of a CSV file, or add them (--append).";
    }
    const char *synopsis() const override { return "FILE [--append]"; }
    const char *details() const override {
        return "FILE is CSV (RFC 4180) in UTF-8, with or without a byte order mark, whose\n"
               "first line is the header name,address,family,model; family is\n"
               "ViewStation, HDX, RealPresence Group or their codes 0, 1, 2. A device\n"
               "keeps the stored password of the list's device at the same address (each\n"
               "stored device gives its password once, in list order).\n"
               "\n"
               "A line that cannot be stored is refused with its number, and then nothing\n"
               "is written: an empty name or address, the address 0.0.0.0, a control\n"
               "character in a name or address, a character that Windows-1251 lacks, text\n"
               "that is not UTF-8, an unknown family, a number of fields other than four.\n"
               "A file without devices replaces nothing.\n"
               "\n"
               "The list is written as Mirvale saves it, never while Mirvale or another\n"
               "import has it open.\n"
               "\n"
               "Exit status: 0 imported; 1 lines refused, the list open elsewhere, or the\n"
               "list not written; 3 bad arguments, FILE or the list cannot be read.\n";
    }
    QList<QCommandLineOption> options() const override { return {kAppend}; }

    int execute(Context &context) override {
        const QStringList args = context.parser.positionalArguments();
        if (args.size() != 1) {
            context.error("import takes one FILE");
            return ExitUsage;
        }
        const std::string file = args.front().toStdString();
        const bool append = context.parser.isSet(kAppend);
        std::string bytes;
        const platform::FileStatus read = platform::fileSystem().read(file, bytes);
        if (!read.ok()) {
            context.error(
                "cannot read " + file + ": " +
                (read.code == platform::FileStatus::Missing ? "no such file" : read.error));
            return ExitUsage;
        }

        Rows rows;
        std::vector<std::string> refused;
        if (!readRows(file, bytes, rows, refused)) {
            for (const auto &r : refused)
                context.error(r);
            return ExitFailed;
        }
        if (!refused.empty()) {
            for (const auto &r : refused)
                context.error(r);
            context.error("nothing imported: " + std::to_string(refused.size()) +
                          (refused.size() == 1 ? " line" : " lines") +
                          " refused; the list is as it was");
            return ExitFailed;
        }
        const std::string path = context.listPath();
        // The menu's folder is made on first use, as the program makes it.
        if (context.documents && context.fileOption.empty())
            QDir().mkpath(QString::fromStdString(listfolder::documentsFolder()));
        if (!QFileInfo(QString::fromStdString(path)).absoluteDir().exists()) {
            context.error("cannot write " + path + ": its folder does not exist");
            return ExitUsage;
        }
        std::string().swap(bytes); // the list is read into this memory next
        if (rows.devices() == 0) {
            if (append) {
                context.io.out << "No devices in " << file << ": nothing added.\n";
                return ExitOk;
            }
            context.error(file + " holds no devices: the list is left as it is");
            return ExitFailed;
        }

        const int n = int(rows.devices());
        int kept = 0, total = 0;
        const listwrite::Outcome outcome =
            listwrite::change(path, "mirvalectl import", [&](DeviceStrings &list) {
                return merge(list, rows, append, kept, total);
            });
        if (!outcome.unlocked.empty() && outcome.status == listwrite::Outcome::Saved)
            context.warning("no lock on the list (" + listlock::lockPath(path) + ": " +
                            outcome.unlocked +
                            "): a Mirvale that has it open would write over this import");
        switch (outcome.status) {
        case listwrite::Outcome::Busy:
            context.error(heldBy(outcome.holder, path,
                                 {": close it, then import again", ": import again once it is done",
                                  ": import again once it is closed"}) +
                          ". Nothing was written.");
            return ExitFailed;
        case listwrite::Outcome::Unreadable:
            context.error("cannot read " + path + ": " + outcome.error + ". Nothing was written.");
            return ExitUsage;
        case listwrite::Outcome::Failed:
            context.error("cannot write " + outcome.failedPath + ": " + outcome.error +
                          (outcome.rescued ? ". The imported list is in " + outcome.rescuePath +
                                                 ", which Mirvale starts from"
                                           : ". The list is as it was"));
            return ExitFailed;
        case listwrite::Outcome::Saved:
        case listwrite::Outcome::Unchanged:
            break;
        }
        if (outcome.fromRescue)
            context.warning("the last save of " + path + " did not finish: its devices were " +
                            "taken from the rescue copy " + outcome.rescuePath +
                            ", as Mirvale takes them");
        using Rescue = codecfile::StartLoad::Rescue;
        const std::string cut = "the last save of " + path + " did not finish";
        switch (outcome.rescue) {
        case Rescue::TakenOverCut:
            context.warning(cut + "; what the file held then is kept as " + outcome.kept);
            break;
        case Rescue::KeptChanged:
            context.warning(cut +
                            " and the file changed since: its rescue copy was not taken "
                            "and is kept as " +
                            outcome.kept);
            break;
        case Rescue::KeptUnsure:
            context.warning(cut +
                            " and the file may have changed since: its rescue copy was "
                            "not taken and is kept as " +
                            outcome.kept);
            break;
        case Rescue::Unreadable:
            context.warning(
                "the rescue copy of " + path + " cannot be read" +
                (outcome.kept.empty() ? std::string() : "; it is kept as " + outcome.kept));
            break;
        case Rescue::None:
        case Rescue::Taken:
            break;
        }
        if (outcome.paddedStrings > 0)
            context.warning(path + ": the last device was incomplete; " +
                            std::to_string(outcome.paddedStrings) + " empty fields added");
        context.io.out << std::to_string(n) << (n == 1 ? " device " : " devices ")
                       << (append ? "added to " : "imported into ") << path;
        if (append)
            context.io.out << ", which now lists " << std::to_string(total);
        context.io.out << " (" << std::to_string(kept) << " with the stored password of "
                       << (kept == 1 ? "its" : "their") << " address).\n";
        return ExitOk;
    }

  private:
    // The CSV's devices, or the lines refused. False when the file is not a
    // device CSV at all (`refused` says why).
    static bool readRows(const std::string &file, std::string_view text, Rows &rows,
                         std::vector<std::string> &refused) {
        auto refuse = [&](int line, const std::string &why) {
            refused.push_back(file + ", line " + std::to_string(line) + ": " + why);
        };
        if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF") {
            refused.push_back(file + " is UTF-16 text: save it as CSV in UTF-8");
            return false;
        }
        if (text.substr(0, kBom.size()) == kBom)
            text.remove_prefix(kBom.size());
        CsvReader reader(text);
        CsvReader::Record record;
        CsvReader::Result r = reader.next(record);
        if (r == CsvReader::End) {
            refused.push_back(file + " is empty: a device CSV starts with the header " + kHeader);
            return false;
        }
        bool header = r == CsvReader::Next && record.fields.size() == kColumnCount;
        for (std::size_t c = 0; header && c < kColumnCount; ++c)
            header = sameWord(trimmed(record.fields[c]), kColumns[c]);
        if (!header) {
            // Spreadsheets in many locales separate fields with semicolons.
            const bool semicolons =
                r == CsvReader::Next && record.fields.size() == 1 &&
                sameWord(trimmed(record.fields[0]), "name;address;family;model");
            refuse(record.line,
                   std::string("the first line must be the header ") + kHeader +
                       (semicolons ? " (this file separates its fields with semicolons; save it "
                                     "as CSV with commas)"
                                   : ""));
            return false;
        }
        // One device a line, most likely. The converted texts are never longer
        // than the UTF-8 they come from, so the file's size holds them all.
        std::size_t lines = 0;
        for (const char *at = text.data(), *end = at + text.size();
             (at = static_cast<const char *>(std::memchr(at, '\n', std::size_t(end - at)))); ++at)
            ++lines;
        rows.ends.reserve(std::size_t(lines + 1) * kColumnCount);
        rows.bytes.reserve(text.size());
        std::string family;
        for (;;) {
            // Most records take the short way; the reader names what is wrong
            // with the others (and reads on after a refusal).
            if (refused.empty()) {
                std::size_t pos = reader.position();
                if (readDevice(text, pos, rows)) {
                    int line = reader.line();
                    if (pos < text.size()) {
                        if (text[pos] == '\r')
                            ++pos;
                        if (pos < text.size() && text[pos] == '\n')
                            ++pos;
                        ++line;
                    }
                    reader.moveTo(pos, line);
                    continue;
                }
            }
            if ((r = reader.next(record)) == CsvReader::End)
                break;
            if (r == CsvReader::Malformed) {
                refuse(record.line, record.error);
                continue;
            }
            if (record.fields.size() != kColumnCount) {
                const std::size_t n = record.fields.size();
                refuse(record.line, std::to_string(n) + (n == 1 ? " field" : " fields") +
                                        " where a device has four (" + kHeader + ")");
                continue;
            }
            const std::size_t device = rows.devices();
            const std::size_t from = rows.bytes.size();
            family.clear();
            const char *code = nullptr;
            std::string why;
            for (std::size_t c = 0; c < kColumnCount && why.empty(); ++c) {
                std::string &into = c == ModelCode ? family : rows.bytes;
                const platform::Utf8Refusal u = platform::appendFromUtf8(into, record.fields[c]);
                if (u.why == platform::Utf8Refusal::NotUtf8)
                    why = std::string("the ") + kColumns[c] +
                          " is not UTF-8 text (save the file as CSV in UTF-8)";
                else if (u.why == platform::Utf8Refusal::NotInCodePage)
                    why = std::string("the ") + kColumns[c] + " holds '" +
                          std::string(record.fields[c].substr(u.offset, utf8Size(u.character))) +
                          "' (" + codePoint(u.character) + "), which Windows-1251 lacks";
                if (c == ModelCode && why.empty()) {
                    // Stored as the ModelCode it names; an unknown one is refused
                    // only after the texts' own faults.
                    code = familyCode(family);
                    rows.bytes += code ? code : "";
                }
                rows.ends.push_back(rows.bytes.size());
            }
            if (why.empty())
                why = deviceProblem(rows.field(device, Name), rows.field(device, Address));
            if (why.empty() && !code)
                why = "the family '" + std::string(record.fields[2]) + "' is none of " +
                      kFamilyChoice;
            if (!why.empty())
                refuse(record.line, why);
            if (!refused.empty()) {
                // Nothing will be stored: only the refusals matter now.
                rows.bytes.resize(from);
                rows.ends.resize(device * kColumnCount);
            }
        }
        return true;
    }

    // The usual record, read and converted in one pass: four fields of text
    // that converts, each plain or in quotes without a line break, and a
    // device that is stored. False for anything else, with nothing kept.
    static bool readDevice(std::string_view text, std::size_t &pos, Rows &rows) {
        const std::size_t n = text.size();
        std::size_t p = pos;
        if (p >= n || text[p] == '\r' || text[p] == '\n')
            return false;
        const std::size_t from = rows.bytes.size(), device = rows.devices();
        auto decline = [&] {
            rows.bytes.resize(from);
            rows.ends.resize(device * kColumnCount);
            return false;
        };
        // One pass over a piece of a field finds where it ends and what it holds;
        // plain ASCII goes over as it is, the rest through the strict conversion.
        unsigned char seen = 0;
        auto piece = [&](unsigned char ends) {
            std::size_t q = p;
            for (unsigned char k;
                 q < n && !((k = kByteClass[static_cast<unsigned char>(text[q])]) & ends); ++q)
                seen |= k;
            const std::string_view bytes = text.substr(p, q - p);
            p = q;
            if (!(seen & NotAscii)) {
                rows.bytes += bytes;
                return true;
            }
            return platform::appendFromUtf8(rows.bytes, bytes).why == platform::Utf8Refusal::None;
        };
        bool check = false; // a name or address that needs the rules' closer look
        for (std::size_t c = 0; c < kColumnCount; ++c) {
            const std::size_t field = rows.bytes.size();
            seen = 0;
            if (p < n && text[p] == '"') {
                for (++p;;) {
                    if (!piece(EndsQuoted) || p == n || text[p] != '"')
                        return decline();
                    ++p;
                    if (p < n && text[p] == '"') {
                        rows.bytes += '"';
                        ++p;
                        continue;
                    }
                    break;
                }
            } else if (!piece(EndsPlain) || (p < n && text[p] == '"')) {
                return decline();
            }
            if (c == ModelCode) {
                const char *code = familyCode(std::string_view(rows.bytes).substr(field));
                if (!code)
                    return decline();
                rows.bytes.resize(field);
                rows.bytes += std::string_view(code);
            }
            // Of the converted letters only 0x98 is a control.
            if (c == Name || c == Address)
                check |=
                    (seen & Control) || rows.bytes.size() == field ||
                    ((seen & NotAscii) && std::string_view(rows.bytes).substr(field).find('\x98') !=
                                              std::string_view::npos);
            rows.ends.push_back(rows.bytes.size());
            const bool last = c + 1 == kColumnCount;
            if (!last && (p == n || text[p] != ','))
                return decline();
            if (last && p < n && text[p] != '\r' && text[p] != '\n')
                return decline();
            p += last ? 0 : 1;
        }
        const std::string_view name = rows.field(device, Name),
                               address = rows.field(device, Address);
        if ((check || address == "0.0.0.0") && !deviceProblem(name, address).empty())
            return decline();
        pos = p;
        return true;
    }

    static std::size_t utf8Size(char32_t c) {
        return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }

    // The rows become the list (or follow it), each with the password and the
    // reserved field of a stored device at its address.
    static bool merge(DeviceStrings &list, const Rows &rows, bool append, int &kept, int &total) {
        const std::size_t n = rows.devices();
        // Who lends to whom is settled while the stored addresses are still there.
        struct Loan {
            std::size_t row;
            int device;
        };
        std::vector<Loan> loans;
        Lenders lenders(list);
        for (std::size_t i = 0; !lenders.empty() && i < n; ++i)
            if (const int k = lenders.take(rows.field(i, Address)))
                loans.push_back({i, k});
        std::vector<std::string> strings = list.take();
        const std::size_t first = append ? strings.size() : 0;
        std::vector<std::string> lent(2 * loans.size());
        for (std::size_t j = 0; j < loans.size(); ++j) {
            const std::size_t at = std::size_t(DeviceRecord(loans[j].device, Password));
            // A replaced list gives its strings away; an appended-to one keeps them.
            lent[2 * j] = append ? strings[at] : std::move(strings[at]);
            lent[2 * j + 1] = append ? strings[at + 1] : std::move(strings[at + 1]);
        }
        // Over the replaced list's own strings: a re-import of much the same
        // devices then needs hardly a new allocation.
        strings.resize(first + n * kFieldsPerDevice);
        for (std::size_t i = 0; i < n; ++i) {
            std::string *device = &strings[first + i * kFieldsPerDevice];
            for (int f = Name; f <= ModelText; ++f) {
                device[f].clear(); // then append: into the room it has, without assign's checks
                device[f].append(rows.field(i, std::size_t(f)));
            }
            device[Password].clear();
            device[Reserved].clear();
        }
        for (std::size_t j = 0; j < loans.size(); ++j) {
            std::string *device = &strings[first + loans[j].row * kFieldsPerDevice];
            device[Password] = std::move(lent[2 * j]);
            device[Reserved] = std::move(lent[2 * j + 1]);
            kept += device[Password].empty() ? 0 : 1;
        }
        list.assign(std::move(strings));
        total = list.devices();
        return true;
    }
};

} // namespace

std::unique_ptr<Command> makeExportCommand() {
    return std::make_unique<ExportCommand>();
}

std::unique_ptr<Command> makeImportCommand() {
    return std::make_unique<ImportCommand>();
}

} // namespace cli
