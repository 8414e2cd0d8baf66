#pragma once
// The program's own known-hosts file, in OpenSSH's format: one key a line,
// "host keytype base64" for port 22 and "[host]:port keytype base64"
// otherwise. The user's ~/.ssh/known_hosts is neither read nor written.
#include <string>
#include <string_view>
#include <vector>

namespace knownhosts {

struct Entry {
    std::string host; // as the file writes it: "host" or "[host]:port"
    std::string type; // "ssh-ed25519", "ssh-rsa", ...
    std::string key;  // the public key's base64 text
};

// How the file names `host` at `port`.
std::string hostField(const std::string &host, int port);

// "SHA256:" and the unpadded base64 of the key's SHA-256, as OpenSSH prints
// it; empty when `base64Key` is no base64.
std::string fingerprint(std::string_view base64Key);

// known_hosts in the user's settings folder beside the settings file; empty
// when the system names no such folder.
std::string defaultPath();

class File {
  public:
    explicit File(std::string path) : m_path(std::move(path)) {}
    const std::string &path() const { return m_path; }

    // A missing file is an empty one. Lines this program does not read
    // (comments, hashed names, markers) are kept as they are.
    bool load(std::string &error);
    // The keys stored for `host` at `port` (a line may name several hosts).
    std::vector<Entry> lookUp(const std::string &host, int port) const;
    const std::vector<Entry> &entries() const { return m_entries; }
    // Appends a line (the folder made first); in memory too.
    bool add(const std::string &host, int port, const std::string &type, const std::string &key,
             std::string &error);
    // Every key of `host` at `port` removed: the file written again without
    // them (whole-file replace). Returns how many went, or -1 with `error`.
    int forget(const std::string &host, int port, std::string &error);

  private:
    std::string m_path;
    std::vector<std::string> m_lines;
    std::vector<Entry> m_entries;
};

} // namespace knownhosts
