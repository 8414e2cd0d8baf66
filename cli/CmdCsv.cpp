// mirvalectl export and import: the list as CSV, for spreadsheets and the
// management platforms that keep a fleet's devices.
#include "cli/Commands.h"
#include "cli/Csv.h"
#include "cli/ListReport.h"
#include "cli/Table.h"
#include "platform/Ascii.h"
#include "platform/Console.h"
#include "platform/FileSystem.h"
#include "platform/Memory.h"
#include "platform/Text.h"
#include "registry/Connection.h"
#include "registry/ListFolder.h"
#include "registry/ListLock.h"
#include "registry/ListWrite.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <unordered_map>

namespace cli {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr const char *kHeader = "name,address,family,model,connection,user";
// The first four are needed; connection and user may be left out (Telnet).
constexpr const char *kOldHeader = "name,address,family,model";
constexpr const char *kColumns[] = {"name", "address", "family", "model", "connection", "user"};
constexpr std::size_t kColumnCount = 6, kNeededColumns = 4;
constexpr std::size_t kConnectionColumn = 4, kUserColumn = 5;
constexpr const char *kConnectionChoice = "telnet, ssh, ssh-legacy";

struct Family {
    std::string_view code, name; // literals: data() ends with a null
};
constexpr Family kFamilies[] = {{"0", "ViewStation"}, {"1", "HDX"}, {"2", "RealPresence Group"}};
constexpr const char *kFamilyChoice =
    "ViewStation, HDX, RealPresence Group (or their codes 0, 1, 2)";

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The ModelCode that a family column names, or null.
const char *familyCode(std::string_view text) {
    text = trimmed(text);
    for (const Family &f : kFamilies)
        if (text == f.code || platform::equalsNoCase(text, f.name))
            return f.code.data();
    return nullptr;
}

// The family's name for a ModelCode of the program's own, or nothing.
std::string_view knownFamilyName(std::string_view code) {
    for (const Family &f : kFamilies)
        if (code == f.code)
            return f.name;
    return {};
}

std::string codePoint(char32_t c) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "U+%04X", unsigned(c));
    return buffer;
}

// Names and addresses are typed into the editor's one-line boxes, shown in
// the grid's cells and handed, as they are, to the echo, the Telnet
// connection, the browser and the ping window's command line: none of them
// has a place for a control character, so none is stored. (Model texts come
// from the endpoints and may hold anything; the list file keeps every byte.)
std::string textProblem(const char *what, std::string_view bytes) {
    if (bytes.empty())
        return std::string("the ") + what + " is empty";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == 0x98) // 0x98 is U+0098, a control too
            return std::string("the ") + what + " holds a control character (" + codePoint(c) + ")";
    }
    return {};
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

// A spreadsheet runs a cell that begins with one of these as a formula. For
// a spreadsheet such a cell goes out behind a ', which it shows as text; so
// does one that begins with 's before such a character, so that import, which
// takes exactly one ' off each, gives every text back.
bool startsFormula(std::string_view s) {
    const std::size_t at = s.find_first_not_of('\'');
    return at != std::string_view::npos && std::string_view("=+-@\t\r").find(s[at]) != s.npos;
}

bool sameFile(const std::string &a, const std::string &b) {
    const QString x = QFileInfo(QString::fromStdString(a)).canonicalFilePath();
    return !x.isEmpty() && x == QFileInfo(QString::fromStdString(b)).canonicalFilePath();
}

// ---------------------------------------------------------------- export

// The CSV as it is made, handed to `write` a block at a time.
class CsvWriter {
  public:
    using Write = std::function<bool(std::string_view)>;
    explicit CsvWriter(Write write) : m_write(std::move(write)), m_block(2 * kBlock, '\0') {}

