#pragma once
// The questions a careful SSH client asks about a device's host key: at the
// first connection (remember it, connect this once, or cancel), and when it
// has changed (a warning; replacing the stored key asks once more).
#include <QString>
#include <string>

class QWidget;

namespace hostkeydialog {

// A host key as the dialogs show it.
struct Key {
    std::string type;        // "ssh-ed25519"
    std::string fingerprint; // "SHA256:..."
};

enum class FirstUse { Remember, Once, Cancel };

// `device` and `address` are the list's Windows-1251 bytes. Modal, above
// `over` and inside the screen's available area.
FirstUse askFirstUse(QWidget *over, const std::string &device, const std::string &address,
                     const Key &offered);

// The warning; true only when the user asked to replace the stored key and
// then confirmed it.
bool changedReplaceConfirmed(QWidget *over, const std::string &device, const std::string &address,
                             const Key &stored, const Key &offered);

// The dialogs' object names, for tests that answer them as a user would.
inline constexpr const char *kFirstUseName = "HostKeyFirstUse";
inline constexpr const char *kChangedName = "HostKeyChanged";
inline constexpr const char *kReplaceName = "HostKeyReplace";

} // namespace hostkeydialog
