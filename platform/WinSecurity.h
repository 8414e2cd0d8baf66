#pragma once
// Owner-only security for the Win*.cpp files: the 0600/0700 of Windows.
#include <vector>
#include <windows.h>

namespace platform::win {

// The user this process runs as (a SID's bytes); empty if unknown.
std::vector<BYTE> currentUserSid();

// A security descriptor whose DACL grants the user alone full access and
// takes nothing from the folder above (protected). For a folder, what is
// made inside inherits the same.
class OwnerOnly {
  public:
    explicit OwnerOnly(bool folder);
    OwnerOnly(const OwnerOnly &) = delete;
    OwnerOnly &operator=(const OwnerOnly &) = delete;
    bool ok() const { return m_ok; }
    SECURITY_ATTRIBUTES *attributes() { return &m_attributes; }
    PACL acl() { return reinterpret_cast<PACL>(m_acl.data()); }
    PSID sid() { return m_sid.data(); }

  private:
    std::vector<BYTE> m_sid;
    std::vector<BYTE> m_acl;
    SECURITY_DESCRIPTOR m_sd{};
    SECURITY_ATTRIBUTES m_attributes{};
    bool m_ok = false;
};

} // namespace platform::win