    void text(std::string_view ascii) {
        std::memcpy(room(ascii.size()), ascii.data(), ascii.size());
        m_used += ascii.size();
    }
    // A field of Windows-1251 bytes as UTF-8 after `lead` (ASCII), in quotes
    // where RFC 4180 needs them; returns the line breaks it holds.
    int field(std::string_view bytes, std::string_view lead = {}) {
        static const platform::Utf8Form *const utf8 = platform::utf8Forms();
        const bool quoted = std::any_of(bytes.begin(), bytes.end(), [](char c) {
            return c == ',' || c == '"' || c == '\r' || c == '\n';
        });
        // Room for the most it can take: three bytes a letter, or a doubled quote.
        char *const start = room(lead.size() + 3 * bytes.size() + 2);
        char *d = start;
        if (quoted)
            *d++ = '"';
        for (const char c : lead)
            *d++ = c;
        for (const char c : bytes) {
            const platform::Utf8Form &f = utf8[static_cast<unsigned char>(c)];
            std::memcpy(d, f.bytes, 3);
            d += f.size;
            if (c == '"')
                *d++ = '"';
        }
        if (quoted)
            *d++ = '"';
        m_used += std::size_t(d - start);
        return quoted ? lineBreaks(bytes) : 0;
    }
    void endRecord() {
        text("\r\n");
        if (m_used >= kBlock)
            flush();
    }
    // False when a block could not be written (nothing more was tried then).
    bool finish() {
        flush();
        return m_ok;
    }

  private:
    static constexpr std::size_t kBlock = 1 << 16;
    char *room(std::size_t n) {
        if (m_block.size() - m_used < n)
            m_block.resize(std::max(2 * m_block.size(), m_used + n));
        return m_block.data() + m_used;
    }
    void flush() {
        if (m_ok && m_used > 0)
            m_ok = m_write(std::string_view(m_block.data(), m_used));
        m_used = 0;
    }

    Write m_write;
    std::string m_block; // its size is the room; m_used the part made
    std::size_t m_used = 0;
    bool m_ok = true;
};

const QCommandLineOption kBomOption(QStringLiteral("bom"),
                                    QStringLiteral("For a spreadsheet: start with a byte order "
                                                   "mark, and keep cells from running as "
                                                   "formulas."));

class ExportCommand final : public Command {
  public:
    const char *name() const override { return "export"; }
    const char *summary() const override {
        return "Write the list as CSV: name, address, family, model, connection, user (no "
               "passwords).";
    }
    const char *synopsis() const override { return "[--bom] [FILE]"; }
    const char *details() const override {
        return "Without FILE, or with -, the CSV goes to the standard output. It is UTF-8\n"
               "with CR LF line ends (RFC 4180) and the header\n"
               "name,address,family,model,connection,user; family is ViewStation, HDX or\n"
               "RealPresence Group, connection telnet, ssh or ssh-legacy, user the SSH\n"
               "user (empty for Telnet and for admin). Passwords are never written. A\n"
               "device that import would refuse (a family code other than 0, 1 or 2, an\n"
               "empty name or address, a control character in either, a connection this\n"
               "program does not know) is written as it is, with a warning that names\n"
               "it. A FILE that exists is\n"
               "replaced once the CSV is complete; a FIFO, a device or /dev/stdout is\n"
               "written to as it stands.\n"
               "\n"
               "Without --bom every text is written as it is. With --bom (for a\n"
               "spreadsheet) a name, address, model or user that begins with =, +, -, @,\n"
               "a tab or a carriage return, after any number of ', gets one ' more in\n"
               "front, so that no cell runs as a formula; import takes it off again.\n"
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
        const auto list = context.loadList();
        if (!list)
            return ExitUsage;
        if (!toStdout &&
            (sameFile(target, list->path) || sameFile(target, listlock::lockPath(list->path)))) {
            context.error(target + " is the device list itself: export to another file");
            return ExitUsage;
        }

        // A file is replaced only once the new one is whole. A FIFO, a terminal
        // or another device (a reader waits on it), or a name under /dev or
        // /proc (/dev/stdout: the file the shell opened, perhaps to append
        // to) is written to as it stands, at its end.
        const QString name = QString::fromStdString(target);
        const QFileInfo info(name);
        const bool stream =
            !toStdout && ((info.exists() && !info.isFile() && !info.isDir()) ||
                          target.starts_with("/dev/") || target.starts_with("/proc/"));
        QSaveFile whole(name);
        QFile other(name);
        QFileDevice &file = stream ? static_cast<QFileDevice &>(other) : whole;
        QIODevice::OpenMode asItStands = QIODevice::WriteOnly | QIODevice::ExistingOnly;
        if (info.isFile())
            asItStands |= QIODevice::Append; // a FIFO has no end to seek to
        if (!toStdout && !(stream ? other.open(asItStands) : whole.open(QIODevice::WriteOnly))) {
            context.error("cannot write " + target + ": " + file.errorString().toStdString());
            return ExitFailed;
        }
        CsvWriter csv([&](std::string_view block) {
            if (toStdout) {
                context.io.out << block;
                return true;
            }
            return file.write(block.data(), qint64(block.size())) == qint64(block.size());
        });

        const bool spreadsheet = context.parser.isSet(kBomOption);
        auto cell = [&](const std::string &text) {
            return csv.field(text, spreadsheet && startsFormula(text) ? "'" : "");
        };
        if (spreadsheet)
            csv.text(kBom);
        csv.text(kHeader);
        csv.endRecord();
        const DeviceStrings &d = list->devices;
        int line = 2; // where device k starts in the CSV
        for (int k = 1; k <= d.devices(); ++k) {
            const std::string &name = d.field(k, Name), &address = d.field(k, Address),
                              &code = d.field(k, ModelCode), &model = d.field(k, ModelText);
            const std::string_view family = knownFamilyName(code);
            int breaks = cell(name);
            csv.text(",");
            breaks += cell(address);
            csv.text(",");
            if (!family.empty())
                csv.text(family);
            else
                breaks += csv.field(code);
            csv.text(",");
            breaks += cell(model);
            csv.text(",");
            // A connection this program does not know goes out as it is stored.
            const std::string &reserved = d.field(k, Reserved);
            const auto connection = connection::parse(reserved);
            if (connection) {
                csv.text(connection::name(connection->kind));
                csv.text(",");
                if (connection->kind != Connection::Telnet && connection->user != kDefaultSshUser)
                    breaks += cell(connection->user);
            } else {
                breaks += csv.field(reserved);
                csv.text(",");
            }
            csv.endRecord();
            std::string why = deviceProblem(name, address);
            if (why.empty() && family.empty())
                why = "the family code '" + visible(shown(code)) + "' is none of 0, 1, 2";
            if (why.empty() && !connection)
                why = "the connection '" + visible(shown(reserved)) +
                      "' is none this program knows (" + kConnectionChoice + ")";
            if (!why.empty())
                context.warning("device " + std::to_string(k) + " (line " + std::to_string(line) +
                                " of the CSV): " + why + "; import will refuse that line");
            line += 1 + breaks;
        }
        bool written = csv.finish();
        if (toStdout)
            return ExitOk;
        if (stream) {
            other.close();
            written = written && other.error() == QFileDevice::NoError;
        } else {
            written = written && whole.commit();
        }
        if (!written) {
            context.error("cannot write " + target + ": " + file.errorString().toStdString());
            return ExitFailed;
        }
        return ExitOk;
    }
};

