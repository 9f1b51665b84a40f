#include "core/owner_only_windows.h"

#include <QFileInfo>

#include <memory>
#include <vector>

#include <windows.h>
#include <aclapi.h>

namespace vexmira {

namespace {

// The current user's SID, from the process token.
std::vector<BYTE> currentUserSid()
{
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    const bool ok = size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    if (!ok)
        return {};
    const auto *user = reinterpret_cast<const TOKEN_USER *>(buffer.data());
    const DWORD length = ::GetLengthSid(user->User.Sid);
    std::vector<BYTE> sid(length);
    if (!::CopySid(length, sid.data(), user->User.Sid))
        return {};
    return sid;
}

} // namespace

bool restrictToOwner(const QString &path)
{
    std::vector<BYTE> sid = currentUserSid();
    if (sid.empty())
        return false;
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = QFileInfo(path).isDir() ? SUB_CONTAINERS_AND_OBJECTS_INHERIT : NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = reinterpret_cast<LPWSTR>(sid.data());
    PACL acl = nullptr;
    if (::SetEntriesInAclW(1, &access, nullptr, &acl) != ERROR_SUCCESS)
        return false;
    std::unique_ptr<ACL, decltype(&::LocalFree)> owned(acl, &::LocalFree);
    std::wstring native = path.toStdWString();
    const DWORD rc = ::SetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                             nullptr, nullptr, acl, nullptr);
    return rc == ERROR_SUCCESS;
}

} // namespace vexmira
