#include "platform/WinSecurity.h"

namespace platform::win {

std::vector<BYTE> currentUserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const bool ok = size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    if (!ok)
        return {};
    const PSID sid = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
    const auto *bytes = static_cast<const BYTE *>(sid);
    return std::vector<BYTE>(bytes, bytes + ::GetLengthSid(sid));
}

OwnerOnly::OwnerOnly(bool folder) : m_sid(currentUserSid()) {
    if (m_sid.empty())
        return;
    const DWORD aclSize =
        sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + ::GetLengthSid(m_sid.data()) - sizeof(DWORD);
    m_acl.resize(aclSize);
    const DWORD inherit = folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0;
    m_ok = ::InitializeAcl(acl(), aclSize, ACL_REVISION) &&
           ::AddAccessAllowedAceEx(acl(), ACL_REVISION, inherit, GENERIC_ALL, m_sid.data()) &&
           ::InitializeSecurityDescriptor(&m_sd, SECURITY_DESCRIPTOR_REVISION) &&
           ::SetSecurityDescriptorDacl(&m_sd, TRUE, acl(), FALSE) &&
           ::SetSecurityDescriptorControl(&m_sd, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    m_attributes.nLength = sizeof m_attributes;
    m_attributes.lpSecurityDescriptor = &m_sd;
    m_attributes.bInheritHandle = FALSE;
}

} // namespace platform::win