// ---------------------------------------------------------------- import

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
               "first line is the header name,address,family,model, optionally followed\n"
               "by connection or connection,user; family is ViewStation, HDX, RealPresence\n"
               "Group or their codes 0, 1, 2; connection is telnet (also when empty), ssh\n"
               "or ssh-legacy; user is the SSH user (empty: admin; none for telnet). With\n"
               "-, the CSV is read from the standard input. A device keeps the stored\n"
               "password of the list's device at the same address (each stored device\n"
               "gives its password once, in list order), and, from a file without the\n"
               "connection column, that device's connection too (a new one is Telnet).\n"
               "In a file that starts with a byte order mark (export --bom), a name,\n"
               "address, model or user that begins with ' followed by =, +, -, @, a tab,\n"
               "a carriage return or another ' loses that first '.\n"
               "\n"
               "A line that cannot be stored is refused with its number, and then nothing\n"
               "is written: an empty name or address, the address 0.0.0.0, a control\n"
               "character in a name or address, a character that Windows-1251 lacks, text\n"
               "that is not UTF-8, an unknown family or connection, a user for telnet or\n"
               "with a control character, a number of fields other than the header's.\n"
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
        const bool fromStdin = args.front() == QLatin1String("-");
        const std::string file = fromStdin ? "the standard input" : args.front().toStdString();
        const bool append = context.parser.isSet(kAppend);
        std::string bytes;
        if (fromStdin) {
            std::string why;
            if (!(context.io.in ? (bytes = *context.io.in, true)
                                : platform::readStandardInput(bytes, why))) {
                context.error("cannot read the standard input: " + why);
                return ExitUsage;
            }
        } else {
            const platform::FileStatus read = platform::fileSystem().read(file, bytes);
            if (!read.ok()) {
                context.error(
                    "cannot read " + file + ": " +
                    (read.code == platform::FileStatus::Missing ? "no such file" : read.error));
                return ExitUsage;
            }
        }

        // The devices as the list holds them, Password and Reserved still empty.
        std::vector<std::string> rows;
        std::vector<std::string> refused;
        bool connections = false; // the file says each device's connection
        if (!readRows(file, bytes, rows, refused, connections)) {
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
        if (rows.empty()) {
            if (append) {
                context.io.out << "No devices in " << file << ": nothing added.\n";
                return ExitOk;
            }
            context.error(file + " holds no devices: the list is left as it is");
            return ExitFailed;
        }

        const int n = int(rows.size() / kFieldsPerDevice);
        int kept = 0, total = 0;
        // The CSV is still there when the file cannot be written: no rescue
        // copy is left for the next start unless codec.dat was already changed.
        const listwrite::Outcome outcome = listwrite::change(
            path, "mirvalectl import",
            [&](DeviceStrings &list) {
                merge(list, rows, append, connections, kept, total);
                return true;
            },
            codecfile::IfNotWritten::LeaveAsItWas);
        reportListWrite(context, path, outcome);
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
        case listwrite::Outcome::BadLock:
            context.error(lockRefused(outcome.failedPath, outcome.error, "import again") +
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
        context.io.out << std::to_string(n) << (n == 1 ? " device " : " devices ")
                       << (append ? "added to " : "imported into ") << path;
        if (append)
            context.io.out << ", which now lists " << std::to_string(total);
        context.io.out << " (" << std::to_string(kept) << " with the stored password of "
                       << (kept == 1 ? "its" : "their") << " address).\n";
        return ExitOk;
    }

  private:
    // The CSV's devices as six strings each (Password empty, Reserved from the
    // connection columns when the file has them), or the lines refused. False
    // when the file is not a device CSV at all (`refused` says why).
    static bool readRows(const std::string &file, std::string_view text,
                         std::vector<std::string> &rows, std::vector<std::string> &refused,
                         bool &connections) {
        auto refuse = [&](int line, const std::string &why) {
            refused.push_back(file + ", line " + std::to_string(line) + ": " + why);
        };
        if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF") {
            refused.push_back(file + " is UTF-16 text: save it as CSV in UTF-8");
            return false;
        }
        // A file for a spreadsheet (export --bom) guards cells with a '.
        const bool spreadsheet = text.substr(0, kBom.size()) == kBom;
        if (spreadsheet)
            text.remove_prefix(kBom.size());
        CsvReader reader(text);
        CsvReader::Record record;
        CsvReader::Result r = reader.next(record);
        if (r == CsvReader::End) {
            refused.push_back(file + " is empty: a device CSV starts with the header " + kHeader);
            return false;
        }
        const std::size_t columns = record.fields.size();
        bool header = r == CsvReader::Next && columns >= kNeededColumns && columns <= kColumnCount;
        for (std::size_t c = 0; header && c < columns; ++c)
            header = platform::equalsNoCase(trimmed(record.fields[c]), kColumns[c]);
        connections = header && columns > kConnectionColumn;
        if (!header) {
            // Spreadsheets in many locales separate fields with semicolons.
            const bool semicolons =
                r == CsvReader::Next && record.fields.size() == 1 &&
                platform::equalsNoCase(trimmed(record.fields[0]), "name;address;family;model");
            refuse(record.line,
                   std::string("the first line must be the header ") + kOldHeader +
                       (semicolons ? " (this file separates its fields with semicolons; save it "
                                     "as CSV with commas)"
                                   : ""));
            return false;
        }
        // One device a line, most likely: room for them all at once, and where
        // the system has them, in huge pages (fewer faults for a large file).
        rows.reserve(std::size_t(std::count(text.begin(), text.end(), '\n') + 1) *
                     kFieldsPerDevice);
        platform::adviseLargeBuffer(rows.data(), rows.capacity() * sizeof(std::string));
        std::string family, kind, user;
        while ((r = reader.next(record)) != CsvReader::End) {
            if (r == CsvReader::Malformed) {
                refuse(record.line, record.error);
                continue;
            }
            if (record.fields.size() != columns) {
                const std::size_t n = record.fields.size();
                refuse(record.line, std::to_string(n) + (n == 1 ? " field" : " fields") +
                                        " where the header has " + std::to_string(columns));
                continue;
            }
            // Straight into the device's place; taken back if it is refused.
            const std::size_t at = rows.size();
            rows.resize(at + kFieldsPerDevice);
            std::string *const into[kColumnCount] = {&rows[at + Name],
                                                     &rows[at + Address],
                                                     &family,
                                                     &rows[at + ModelText],
                                                     &kind,
                                                     &user};
            family.clear();
            kind.clear();
            user.clear();
            std::string why;
            for (std::size_t c = 0; c < columns && why.empty(); ++c) {
                into[c]->reserve(record.fields[c].size()); // never longer than its UTF-8
                const platform::Utf8Refusal u =
                    platform::appendFromUtf8(*into[c], record.fields[c]);
                if (u.why == platform::Utf8Refusal::NotUtf8)
                    why = std::string("the ") + kColumns[c] +
                          " is not UTF-8 text (save the file as CSV in UTF-8)";
                else if (u.why == platform::Utf8Refusal::NotInCodePage)
                    why = std::string("the ") + kColumns[c] + " holds '" +
                          std::string(record.fields[c].substr(u.offset, utf8Size(u.character))) +
                          "' (" + codePoint(u.character) + "), which Windows-1251 lacks";
                else if (spreadsheet && c != ModelCode && c != kConnectionColumn &&
                         into[c]->starts_with('\'') &&
                         startsFormula(std::string_view(*into[c]).substr(1)))
                    into[c]->erase(0, 1);
            }
            if (why.empty())
                why = deviceProblem(rows[at + Name], rows[at + Address]);
            const char *code = why.empty() ? familyCode(family) : nullptr;
            if (why.empty() && !code)
                why = "the family '" + std::string(record.fields[2]) + "' is none of " +
                      kFamilyChoice;
            if (why.empty() && connections)
                why = connectionProblem(record.fields[kConnectionColumn], kind, user,
                                        rows[at + Reserved]);
            if (!why.empty())
                refuse(record.line, why);
            if (!refused.empty()) {
                rows.resize(at); // nothing will be stored: only the refusals matter now
                continue;
            }
            rows[at + ModelCode] = code;
        }
        return true;
    }

    // The Reserved field of a connection and user read from the CSV, or why
    // the line is refused.
    static std::string connectionProblem(std::string_view given, std::string_view kindText,
                                         const std::string &user, std::string &reserved) {
        const std::string_view text = trimmed(kindText);
        std::optional<Connection> kind =
            text.empty() ? Connection::Telnet : std::optional<Connection>();
        for (const Connection c : {Connection::Telnet, Connection::Ssh, Connection::SshLegacy})
            if (platform::equalsNoCase(text, connection::name(c)))
                kind = c;
        if (!kind)
            return "the connection '" + std::string(given) + "' is none of " + kConnectionChoice;
        if (*kind == Connection::Telnet && !user.empty())
            return "a user is given for a telnet connection (users are for ssh and ssh-legacy)";
        for (const char ch : user) {
            const auto c = static_cast<unsigned char>(ch);
            if (c < 0x20 || c == 0x7F || c == 0x98)
                return "the user holds a control character (" + codePoint(c) + ")";
        }
        reserved = connection::format({*kind, user.empty() ? std::string(kDefaultSshUser) : user});
        return {};
    }

    static std::size_t utf8Size(char32_t c) {
        return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }

    // The rows become the list (or follow it), each with the password of a
    // stored device at its address, and its Reserved field (the connection)
    // unless the CSV gave one.
    static void merge(DeviceStrings &list, std::vector<std::string> &rows, bool append,
                      bool connections, int &kept, int &total) {
        // The stored devices that have something to give, each address's in
        // list order: its first in `next`, and after device k comes after[k].
        std::unordered_map<std::string_view, int> next;
        std::vector<int> after(std::size_t(list.devices()) + 1, 0);
        for (int k = list.devices(); k >= 1; --k)
            if (!list.field(k, Password).empty() || !list.field(k, Reserved).empty()) {
                int &first = next[list.field(k, Address)];
                after[std::size_t(k)] = first;
                first = k;
            }
        for (std::size_t i = 0; !next.empty() && i < rows.size(); i += kFieldsPerDevice) {
            const auto it = next.find(rows[i + Address]);
            if (it == next.end() || it->second == 0)
                continue;
            const int k = it->second;
            it->second = after[std::size_t(k)];
            rows[i + Password] = list.field(k, Password);
            if (!connections)
                rows[i + Reserved] = list.field(k, Reserved);
            kept += rows[i + Password].empty() ? 0 : 1;
        }
        if (append) {
            std::vector<std::string> all = list.take();
            all.reserve(all.size() + rows.size());
            std::move(rows.begin(), rows.end(), std::back_inserter(all));
            list.assign(std::move(all));
        } else {
            list.assign(std::move(rows));
        }
        total = list.devices();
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
