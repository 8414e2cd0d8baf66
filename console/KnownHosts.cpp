/*
 * Reads, searches and edits a known-hosts file held in memory in two forms: every line as text,
 * and the parsed entries. Look-ups use the entries, while removal rewrites the file from the
 * lines, so text that could not be parsed survives. load fills both and has to run before lookUp
 * or forget can see what is on disk; add and forget change the file first and the memory after it.
 */
#include "console/KnownHosts.h"

#include "platform/System.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace knownhosts {

namespace {

QString qpath(const std::string &path) {
    return QString::fromUtf8(path.data(), qsizetype(path.size()));
}

// Splits at runs of blanks, so several in a row make no empty field. The views point into `line`
// and are valid only as long as its text is.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t')
            ++end;
        if (end > at)
            out.push_back(line.substr(at, end - at));
        at = end;
    }
    return out;
}

// The entry a line holds, or none for comments, markers and hashed names.
bool readLine(std::string_view line, Entry &entry) {
    const auto f = fields(line);
    // Fields past the third, such as a trailing comment, are not in the entry, though the stored
    // line keeps them.
    if (f.size() < 3 || f[0].starts_with('#') || f[0].starts_with('@') || f[0].starts_with('|'))
        return false;
    entry = Entry{std::string(f[0]), std::string(f[1]), std::string(f[2])};
    return true;
}

bool names(std::string_view hosts, const std::string &field) {
    std::size_t at = 0;
    // A missing comma is taken as the end of the text, which puts `at` one past it and ends the
    // loop: "a,b" is tried at 0 and 2, then stops at 4. Whole names are compared, so "unit" does
    // not match "unit2".
    while (at <= hosts.size()) {
        const std::size_t comma = std::min(hosts.find(',', at), hosts.size());
        if (hosts.substr(at, comma - at) == field)
            return true;
        at = comma + 1;
    }
    return false;
}

} // namespace

std::string hostField(const std::string &host, int port) {
    if (port == 22)
        return host;
    // The brackets set the port apart from the name: "unit" at 2222 is "[unit]:2222".
    return "[" + host + "]:" + std::to_string(port);
}

std::string fingerprint(std::string_view base64Key) {
    // Strict decoding matters, because Qt's default skips invalid characters and would give a
    // damaged key a fingerprint.
    const auto decoded =
        QByteArray::fromBase64Encoding(QByteArray(base64Key.data(), qsizetype(base64Key.size())),
                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return {};
    const QByteArray hash = QCryptographicHash::hash(decoded.decoded, QCryptographicHash::Sha256);
    return "SHA256:" + hash.toBase64(QByteArray::OmitTrailingEquals).toStdString();
}

std::string defaultPath() {
    return platform::settingsFile("known_hosts");
}

bool File::load(std::string &error) {
    // Cleared first, so a second load does not double the lines, and a missing or unreadable file
    // leaves both lists empty.
    m_lines.clear();
    m_entries.clear();
    QFile f(qpath(m_path));
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        error = "cannot read " + m_path + ": " + f.errorString().toStdString();
        return false;
    }
    const QByteArray all = f.readAll();
    for (const QByteArray &raw : all.split('\n')) {
        std::string line = raw.toStdString();
        // fields() splits only at spaces and tabs, so a CR left here would become part of the key.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        m_lines.push_back(line);
        Entry e;
        if (readLine(line, e))
            m_entries.push_back(std::move(e));
    }
    // Splitting text that ends in LF gives one empty piece at the end, which forget would write
    // out as an extra blank line. Blank lines between others stay.
    while (!m_lines.empty() && m_lines.back().empty())
        m_lines.pop_back();
    return true;
}

std::vector<Entry> File::lookUp(const std::string &host, int port) const {
    const std::string field = hostField(host, port);
    std::vector<Entry> found;
    for (const Entry &e : m_entries)
        if (names(e.host, field))
            found.push_back(e);
    return found;
}

bool File::add(const std::string &host, int port, const std::string &type, const std::string &key,
               std::string &error) {
    const QString path = qpath(m_path);
    // If the folder cannot be made, the open below fails and reports it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) {
        error = "cannot write " + m_path + ": " + f.errorString().toStdString();
        return false;
    }
    Entry e{hostField(host, port), type, key};
    std::string line;
    // A file that did not end its last line gets its end first.
    if (f.size() > 0) {
        // A second handle reads the last byte, because `f` is open for writing only.
        QFile r(path);
        if (r.open(QIODevice::ReadOnly) && r.seek(r.size() - 1) && r.read(1) != "\n")
            line = "\n";
    }
    line += e.host + " " + e.type + " " + e.key + "\n";
    // The flush brings out a write error still held back by buffering, before the memory below
    // records the key as stored.
    if (f.write(line.data(), qint64(line.size())) != qint64(line.size()) || !f.flush()) {
        error = "cannot write " + m_path + ": " + f.errorString().toStdString();
        return false;
    }
    m_lines.push_back(e.host + " " + e.type + " " + e.key);
    m_entries.push_back(std::move(e));
    return true;
}

int File::forget(const std::string &host, int port, std::string &error) {
    const std::string field = hostField(host, port);
    std::string kept;
    int gone = 0;
    for (const std::string &line : m_lines) {
        Entry e;
        if (readLine(line, e) && names(e.host, field)) {
            ++gone;
            continue;
        }
        kept += line + "\n";
    }
    // Without a match the file is not touched.
    if (gone == 0)
        return 0;
    QSaveFile f(qpath(m_path));
    // The new text goes to a temporary file that commit puts in place of the old one, so a failure
    // at any of the three steps leaves the old file as it was.
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(kept.data(), qint64(kept.size())) != qint64(kept.size()) || !f.commit()) {
        error = "cannot write " + m_path + ": " + f.errorString().toStdString();
        return -1;
    }
    // Rebuilds both lists from the new file, so lookUp no longer finds the removed keys.
    std::string ignored;
    load(ignored);
    return gone;
}

} // namespace knownhosts
